/* SPDX-License-Identifier: MIT */
/*
 * The gate of tuning-web's HTTP side. The console can write ISP parameters,
 * so every request must prove it comes from the page that was opened from
 * the start-up URL:
 * - the token: a random secret printed in that URL, carried by the page in
 *   the X-Tuning-Token header (or, for the page and its files, in the
 *   "token" query parameter of their URLs);
 * - the Host header: one of the names the server listens under (127.0.0.1,
 *   localhost, ::1 or the listening address), with the listening port, so
 *   that a foreign name that a DNS rebinding points at 127.0.0.1 is refused;
 * - Origin (when the browser sends one) must be the server's own, and a
 *   browser's Sec-Fetch-Site must not say "cross-site": no cross-origin
 *   request is served, and no response carries CORS headers.
 * A request that fails any check gets 403 before anything reaches the board.
 */
#ifndef CLIENT_WEB_REQUEST_GUARD_H
#define CLIENT_WEB_REQUEST_GUARD_H

#include <cstdint>
#include <string>
#include <vector>

namespace web
{

/* 32 hex digits from the kernel's random source; empty if it fails. */
std::string randomToken();

/* Equal strings, compared in a time that does not depend on where they differ. */
bool sameSecret(const std::string &a, const std::string &b);

struct RequestFacts {
	std::string host;	 /* Host header ("" when missing) */
	std::string origin;	 /* Origin header ("" when missing) */
	std::string fetchSite;	 /* Sec-Fetch-Site header ("" when missing) */
	std::string headerToken; /* X-Tuning-Token */
	std::string queryToken;	 /* ?token= */
	std::string path;	 /* of the request, without its query */
};

class RequestGuard
{
public:
	/* listenAddress as given to bind (e.g. "127.0.0.1"), port the bound port. */
	RequestGuard(std::string token, const std::string &listenAddress, uint16_t port);

	/* "" when the request may pass, else why not (for the log and the 403 body). */
	std::string refuse(const RequestFacts &r) const;

	/* The page and its files (web_assets.h): the only paths where ?token= counts. */
	static bool pagePath(const std::string &path);

	const std::string &token() const { return token_; }

private:
	bool allowedHost(const std::string &host) const;

	std::string token_;
	std::vector<std::string> hosts_; /* "name:port" */
};

} /* namespace web */

#endif /* CLIENT_WEB_REQUEST_GUARD_H */
