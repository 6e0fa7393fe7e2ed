/* SPDX-License-Identifier: MIT */
/*
 * The checks of request_guard.h. Host names are compared without regard to
 * case; the port must be written out, as browsers do for any port but 80.
 */
#include "client/web/request_guard.h"
#include "client/web/web_assets.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sys/random.h>

namespace web
{

std::string randomToken()
{
	unsigned char bytes[16];
	size_t got = 0;
	while (got < sizeof(bytes)) {
		ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
		if (n <= 0)
			return "";
		got += size_t(n);
	}
	std::string hex;
	char two[3];
	for (unsigned char b : bytes) {
		std::snprintf(two, sizeof(two), "%02x", b);
		hex += two;
	}
	return hex;
}

bool sameSecret(const std::string &a, const std::string &b)
{
	if (a.size() != b.size() || a.empty())
		return false;
	unsigned char diff = 0;
	for (size_t i = 0; i < a.size(); i++)
		diff |= static_cast<unsigned char>(a[i] ^ b[i]);
	return diff == 0;
}

namespace
{

std::string lower(std::string s)
{
	std::transform(s.begin(), s.end(), s.begin(),
		       [](unsigned char c) { return char(std::tolower(c)); });
	return s;
}

} /* namespace */

RequestGuard::RequestGuard(std::string token, const std::string &listenAddress, uint16_t port)
    : token_(std::move(token))
{
	std::string p = ":" + std::to_string(port);
	for (std::string name : { std::string("127.0.0.1"), std::string("localhost"),
				  std::string("[::1]"), lower(listenAddress) }) {
		/* 0.0.0.0 is no name a browser can be sent to. */
		if (name.empty() || name == "0.0.0.0")
			continue;
		if (std::find(hosts_.begin(), hosts_.end(), name + p) == hosts_.end())
			hosts_.push_back(name + p);
	}
}

bool RequestGuard::allowedHost(const std::string &host) const
{
	return std::find(hosts_.begin(), hosts_.end(), lower(host)) != hosts_.end();
}

bool RequestGuard::pagePath(const std::string &path)
{
	if (path == "/")
		return true;
	for (size_t i = 0; i < webAssetCount; i++)
		if (path == webAssets[i].path)
			return true;
	return false;
}

std::string RequestGuard::refuse(const RequestFacts &r) const
{
	if (!allowedHost(r.host))
		return "Host \"" + r.host + "\" is not this server";
	if (!r.origin.empty()) {
		/* The page's own origin is "http://" and a Host this server accepts. */
		const std::string scheme = "http://";
		std::string origin = lower(r.origin);
		if (origin.compare(0, scheme.size(), scheme) != 0 ||
		    !allowedHost(origin.substr(scheme.size())))
			return "cross-origin request from \"" + r.origin + "\"";
	}
	if (lower(r.fetchSite) == "cross-site")
		return "cross-site request";
	/* A URL is easily shown or logged: the API takes the token from the header only. */
	const std::string &given =
		r.headerToken.empty() && pagePath(r.path) ? r.queryToken : r.headerToken;
	if (!sameSecret(given, token_))
		return given.empty() ? "no token" : "wrong token";
	return "";
}

} /* namespace web */
