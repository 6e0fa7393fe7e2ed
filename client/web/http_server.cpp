/* SPDX-License-Identifier: MIT */
/*
 * The HttpServer of http_server.h. libmicrohttpd runs a thread for each
 * connection and calls access() once a request's head is in, once for each
 * piece of its body and once at its end; the Exchange of a request (its
 * HttpRequest as it is read) lives from the first of these calls to
 * completed(). The watchdog's table holds every open connection with the
 * phase it is in and that phase's deadline; it changes under lock_, and a
 * connection leaves it (libmicrohttpd's "closed" notice) before its socket
 * is closed, so the watchdog never shuts down a descriptor that is no longer
 * the connection's.
 */
#include "client/web/http_server.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <microhttpd.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace web
{

using Clock = std::chrono::steady_clock;

std::string HttpRequest::param(const std::string &name) const
{
	auto it = query.find(name);
	return it == query.end() ? std::string() : it->second;
}

std::string HttpRequest::header(const std::string &lowerName) const
{
	auto it = headers.find(lowerName);
	return it == headers.end() ? std::string() : it->second;
}

/* What a connection is waiting for, as the log line of a cut names it. */
const char HEAD[] = "sending its request head";
const char BODY[] = "sending its request body";
const char REPLY[] = "taking its reply";
const char HANDLER[] = "(a handler runs: no deadline)";

struct HttpServer::Connection {
	int fd = -1;
	std::string remote;
	const char *phase = HEAD;
	Clock::time_point deadline = Clock::time_point::max();
	bool served = false; /* an exchange has ended on it: an idle wait is no attack */
	bool cut = false;
};

struct HttpServer::Exchange {
	HttpRequest request;
	Connection *conn = nullptr;
	bool answered = false; /* a response is queued: nothing more of the request counts */
	size_t maxBody = 0;    /* its route's */
};

std::string printable(const std::string &s)
{
	std::string out = s.substr(0, 200);
	for (char &c : out)
		if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
			c = '?';
	return out;
}

namespace
{

std::string lower(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c = char(c - 'A' + 'a');
	return s;
}

std::string addressText(const sockaddr *a)
{
	char host[NI_MAXHOST] = "?";
	if (a)
		getnameinfo(a,
			    a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in),
			    host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
	return host;
}

MHD_Result collect(void *to, MHD_ValueKind, const char *key, const char *value)
{
	auto &map = *static_cast<std::map<std::string, std::string> *>(to);
	map[key] = value ? value : "";
	return MHD_YES;
}

MHD_Result collectHeader(void *to, MHD_ValueKind, const char *key, const char *value)
{
	auto &map = *static_cast<std::map<std::string, std::string> *>(to);
	map[lower(key)] = value ? value : "";
	return MHD_YES;
}

void freeHeld(void *held)
{
	delete static_cast<std::shared_ptr<const std::vector<uint8_t>> *>(held);
}

} /* namespace */

struct HttpServer::Callbacks {
	static MHD_Result access(void *cls, MHD_Connection *c, const char *url, const char *method,
				 const char *, const char *upload, size_t *uploadSize,
				 void **exchange)
	{
		HttpServer &self = *static_cast<HttpServer *>(cls);
		auto *x = static_cast<Exchange *>(*exchange);
		if (!x) {
			x = new Exchange;
			*exchange = x;
			return self.head(c, *x, url, method) ? MHD_YES : MHD_NO;
		}
		if (*uploadSize) {
			size_t n = *uploadSize;
			*uploadSize = 0;
			if (x->answered)
				return MHD_YES;
			if (x->request.body.size() + n > x->maxBody)
				return self.refuse(c, *x, MHD_HTTP_CONTENT_TOO_LARGE,
						   "a body of more than " +
							   std::to_string(x->maxBody) + " bytes")
					       ? MHD_YES
					       : MHD_NO;
			x->request.body.append(upload, n);
			return MHD_YES;
		}
		if (x->answered)
			return MHD_YES;
		self.phase(x->conn, HANDLER, {});
		HttpResponse res;
		auto route = self.routes_.find({ x->request.method, x->request.path });
		route->second.handler(x->request, res); /* head() made sure there is one */
		return self.answer(c, *x, res) ? MHD_YES : MHD_NO;
	}

	static void completed(void *cls, MHD_Connection *, void **exchange,
			      MHD_RequestTerminationCode)
	{
		HttpServer &self = *static_cast<HttpServer *>(cls);
		auto *x = static_cast<Exchange *>(*exchange);
		if (!x)
			return;
		/* The next request on this connection must come as quickly as the first. */
		self.phase(x->conn, HEAD, self.limits_.headTimeout);
		std::lock_guard<std::mutex> guard(self.lock_);
		x->conn->served = true;
		delete x;
		*exchange = nullptr;
	}

	static void connection(void *cls, MHD_Connection *c, void **socketContext,
			       MHD_ConnectionNotificationCode code)
	{
		HttpServer &self = *static_cast<HttpServer *>(cls);
		std::lock_guard<std::mutex> guard(self.lock_);
		if (code == MHD_CONNECTION_NOTIFY_STARTED) {
			auto *conn = new Connection;
			conn->fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)
					   ->connect_fd;
			conn->remote = addressText(
				MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)
					->client_addr);
			conn->phase = HEAD;
			conn->deadline = Clock::now() + self.limits_.headTimeout;
			self.makeRoom();
			self.connections_.insert(conn);
			*socketContext = conn;
			return;
		}
		auto *conn = static_cast<Connection *>(*socketContext);
		self.connections_.erase(conn);
		delete conn;
		*socketContext = nullptr;
	}

	static void log(void *, const char *format, va_list args)
	{
		char text[512];
		std::vsnprintf(text, sizeof(text), format, args);
		size_t n = std::strlen(text);
		while (n && (text[n - 1] == '\n' || text[n - 1] == '\r'))
			text[--n] = 0;
		std::printf("tuning-web: http: %s\n", text);
		std::fflush(stdout);
	}
};

