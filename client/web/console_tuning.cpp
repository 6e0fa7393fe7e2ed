/* SPDX-License-Identifier: MIT */
/*
 * The console's routes for the whole board as one tuning file
 * (client/tuning_file.h, docs/tuning-file.md), the file that
 * 'tuning-cli dump FILE.tuning' writes and 'restore' reads:
 *
 *   GET  /api/tuning   ?sensor=&allowZeros=: every module and record the
 *                      profile sizes, read and written as a tuning file
 *                      (a block of zeros left out, named in X-Left-Out,
 *                      unless allowZeros=1)
 *   POST /api/tuning   ?sensor=&dryRun=&force=&allowZeros=&verbose=&name=, the file
 *                      as the body: checked whole (its lines, and its
 *                      profile and sensors against the board's unless
 *                      force=1), then each of its modules read, the file's
 *                      lines applied on top, and the changes answered; with
 *                      dryRun=1 that is all, else every module that differs
 *                      is set and read back
 *
 * A restore is all or nothing (tuning_restore.h): a set refused or a block
 * read back otherwise puts every kept block back, read back byte for byte,
 * before the answer says so; a connection that breaks part of the way has
 * them put back once the link has made it again. A restore's sets go onto
 * the page's undo stacks like any other.
 */
#include <chrono>
#include <optional>

#include "client/board_access.h"
#include "client/cli_fields.h"
#include "client/tuning_client.h"
#include "client/tuning_file.h"
#include "client/web/board_link.h"
#include "client/web/console_routes.h"
#include "client/web/tuning_restore.h"
#include "common/vpix_abi.h"

namespace web
{

namespace
{

std::string join(const std::vector<std::string> &items, const char *between = ", ")
{
	std::string out;
	for (const std::string &s : items)
		out += (out.empty() ? "" : between) + s;
	return out;
}

/* The profile, or 409 sent. */
const tc::BoardProfile *needProfile(Console &console, const HttpRequest &req, HttpResponse &res)
{
	const tc::BoardProfile *p = console.profile();
	if (!p)
		sendError(req, res, 409,
			  "no board profile: tuning-web cannot read or write a tuning file");
	return p;
}

void getTuning(Console &console, const HttpRequest &req, HttpResponse &res)
{
	const tc::BoardProfile *p = needProfile(console, req, res);
	if (!p)
		return;
	std::string error;
	uint64_t sensor = 0, allowZeros = 0;
	if (!number(req, "sensor", 0, TOP_SENSOR_COUNT - 1, 0, sensor, error) ||
	    !number(req, "allowZeros", 0, 1, 0, allowZeros, error))
		return sendError(req, res, 400, error);
	const tc::Where at{ 0, uint32_t(sensor) };
	uint32_t version = 0;
	std::vector<tc::TuningBlock> blocks;
	std::vector<std::string> zeros;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &progress) {
		tc::ClientAccess board(c, "the board");
		auto v = board.version(error);
		if (!v)
			return false;
		version = *v;
		const size_t total = tc::modules().size();
		size_t done = 0;
		for (const tc::Module &m : tc::modules()) {
			if (progress)
				progress(done++, total);
			auto size = p->moduleSize(m.name);
			if (m.getMode == tc::noMode || !size)
				continue;
			auto block = board.get(m, *size, at, error);
			if (!block)
				return false;
			/* A restore of zeros would zero the module: such a block is left out. */
			if (tc::allZero(*block) && !allowZeros)
				zeros.push_back(m.name);
			else
				blocks.push_back({ m.name, std::move(*block) });
		}
		return true;
	};
	if (!console.link.run("dump", job, error, req.gone))
		return sendBoardError(req, res, error);
	std::vector<std::string> notes;
	if (!zeros.empty()) {
		notes.push_back("left out, every byte zero: " + join(zeros));
		res.header("X-Left-Out", join(zeros));
	}
	for (const tc::TuningBlock &b : blocks)
		console.memory.remember({ b.module, uint32_t(sensor) }, b.bytes);
	res.header("Content-Disposition",
		   "attachment; filename=\"" + (p->name.empty() ? "board" : p->name) + ".tuning\"");
	res.set(tc::formatTuningFile(*p, version, blocks, notes), "text/plain; charset=utf-8");
}

/*
 * After a restore whose transfer broke part of the way: once the link has
 * made its connection again (within a few seconds), every kept block is set
 * back and read back, on the same client the restore ran on.
 */
void putBackLater(Console &console, const HttpRequest &req, tc::ClientAccess &board,
		  tc::BlockKeeper &keeper, RestoreResult &r)
{
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	bool ran = false, same = false;
	std::string error;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		same = &c == &board.client(); /* the link's one client, connected again */
		if (same)
			putBackAfterFailure(keeper, r);
		return c.connected();
	};
	/* Jobs fail at once ("board offline") until the link is connected again. */
	while (!(ran = console.link.run("put back", job, error, req.gone)) &&
	       std::chrono::steady_clock::now() < until && !(req.gone && req.gone()))
		console.link.waitChange(console.link.state().generation,
					std::chrono::milliseconds(200), req.gone);
	if (!ran || !same)
		r.failure += "; the board could not be reached again to put back what was set (" +
			     (error.empty() ? "another connection" : error) +
			     "): it may be left half restored";
}

