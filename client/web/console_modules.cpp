/* SPDX-License-Identifier: MIT */
/*
 * The console's routes for a module's raw bytes: a read of a given length
 * (flagged when every byte is zero), a set of a payload as it comes (of the
 * module's size on this board, unless forced), answered with the daemon's
 * status, and the undo of a page's last accepted sets.
 *
 * A set whose trailer byte is right first reads the block it replaces: that
 * block goes onto the page's undo stack of the module once the set is
 * accepted, with the block the set left. An undo is refused (409) when the
 * board no longer holds that block: another page or tool changed it since. A
 * payload with another trailer byte is sent as it is, without that read (the
 * daemon refuses it, and nothing changes).
 */
#include "client/cli_fields.h"
#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_routes.h"

namespace web
{

namespace
{

/* A module of name that can be read (get) or written (set); nullopt with 400 sent. */
std::optional<tc::Module> moduleParam(const HttpRequest &req, HttpResponse &res, bool set)
{
	auto module = tc::findModule(req.param("name"));
	if (!module || (set ? module->setMode : module->getMode) == tc::noMode) {
		sendError(req, res, 400,
			  "no module \"" + req.param("name") + "\" that can be " +
				  (set ? "written" : "read"));
		return std::nullopt;
	}
	return module;
}

void getModule(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	uint64_t len = 0, sensor = 0;
	auto module = moduleParam(req, res, false);
	if (!module)
		return;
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
	if (console.moduleSize(module->name) == bytes.size())
		console.memory.remember({ module->name, uint32_t(sensor) }, bytes);
	if (tc::allZero(bytes))
		res.header("X-All-Zero", "1");
	sendBytes(res, std::move(bytes));
}

void setModule(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	uint64_t sensor = 0, force = 0;
	auto module = moduleParam(req, res, true);
	if (!module)
		return;
	if (!number(req, "sensor", 0, UINT32_MAX, 0, sensor, error) ||
	    !number(req, "force", 0, 1, 0, force, error))
		return sendError(req, res, 400, error);
	if (req.body.empty() || req.body.size() > MAX_SET_BYTES)
		return sendError(req, res, 400,
				 "a payload of 1 to " + std::to_string(MAX_SET_BYTES) +
					 " bytes is needed, not " +
					 std::to_string(req.body.size()));
	auto size = console.moduleSize(module->name);
	if (size && *size != req.body.size() && !force)
		return sendError(req, res, 400,
				 "the payload has " + std::to_string(req.body.size()) + " bytes; " +
					 module->name + " has " + std::to_string(*size) +
					 " on this board (" + console.config.boardName +
					 "): not sent (force=1 sends it anyway)");
	std::vector<uint8_t> payload(req.body.begin(), req.body.end());
	const bool undoable = module->getMode != tc::noMode && payload.back() == module->setMode;
	int status = -1;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		std::optional<std::vector<uint8_t>> before;
		if (undoable && !(before = c.get(module->getMode, uint32_t(payload.size()), 0,
						 uint32_t(sensor))))
			return false;
		status = setModuleBlock(console, c, pageOf(req), module->name, module->setMode,
					uint32_t(sensor), payload, before ? &*before : nullptr);
		return status >= 0;
	};
	if (!console.link.run("set " + module->name, job, error, req.gone))
		return sendBoardError(req, res, error);
	sendJson(res, Json{ { "status", status },
			    { "text", tc::statusText(status) },
			    { "undo", console.memory.depth(pageOf(req),
							   { module->name, uint32_t(sensor) }) } });
}

/*
 * Sets the block before the page's last accepted set again (its trailer byte
 * in place), once a read shows the board still holds what that set left.
 */
void undoSet(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	uint64_t sensor = 0;
	auto module = moduleParam(req, res, true);
	if (!module)
		return;
	if (!number(req, "sensor", 0, UINT32_MAX, 0, sensor, error))
		return sendError(req, res, 400, error);
	const std::string page = pageOf(req);
	const ModuleMemory::Key key{ module->name, uint32_t(sensor) };
	const std::string what = module->name + " (sensor " + std::to_string(sensor) + ")";
	auto change = console.memory.pop(page, key);
	if (!change)
		return sendError(req, res, 409,
				 "nothing to undo: no set of " + what +
					 " was accepted from this page");
	const std::vector<uint8_t> payload = withTrailer(change->before, module->setMode);
	int status = -1;
	bool changedSince = false;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		if (module->getMode != tc::noMode) {
			auto now = c.get(module->getMode, uint32_t(change->after.size()), 0,
					 uint32_t(sensor));
			if (!now)
				return false;
			/* The trailer byte is the set's own: a read may differ there alone. */
			changedSince = withTrailer(*now, module->setMode) !=
				       withTrailer(change->after, module->setMode);
			if (changedSince)
				return true;
		}
		status = setModuleBlock(console, c, page, module->name, module->setMode,
					uint32_t(sensor), payload, nullptr);
		return status >= 0;
	};
	const bool ran = console.link.run("undo " + module->name, job, error, req.gone);
	if (!ran || status != tc::Accepted)
		console.memory.push(page, key, *change); /* still this page's to undo */
	if (!ran)
		return sendBoardError(req, res, error);
	if (changedSince)
		return sendError(req, res, 409,
				 what + " has changed since this page set it: not undone (read it "
					"again and set what it should be)");
	if (status != tc::Accepted)
		return sendError(req, res, 502,
				 "the daemon did not take the previous block: status " +
					 std::to_string(status) + " (" + tc::statusText(status) +
					 ")");
	sendJson(res, Json{ { "status", status },
			    { "text", tc::statusText(status) },
			    { "bytes", payload.size() },
			    { "undo", console.memory.depth(page, key) } });
}