HttpServer::HttpServer(HttpLimits limits) : limits_(limits)
{
}

HttpServer::~HttpServer()
{
	stop();
}

bool HttpServer::head(MHD_Connection *c, Exchange &x, const char *url, const char *method)
{
	x.conn = static_cast<Connection *>(
		MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT)->socket_context);
	HttpRequest &r = x.request;
	r.method = method;
	r.path = url;
	r.remote = x.conn->remote;
	MHD_get_connection_values(c, MHD_HEADER_KIND, collectHeader, &r.headers);
	MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collect, &r.query);
	const int fd = x.conn->fd;
	r.gone = [fd] {
		pollfd p{ fd, POLLRDHUP, 0 };
		return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
	};
	phase(x.conn, BODY, limits_.bodyTimeout);

	HttpResponse res;
	if (gate_ && gate_(r, res)) {
		res.close = true; /* its body, if any, is never read */
		return answer(c, x, res);
	}
	auto route = routes_.find({ r.method, r.path });
	if (route == routes_.end()) {
		res.status = MHD_HTTP_NOT_FOUND;
		res.set("404 not found\n", "text/plain");
		res.close = true;
		return answer(c, x, res);
	}
	x.maxBody = route->second.maxBody;
	/* A body must say its length up front, so that one too large is never read. */
	if (!r.header("transfer-encoding").empty())
		return refuse(c, x, MHD_HTTP_LENGTH_REQUIRED,
			      "a body without Content-Length (a body of at most " +
				      std::to_string(x.maxBody) + " bytes must have one)");
	std::string length = r.header("content-length");
	if (!length.empty()) {
		char *end = nullptr;
		errno = 0;
		unsigned long long n = std::strtoull(length.c_str(), &end, 10);
		if (*end || errno || n > x.maxBody)
			return refuse(c, x, MHD_HTTP_CONTENT_TOO_LARGE,
				      "a body of " + printable(length) + " bytes (at most " +
					      std::to_string(x.maxBody) + ")");
	}
	return true;
}

bool HttpServer::refuse(MHD_Connection *c, Exchange &x, int status, const std::string &why)
{
	std::printf("tuning-web: refused %s %s from %s: %d %s\n",
		    printable(x.request.method).c_str(), printable(x.request.path).c_str(),
		    x.request.remote.c_str(), status, why.c_str());
	std::fflush(stdout);
	HttpResponse res;
	res.status = status;
	std::string text;
	for (char ch : why)
		text += ch == '"' || ch == '\\' ? '\'' : ch;
	res.set("{\"error\":\"" + text + "\"}", "application/json");
	res.close = true;
	return answer(c, x, res);
}

bool HttpServer::answer(MHD_Connection *c, Exchange &x, const HttpResponse &res)
{
	x.answered = true;
	MHD_Response *r;
	if (res.bytes && !res.bytes->empty())
		r = MHD_create_response_from_buffer_with_free_callback_cls(
			res.bytes->size(), const_cast<uint8_t *>(res.bytes->data()), freeHeld,
			new std::shared_ptr<const std::vector<uint8_t>>(res.bytes));
	else
		r = MHD_create_response_from_buffer(res.text.size(),
						    const_cast<char *>(res.text.data()),
						    MHD_RESPMEM_MUST_COPY);
	if (!r)
		return false;
	MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, res.type.c_str());
	for (const auto &h : common_)
		MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
	for (const auto &h : res.headers)
		MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
	if (res.close)
		MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
	bool queued = MHD_queue_response(c, unsigned(res.status), r) == MHD_YES;
	MHD_destroy_response(r);
	phase(x.conn, REPLY,
	      std::chrono::duration_cast<std::chrono::milliseconds>(limits_.idleTimeout) +
		      std::chrono::milliseconds(res.size() * 1000 / limits_.minSendRate));
	return queued;
}