void postTuning(Console &console, const HttpRequest &req, HttpResponse &res)
{
	const tc::BoardProfile *p = needProfile(console, req, res);
	if (!p)
		return;
	std::string error;
	uint64_t sensor = 0, dryRun = 0, force = 0, allowZeros = 0, verbose = 0;
	if (!number(req, "sensor", 0, TOP_SENSOR_COUNT - 1, 0, sensor, error) ||
	    !number(req, "dryRun", 0, 1, 0, dryRun, error) ||
	    !number(req, "verbose", 0, 1, 0, verbose, error) ||
	    !number(req, "force", 0, 1, 0, force, error) ||
	    !number(req, "allowZeros", 0, 1, 0, allowZeros, error))
		return sendError(req, res, 400, error);
	RestoreOptions o;
	o.dryRun = dryRun;
	o.force = force;
	o.allowZeros = allowZeros;
	if (req.has("name"))
		o.origin = printable(req.param("name"));
	tc::TuningFile file;
	if (req.body.empty())
		return sendError(req, res, 400, "the body must be a tuning file: nothing sent");
	if (!tc::parseTuningFile(*p, req.body, o.origin, file, error))
		return sendError(req, res, 400, error + ": nothing sent");

	const tc::Where at{ 0, uint32_t(sensor) };
	RestoreResult r;
	std::optional<tc::ClientAccess> board;
	std::optional<tc::BlockKeeper> keeper;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		board.emplace(c, "the board");
		keeper.emplace(*board);
		return restoreTuning(*board, *keeper, *p, file, at, o, r);
	};
	if (!console.link.run(dryRun ? "restore (dry run)" : "restore", job, error, req.gone)) {
		if (r.failure.empty())
			return sendBoardError(req, res, error);
		if (r.sent > 0)
			putBackLater(console, req, *board, *keeper, r);
		return sendBoardError(req, res, r.failure);
	}
	if (!r.refusal.empty())
		return sendError(req, res, 409, r.refusal + ": nothing sent");

	Json modules = Json::array();
	for (const RestorePlanned &one : r.plan)
		modules.push_back(one.module.name);
	Json answer{ { "dryRun", bool(dryRun) },
		     { "modules", modules },
		     { "changes", restoreLines(*p, r.plan, verbose) },
		     { "notes", r.notes } };
	if (!r.failure.empty())
		return sendFailure(req, res, 502, std::move(answer), r.failure);
	if (!dryRun)
		for (const RestorePlanned &one : r.plan) {
			const ModuleMemory::Key key{ one.module.name, uint32_t(sensor) };
			if (one.module.getMode != tc::noMode)
				console.memory.push(pageOf(req), key, { one.before, one.after });
			console.memory.remember(key, one.after);
		}
	const std::string count =
		std::to_string(r.plan.size()) + (r.plan.size() == 1 ? " module" : " modules");
	answer["text"] = r.plan.empty() ? "the board already holds " + o.origin
			 : dryRun
				 ? count + " would change"
				 : count + " restored from " + o.origin + ", each read back as set";
	sendJson(res, answer);
}

} /* namespace */

std::vector<Route> tuningRoutes()
{
	return {
		{ "GET", "/api/tuning", getTuning, 0 },
		{ "POST", "/api/tuning", postTuning, MAX_TUNING_FILE_BYTES },
	};
}

} /* namespace web */