void getUndo(Console &console, const HttpRequest &req, HttpResponse &res)
{
	Json stacks = Json::array();
	for (const auto &[key, depth] : console.memory.depths(pageOf(req)))
		stacks.push_back(Json{
			{ "module", key.first }, { "sensor", key.second }, { "depth", depth } });
	sendJson(res, Json{ { "stacks", stacks } });
}

} /* namespace */

bool checkReturnedBoard(Console &console, tc::Client &c, std::string &note)
{
	std::vector<std::string> differ;
	size_t compared = 0;
	for (const auto &[key, was] : console.memory.known()) {
		auto module = tc::findModule(key.first);
		if (!module || module->getMode == tc::noMode)
			continue;
		auto now = c.get(module->getMode, uint32_t(was.size()), 0, key.second);
		if (!now)
			return false;
		compared++;
		console.memory.remember(key, *now);
		/* The trailer byte is the set's own: a block read back may differ there alone. */
		std::vector<std::string> lines = tc::blockDifferences(
			console.profile(), key.first, withTrailer(was, module->setMode),
			withTrailer(*now, module->setMode));
		if (lines.empty())
			continue;
		std::string item = lines[0];
		if (lines.size() > 1)
			item += " and " + std::to_string(lines.size() - 1) + " more";
		if (key.second)
			item += " (sensor " + std::to_string(key.second) + ")";
		differ.push_back(item);
	}
	if (!compared)
		return true;
	if (differ.empty()) {
		note = "the board came back with the parameters it had (" +
		       std::to_string(compared) + " block" + (compared == 1 ? "" : "s") +
		       " compared)";
		return true;
	}
	note = "the board came back with other parameters than it had: ";
	for (size_t i = 0; i < differ.size(); i++)
		note += (i ? "; " : "") + differ[i];
	return true;
}

std::vector<Route> moduleRoutes()
{
	return {
		{ "GET", "/api/module", getModule },
		{ "POST", "/api/module", setModule },
		{ "GET", "/api/undo", getUndo },
		{ "POST", "/api/undo", undoSet },
	};
}

} /* namespace web */