void HttpServer::phase(Connection *conn, const char *what, std::chrono::milliseconds within)
{
	std::lock_guard<std::mutex> guard(lock_);
	conn->phase = what;
	conn->deadline = what != HANDLER ? Clock::now() + within : Clock::time_point::max();
}

uint16_t HttpServer::bind(const std::string &address, uint16_t port)
{
	addrinfo hints{};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
	addrinfo *found = nullptr;
	if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
	    !found) {
		errno = EADDRNOTAVAIL;
		return 0;
	}
	std::unique_ptr<addrinfo, void (*)(addrinfo *)> owned(found, freeaddrinfo);
	UniqueFd fd(socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
	int one = 1;
	sockaddr_storage bound{};
	socklen_t len = sizeof(bound);
	if (fd.get() < 0 || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) ||
	    ::bind(fd.get(), found->ai_addr, found->ai_addrlen) || listen(fd.get(), 64) ||
	    getsockname(fd.get(), reinterpret_cast<sockaddr *>(&bound), &len))
		return 0;
	listener_ = std::move(fd);
	return ntohs(bound.ss_family == AF_INET6
			     ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
			     : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
}

bool HttpServer::start()
{
	if (listener_.get() < 0)
		return false;
	sockaddr_storage a{};
	socklen_t len = sizeof(a);
	getsockname(listener_.get(), reinterpret_cast<sockaddr *>(&a), &len);
	unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
			 MHD_USE_POLL | MHD_USE_ERROR_LOG;
	if (a.ss_family == AF_INET6)
		flags |= MHD_USE_IPv6;
	/* The logger comes first, so that every message of libmicrohttpd goes through it. */
	daemon_ = MHD_start_daemon(
		flags, 0, nullptr, nullptr, &Callbacks::access, this, MHD_OPTION_EXTERNAL_LOGGER,
		&Callbacks::log, this, MHD_OPTION_LISTEN_SOCKET, MHD_socket(listener_.get()),
		MHD_OPTION_CONNECTION_LIMIT, unsigned(limits_.maxConnections),
		MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(limits_.headBytes),
		MHD_OPTION_CONNECTION_TIMEOUT, unsigned(limits_.idleTimeout.count()),
		MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this,
		MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection, this, MHD_OPTION_END);
	if (!daemon_)
		return false;
	(void)listener_.release(); /* closed by MHD_stop_daemon */
	stopping_ = false;
	watchdog_ = std::thread(&HttpServer::watch, this);
	return true;
}

void HttpServer::stop()
{
	if (!daemon_)
		return;
	MHD_stop_daemon(daemon_);
	daemon_ = nullptr;
	{
		std::lock_guard<std::mutex> guard(lock_);
		stopping_ = true;
	}
	wake_.notify_all();
	watchdog_.join();
}

void HttpServer::makeRoom()
{
	size_t open = 0;
	Connection *oldest = nullptr;
	for (Connection *conn : connections_) {
		if (conn->cut)
			continue;
		open++;
		if (conn->phase == HEAD && (!oldest || conn->deadline < oldest->deadline))
			oldest = conn;
	}
	if (open + limits_.roomKept < limits_.maxConnections || !oldest)
		return;
	if (!oldest->served) {
		std::printf("tuning-web: %zu connections: closed the oldest one waiting for its "
			    "request head (from %s)\n",
			    open, oldest->remote.c_str());
		std::fflush(stdout);
	}
	shutdown(oldest->fd, SHUT_RDWR);
	oldest->cut = true;
}

void HttpServer::watch()
{
	std::unique_lock<std::mutex> guard(lock_);
	while (!stopping_) {
		wake_.wait_for(guard, std::chrono::milliseconds(250));
		auto now = Clock::now();
		for (Connection *conn : connections_) {
			if (conn->cut || now < conn->deadline)
				continue;
			/* A browser keeps a connection open for the next request: not worth a line.
			 */
			if (!conn->served || conn->phase != HEAD) {
				std::printf("tuning-web: cut a connection from %s: too slow %s\n",
					    conn->remote.c_str(), conn->phase);
				std::fflush(stdout);
			}
			shutdown(conn->fd, SHUT_RDWR);
			conn->cut = true;
		}
	}
}

} /* namespace web */
