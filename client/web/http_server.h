/* SPDX-License-Identifier: MIT */
/*
 * HttpServer: tuning-web's HTTP/1.1 side, on libmicrohttpd, with a bound on
 * everything a peer can make it hold.
 *
 * libmicrohttpd reads the request line and the headers into a pool of
 * HttpLimits::headBytes per connection and answers 414 (request line) or 431
 * (headers) when they do not fit; nothing of a request is kept beyond it
 * but its body (of at most its route's bound, limits.maxBody unless the route
 * sets its own), which is refused with 413 from its Content-Length before a
 * byte of it is read (a body without one, chunked, gets 411). The gate
 * sees each request's head before its body: a refused request is answered
 * at once, without its body being read, and its connection closed.
 *
 * Each connection has its own thread (so a handler may wait, e.g. for the
 * board), at most maxConnections of them; past maxConnections - roomKept a
 * new connection closes the oldest one that is waiting for its request
 * head. A watchdog cuts (shuts down) a
 * connection whose request head has not come within headTimeout (from its
 * start or from the end of its previous exchange), whose body has not come
 * within bodyTimeout, or whose reply has not been taken within idleTimeout
 * plus one second for each minSendRate bytes; libmicrohttpd also closes a
 * connection idle for idleTimeout. Each refusal and each cut writes a log
 * line.
 *
 * A handler learns from HttpRequest::gone() whether its client has closed
 * its side, so that a wait on its behalf can end.
 */
#ifndef CLIENT_WEB_HTTP_SERVER_H
#define CLIENT_WEB_HTTP_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace web
{

struct HttpLimits {
	unsigned maxConnections = 256;
	/*
	 * Once a new connection leaves fewer than this many free, the oldest one
	 * still waiting for its request head is closed: idle and slow peers
	 * cannot keep the page out.
	 */
	unsigned roomKept = 64;
	size_t headBytes = 32768; /* request line and headers of one request */
	size_t maxBody = 20480;
	std::chrono::seconds headTimeout{ 10 };
	std::chrono::seconds bodyTimeout{ 10 };
	std::chrono::seconds idleTimeout{ 10 };
	size_t minSendRate = 1 << 20; /* bytes a second a reply must be taken at */
};

struct HttpRequest {
	std::string method;
	std::string path; /* without the query */
	std::string remote;
	std::map<std::string, std::string> query;   /* decoded; the last of a name counts */
	std::map<std::string, std::string> headers; /* names in lower case */
	std::string body;
	std::function<bool()> gone; /* true once the client has closed its side */

	bool has(const std::string &name) const { return query.count(name) != 0; }
	std::string param(const std::string &name) const;
	std::string header(const std::string &lowerName) const;
};

struct HttpResponse {
	int status = 200;
	std::string type = "text/plain";
	std::vector<std::pair<std::string, std::string>> headers;
	std::string text;
	/* A large body, sent from where it is and released once sent (or given up). */
	std::shared_ptr<const std::vector<uint8_t>> bytes;
	bool close = false; /* close the connection after it */

	void set(std::string body, std::string contentType)
	{
		text = std::move(body);
		type = std::move(contentType);
	}
	void header(std::string name, std::string value)
	{
		headers.emplace_back(std::move(name), std::move(value));
	}
	size_t size() const { return bytes ? bytes->size() : text.size(); }
};

/* A text from a peer as a log line may show it: at most 200 bytes, control characters as '?'. */
std::string printable(const std::string &s);

class HttpServer
{
public:
	using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;
	/* Sees every request's head before its body; true when it answered it. */
	using Gate = std::function<bool(const HttpRequest &, HttpResponse &)>;

	explicit HttpServer(HttpLimits limits = {});
	~HttpServer();
	HttpServer(const HttpServer &) = delete;
	HttpServer &operator=(const HttpServer &) = delete;

	/* Binds and listens; the port (port 0: a free one), or 0 with errno set. */
	uint16_t bind(const std::string &address, uint16_t port);

	void gate(Gate gate) { gate_ = std::move(gate); }
	/* Headers every response of a route or the gate carries. */
	void commonHeader(std::string name, std::string value)
	{
		common_.emplace_back(std::move(name), std::move(value));
	}
	/* maxBody: the bytes a body of the route may have; 0: limits().maxBody. */
	void route(const std::string &method, const std::string &path, Handler handler,
		   size_t maxBody = 0)
	{
		routes_[{ method, path }] = { std::move(handler),
					      maxBody ? maxBody : limits_.maxBody };
	}

	/* Serves on threads of its own until stop(); false when that cannot start. */
	bool start();
	/* Closes every connection and waits for their handlers to return. */
	void stop();

	const HttpLimits &limits() const { return limits_; }

	struct Connection;
	struct Exchange;

private:
	struct Callbacks; /* libmicrohttpd's calls into this object */
	friend struct Callbacks;

	/* A request's head is in: fills x, answers at once what it can; false: close. */
	bool head(MHD_Connection *c, Exchange &x, const char *url, const char *method);
	/* Queues res; false when libmicrohttpd would not take it. */
	bool answer(MHD_Connection *c, Exchange &x, const HttpResponse &res);
	bool refuse(MHD_Connection *c, Exchange &x, int status, const std::string &why);
	/* The phase a connection is in (a name of http_server.cpp) and its deadline. */
	void phase(Connection *conn, const char *what, std::chrono::milliseconds within);
	void makeRoom(); /* with lock_ held, before a new connection counts */
	void watch();

	const HttpLimits limits_;
	Gate gate_;
	std::vector<std::pair<std::string, std::string>> common_;
	struct RouteEntry {
		Handler handler;
		size_t maxBody;
	};
	std::map<std::pair<std::string, std::string>, RouteEntry> routes_;
	UniqueFd listener_;
	MHD_Daemon *daemon_ = nullptr;

	std::mutex lock_;
	std::condition_variable wake_;
	std::set<Connection *> connections_;
	bool stopping_ = false;
	std::thread watchdog_;
};

} /* namespace web */

#endif /* CLIENT_WEB_HTTP_SERVER_H */
