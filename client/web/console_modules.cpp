/* SPDX-License-Identifier: MIT */
/*
 * The console's routes for a module's raw bytes: a read of a given length
 * and a set of a payload as it comes, answered with the daemon's status.
 */
#include <cstdio>

#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_routes.h"

namespace web
{

namespace
{

void getModule(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	uint64_t len = 0, sensor = 0;
	auto module = tc::findModule(req.param("name"));
	if (!module || module->getMode == tc::noMode)
		return sendError(req, res, 400,
				 "no module \"" + req.param("name") + "\" that can be read");
	if (!number(req, "len", 1, MAX_GET_BYTES, std::nullopt, len, error) ||
	    !number(req, "sensor", 0, UINT32_MAX, 0, sensor, error))
		return sendError(req, res, 400, error);
	std::vector<uint8_t> bytes;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		auto reply = c.get(module->getMode, uint32_t(len), 0, uint32_t(sensor));
		if (reply)
			bytes = std::move(*reply);
		return bool(reply);
	};
	if (!console.link.run("get " + module->name, job, error, req.gone))
		return sendBoardError(req, res, error);
	sendBytes(res, std::move(bytes));
}

void setModule(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	uint64_t sensor = 0;
	auto module = tc::findModule(req.param("name"));
	if (!module || module->setMode == tc::noMode)
		return sendError(req, res, 400,
				 "no module \"" + req.param("name") + "\" that can be written");
	if (!number(req, "sensor", 0, UINT32_MAX, 0, sensor, error))
		return sendError(req, res, 400, error);
	if (req.body.empty() || req.body.size() > MAX_SET_BYTES)
		return sendError(req, res, 400,
				 "a payload of 1 to " + std::to_string(MAX_SET_BYTES) +
					 " bytes is needed, not " +
					 std::to_string(req.body.size()));
	std::vector<uint8_t> payload(req.body.begin(), req.body.end());
	int status = -1;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		status = c.set(module->setMode, payload, 0, uint32_t(sensor));
		return status >= 0;
	};
	if (!console.link.run("set " + module->name, job, error, req.gone))
		return sendBoardError(req, res, error);
	std::printf("tuning-web: set %s (%zu bytes, sensor %llu): status %d\n",
		    module->name.c_str(), payload.size(), (unsigned long long)sensor, status);
	std::fflush(stdout);
	sendJson(res, Json{ { "status", status }, { "text", tc::statusText(status) } });
}

} /* namespace */

std::vector<Route> moduleRoutes()
{
	return {
		{ "GET", "/api/module", getModule },
		{ "POST", "/api/module", setModule },
	};
}

} /* namespace web */
