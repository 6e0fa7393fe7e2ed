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
 *   POST /api/tuning   ?sensor=&dryRun=&force=&allowZeros=&name=, the file
 *                      as the body: checked whole (its lines, and its
 *                      profile and sensors against the board's unless
 *                      force=1), then each of its modules read, the file's
 *                      lines applied on top, and the changes answered; with
 *                      dryRun=1 that is all, else every module that differs
 *                      is set and read back
 *
 * A restore is all or nothing: every module it sets is kept first
 * (tc::BlockKeeper), and a set refused or a block read back otherwise puts
 * every kept block back, read back byte for byte, before the answer says so.
 * Modules that can only be written are set last, after every other module
 * has been set and read back. A restore's sets go onto the page's undo
 * stacks like any other.
 */
#include <algorithm>

#include "client/board_access.h"
#include "client/cli_fields.h"
#include "client/tuning_client.h"
#include "client/tuning_file.h"
#include "client/web/board_link.h"
#include "client/web/console_routes.h"
#include "common/top_block.h"

namespace web
{

namespace
{

using Bytes = std::vector<uint8_t>;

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

/* One module of a restore: what it is, what the board has and what it gets. */
struct Planned {
	tc::Module module;
	Bytes before, after;
	int status = -1; /* the set's answer, once sent */
};

/*
 * Why the file is not this board's: its profile or its sensors' names
 * differ from the board's ("" when they do not, or the file names neither).
 */
std::string foreignFile(const tc::BoardProfile &p, const tc::TuningFile &file, const Bytes &top)
{
	std::vector<std::string> why;
	if (!file.profileName.empty() && !p.name.empty() && file.profileName != p.name)
		why.push_back("the file is of profile " + file.profileName + ", the board's is " +
			      p.name);
	const std::map<unsigned, std::string> board = tc::sensorNames(p, top);
	for (const auto &[sensor, name] : file.sensors) {
		auto it = board.find(sensor);
		const std::string has = it == board.end() ? "none" : "\"" + it->second + "\"";
		if (it == board.end() || it->second != name)
			why.push_back("sensor " + std::to_string(sensor) + " is \"" + name +
				      "\" in the file, " + has + " on the board");
	}
	return join(why, "; ");
}

/* The changes a plan makes, as restore shows them. */
std::vector<std::string> planLines(const tc::BoardProfile &p, const std::vector<Planned> &plan)
{
	std::vector<std::string> lines;
	for (const Planned &one : plan) {
		if (p.fields(one.module.name).empty()) {
			size_t n = 0;
			for (size_t i = 0; i + 1 < one.after.size() && i < one.before.size(); i++)
				n += one.before[i] != one.after[i];
			lines.push_back(one.module.name + ": " + std::to_string(n) + " byte" +
					(n == 1 ? "" : "s") + " differ");
			continue;
		}
		/* The trailer byte is the set's own, not a change of the file. */
		for (std::string &l :
		     tc::blockDifferences(&p, one.module.name,
					  withTrailer(one.before, one.module.setMode), one.after))
			lines.push_back(std::move(l));
	}
	return lines;
}

/* Everything of a restore a job fills in. */
struct Restore {
	std::vector<Planned> plan;
	std::vector<std::string> notes; /* modules left alone, and why */
	std::string refusal;		/* the file does not suit the board: nothing sent */
	std::string failure;		/* a set that failed, and what became of the board */
	size_t sent = 0;
};

/* Sets the plan, readable modules first; on a failure puts every kept block back. */
bool setPlan(tc::BoardAccess &board, tc::BlockKeeper &keeper, const tc::Where &at, Restore &r)
{
	std::string error;
	std::stable_partition(r.plan.begin(), r.plan.end(),
			      [](const Planned &one) { return one.module.getMode != tc::noMode; });
	for (Planned &one : r.plan) {
		one.status = board.set(one.module, one.after, at, error);
		r.sent++;
		if (one.status == tc::Accepted && one.module.getMode != tc::noMode) {
			auto back = board.get(one.module, uint32_t(one.after.size()), at, error);
			if (back && withTrailer(*back, one.module.setMode) == one.after)
				continue;
			if (back)
				error = "read back is not what was set";
			else
				one.status = -1;
		} else if (one.status == tc::Accepted) {
			continue;
		} else if (one.status >= 0) {
			error = "status " + std::to_string(one.status) + " (" +
				tc::statusText(one.status) + ")";
		}
		r.failure = one.module.name + ": " + error;
		std::string lost;
		if (keeper.putBack(lost))
			r.failure += "; nothing restored: every module is as it was (" +
				     std::to_string(keeper.size()) + " put back and read back)";
		else
			r.failure += "; " + lost + ": read the board again";
		return one.status >= 0;
	}
	return true;
}

void postTuning(Console &console, const HttpRequest &req, HttpResponse &res)
{
	const tc::BoardProfile *p = needProfile(console, req, res);
	if (!p)
		return;
	std::string error;
	uint64_t sensor = 0, dryRun = 0, force = 0, allowZeros = 0;
	if (!number(req, "sensor", 0, TOP_SENSOR_COUNT - 1, 0, sensor, error) ||
	    !number(req, "dryRun", 0, 1, 0, dryRun, error) ||
	    !number(req, "force", 0, 1, 0, force, error) ||
	    !number(req, "allowZeros", 0, 1, 0, allowZeros, error))
		return sendError(req, res, 400, error);
	const std::string origin = req.has("name") ? printable(req.param("name")) : "upload";
	tc::TuningFile file;
	if (req.body.empty())
		return sendError(req, res, 400, "the body must be a tuning file: nothing sent");
	if (!tc::parseTuningFile(*p, req.body, origin, file, error))
		return sendError(req, res, 400, error + ": nothing sent");

	const tc::Where at{ 0, uint32_t(sensor) };
	Restore r;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		tc::ClientAccess board(c, "the board");
		tc::BlockKeeper keeper(board);
		Bytes top;
		if (!readTop(c, sensor, top))
			return false;
		const std::string foreign = foreignFile(*p, file, top);
		if (!foreign.empty() && !force) {
			r.refusal = origin + ": " + foreign + " (force=1 restores it anyway)";
			return true;
		}
		std::vector<std::string> zeros;
		for (const tc::TuningModule &tm : file.modules) {
			const tc::Module m = *tc::findModule(tm.name);
			if (m.setMode == tc::noMode) {
				r.notes.push_back(m.name + ": can only be read; left as it is");
				continue;
			}
			Planned one{ m, Bytes(tm.bytes, 0), {} };
			if (m.getMode != tc::noMode) {
				if (!keeper.keep(m, tm.bytes, at, error))
					return false;
				one.before = *keeper.kept(m, at);
				one.before.resize(tm.bytes);
			}
			one.after = one.before;
			if (!tc::applyTuningModule(tm, one.after, error)) {
				r.refusal = origin + ": " + error;
				return true;
			}
			one.after = withTrailer(std::move(one.after), m.setMode);
			if (!allowZeros && std::all_of(one.after.begin(), one.after.end() - 1,
						       [](uint8_t b) { return b == 0; }))
				zeros.push_back(m.name);
			/* The trailer byte is the set's own: a module that differs only there is
			 * left. */
			if (!std::equal(one.after.begin(), one.after.end() - 1, one.before.begin()))
				r.plan.push_back(std::move(one));
		}
		if (!zeros.empty()) {
			r.refusal = origin + ": every byte zero in " + join(zeros) +
				    " (allowZeros=1 sets them)";
			return true;
		}
		return dryRun || setPlan(board, keeper, at, r);
	};
	if (!console.link.run(dryRun ? "restore (dry run)" : "restore", job, error, req.gone))
		return sendBoardError(req, res, r.failure.empty() ? error : r.failure);
	if (!r.refusal.empty())
		return sendError(req, res, 409, r.refusal + ": nothing sent");

	Json modules = Json::array();
	for (const Planned &one : r.plan)
		modules.push_back(one.module.name);
	Json answer{ { "dryRun", bool(dryRun) },
		     { "modules", modules },
		     { "changes", planLines(*p, r.plan) },
		     { "notes", r.notes } };
	if (!r.failure.empty())
		return sendFailure(req, res, 502, std::move(answer), r.failure);
	if (!dryRun)
		for (const Planned &one : r.plan) {
			const ModuleMemory::Key key{ one.module.name, uint32_t(sensor) };
			if (one.module.getMode != tc::noMode)
				console.memory.push(pageOf(req), key, { one.before, one.after });
			console.memory.remember(key, one.after);
		}
	const std::string count =
		std::to_string(r.plan.size()) + (r.plan.size() == 1 ? " module" : " modules");
	answer["text"] = r.plan.empty() ? "the board already holds " + origin
			 : dryRun	? count + " would change"
				  : count + " restored from " + origin + ", each read back as set";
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
