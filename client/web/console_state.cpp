/* SPDX-License-Identifier: MIT */
/*
 * The console's routes about the board and the link: the configuration the
 * page starts from (modules and their sizes, frame geometry, bounds), the
 * link's state with its event log (long-polled), and the daemon's version.
 */
#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_routes.h"

namespace web
{

namespace
{

Json frameJson(const FrameSetup &f)
{
	return Json{ { "width", f.width },
		     { "height", f.height },
		     { "bits", f.bits },
		     { "bayer", f.bayer } };
}

Json modeJson(uint32_t mode)
{
	return mode == tc::noMode ? Json(nullptr) : Json(mode);
}

void getConfig(Console &console, const HttpRequest &, HttpResponse &res)
{
	const ConsoleConfig &config = console.config;
	Json modules = Json::array();
	for (const tc::Module &m : tc::modules()) {
		auto size = console.moduleSize(m.name);
		modules.push_back(Json{ { "name", m.name },
					{ "get", modeJson(m.getMode) },
					{ "set", modeJson(m.setMode) },
					{ "size", size ? Json(*size) : Json(nullptr) } });
	}
	sendJson(res, Json{ { "board", config.boardName },
			    { "profile", config.profilePath },
			    { "modules", modules },
			    { "raw", frameJson(config.raw) },
			    { "nv12", frameJson(config.nv12) },
			    { "iqBytes", config.iqBytes },
			    { "iqTagBytes", config.iqTagBytes },
			    { "limits", Json{ { "get", MAX_GET_BYTES },
					      { "set", MAX_SET_BYTES },
					      { "file", MAX_FILE_BYTES },
					      { "tuning", MAX_TUNING_FILE_BYTES } } } });
}

Json stateJson(const LinkState &s, const std::vector<Event> &events)
{
	Json list = Json::array();
	for (const Event &e : events)
		list.push_back(Json{ { "seq", e.seq },
				     { "time", e.timeMs },
				     { "kind", e.kind },
				     { "text", e.text } });
	return Json{ { "connected", s.connected },
		     { "host", s.host },
		     { "error", s.error },
		     { "version", s.version ? Json(*s.version) : Json(nullptr) },
		     { "operation", s.operation },
		     { "done", s.done },
		     { "total", s.total },
		     { "generation", s.generation },
		     { "nextEvent", s.nextEvent },
		     { "events", list } };
}

void getState(Console &console, const HttpRequest &req, HttpResponse &res)
{
	uint64_t since = 0, gen = 0, wait = 0;
	std::string error;
	if (!number(req, "since", 0, UINT64_MAX, 0, since, error) ||
	    !number(req, "gen", 0, UINT64_MAX, UINT64_MAX, gen, error) ||
	    !number(req, "wait", 0, 25000, 0, wait, error))
		return sendError(req, res, 400, error);
	/* Past the bound of waiting polls, a poll is answered at once. */
	if (req.has("gen") && ++console.polls <= MAX_WAITING_POLLS)
		console.link.waitChange(gen, std::chrono::milliseconds(wait), req.gone);
	if (req.has("gen"))
		--console.polls;
	LinkState s = console.link.state();
	sendJson(res, stateJson(s, console.link.eventsSince(since)));
}

void getVersion(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::optional<uint32_t> version;
	std::string error;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		auto reply = c.version(8);
		if (reply)
			version = tc::versionNumber(*reply);
		return bool(reply);
	};
	if (!console.link.run("version", job, error, req.gone))
		return sendBoardError(req, res, error);
	sendJson(res, Json{ { "version", version.value_or(0) } });
}

} /* namespace */

std::vector<Route> stateRoutes()
{
	return {
		{ "GET", "/api/config", getConfig },
		{ "GET", "/api/state", getState },
		{ "GET", "/api/version", getVersion },
	};
}

} /* namespace web */
