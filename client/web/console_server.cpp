/* SPDX-License-Identifier: MIT */
/*
 * installConsole(): the common headers, the gate every request's head
 * passes, the page with its token, and the route groups of the console_*.cpp
 * files, each route a (method, path, handler) entry of its group's table.
 * The handlers share one Console (console_routes.h), held by the routes.
 */
#include "client/web/console_server.h"

#include <cstdio>
#include <memory>

#include "client/web/board_link.h"
#include "client/web/console_routes.h"
#include "client/web/http_server.h"
#include "client/web/request_guard.h"
#include "client/web/web_assets.h"

namespace web
{

namespace
{

/* The route groups; a new file of routes adds its table function here. */
std::vector<Route> (*const routeGroups[])() = {
	stateRoutes, moduleRoutes, paramRoutes, frameRoutes, measureRoutes, boardRoutes,
	tuningRoutes,
};

void commonHeaders(HttpServer &server)
{
	server.commonHeader("Cache-Control", "no-store");
	server.commonHeader("X-Content-Type-Options", "nosniff");
	server.commonHeader("X-Frame-Options", "DENY");
	server.commonHeader("Referrer-Policy", "no-referrer");
	server.commonHeader("Cross-Origin-Resource-Policy", "same-origin");
	server.commonHeader(
		"Content-Security-Policy",
		"default-src 'none'; script-src 'self'; style-src 'self'; "
		"img-src 'self' blob: data:; connect-src 'self'; frame-ancestors 'none'; "
		"base-uri 'none'; form-action 'none'");
}

/* 403 for a request the guard refuses; true when it did. */
bool refuseRequest(const RequestGuard &guard, const HttpRequest &req, HttpResponse &res)
{
	RequestFacts facts{ req.header("host"),		  req.header("origin"),
			    req.header("sec-fetch-site"), req.header("x-tuning-token"),
			    req.param("token"),		  req.path };
	std::string why = guard.refuse(facts);
	if (why.empty())
		return false;
	std::printf("tuning-web: refused %s %s from %s: %s\n", printable(req.method).c_str(),
		    printable(req.path).c_str(), req.remote.c_str(), printable(why).c_str());
	std::fflush(stdout);
	res.status = 403;
	res.set("403 forbidden: " + why + "\n", "text/plain");
	return true;
}

/* The page, with the token written into the URLs of its files. */
void installAssets(HttpServer &server, const RequestGuard &guard)
{
	for (size_t i = 0; i < webAssetCount; i++) {
		const WebAsset &a = webAssets[i];
		std::string content(reinterpret_cast<const char *>(a.data), a.size);
		bool page = std::string(a.path) == "/index.html";
		for (size_t at; page && (at = content.find("@TOKEN@")) != std::string::npos;)
			content.replace(at, 7, guard.token());
		HttpServer::Handler serve = [content, type = std::string(a.type)](
						    const HttpRequest &, HttpResponse &res) {
			res.set(content, type);
		};
		if (page)
			server.route("GET", "/", serve);
		server.route("GET", a.path, serve);
	}
}

} /* namespace */

void installRoutes(HttpServer &server, const std::shared_ptr<Console> &console,
		   const std::vector<Route> &routes)
{
	for (const Route &r : routes)
		server.route(
			r.method, r.path,
			[console, handler = r.handler](const HttpRequest &req, HttpResponse &res) {
				handler(*console, req, res);
			},
			r.maxBody);
}

void installConsole(HttpServer &server, BoardLink &link, const RequestGuard &guard,
		    const ConsoleConfig &config)
{
	commonHeaders(server);
	server.gate([&guard](const HttpRequest &req, HttpResponse &res) {
		return refuseRequest(guard, req, res);
	});
	installAssets(server, guard);
	auto console = std::make_shared<Console>(link, guard, config);
	for (auto group : routeGroups)
		installRoutes(server, console, group());
	link.onConnect([console](tc::Client &c, std::string &note) {
		return checkReturnedBoard(*console, c, note);
	});
}

} /* namespace web */
