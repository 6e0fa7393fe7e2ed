/* SPDX-License-Identifier: MIT */
/*
 * The restore of a tuning file against a board (tuning_restore.h).
 */
#include "client/web/tuning_restore.h"

#include <algorithm>

#include "client/core/fields.h"
#include "client/web/console_routes.h"
#include "common/vpix_abi.h"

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

/* The plan of the file's modules over the board's blocks; false when the transfer broke. */
bool plan(tc::BoardAccess &board, const tc::TuningFile &file, const tc::Where &at,
	  const RestoreOptions &o, RestoreResult &r)
{
	std::string error;
	std::vector<std::string> zeros;
	for (const tc::TuningModule &tm : file.modules) {
		const tc::Module m = *tc::findModule(tm.name);
		if (m.setMode == tc::noMode) {
			r.notes.push_back(m.name + ": can only be read; left as it is");
			continue;
		}
		RestorePlanned one{ m, Bytes(tm.bytes, 0), {} };
		if (m.getMode != tc::noMode) {
			auto block = board.get(m, tm.bytes, at, error);
			if (!block) {
				r.failure = "reading " + m.name + ": " + error;
				return false;
			}
			one.before = std::move(*block);
			one.before.resize(tm.bytes);
		}
		one.after = one.before;
		if (!tc::applyTuningModule(tm, one.after, error)) {
			r.refusal = o.origin + ": " + error;
			return true;
		}
		one.after = withTrailer(std::move(one.after), m.setMode);
		if (!o.allowZeros && std::all_of(one.after.begin(), one.after.end() - 1,
						 [](uint8_t b) { return b == 0; }))
			zeros.push_back(m.name);
		/* The trailer byte is the set's own: a module that differs only there is left. */
		if (!std::equal(one.after.begin(), one.after.end() - 1, one.before.begin()))
			r.plan.push_back(std::move(one));
	}
	if (!zeros.empty())
		r.refusal = o.origin + ": every byte zero in " + join(zeros) +
			    " (allowZeros=1 sets them)";
	/* A module that cannot be read (ae-limits) cannot be put back: it goes last. */
	std::stable_partition(r.plan.begin(), r.plan.end(), [](const RestorePlanned &one) {
		return one.module.getMode != tc::noMode;
	});
	return true;
}

/*
 * Sets the plan, keeping each readable block first; true when every set was
 * taken and read back as set. broke: the transfer broke on the way.
 */
bool setPlan(tc::BoardAccess &board, tc::BlockKeeper &keeper, const tc::Where &at, RestoreResult &r,
	     bool &broke)
{
	std::string error;
	for (const RestorePlanned &one : r.plan) {
		/* Kept just before its set: a put back sets only the blocks the restore reached. */
		if (one.module.getMode != tc::noMode &&
		    !keeper.keep(one.module, uint32_t(one.after.size()), at, error)) {
			r.failure = error;
			broke = true;
			return false;
		}
		const int status = board.set(one.module, one.after, at, error);
		r.sent++;
		broke = status < 0;
		if (status == tc::Accepted && one.module.getMode != tc::noMode) {
			auto back = board.get(one.module, uint32_t(one.after.size()), at, error);
			if (back && withTrailer(*back, one.module.setMode) == one.after)
				continue;
			broke = !back;
			if (back)
				error = "read back is not what was set";
		} else if (status == tc::Accepted) {
			continue;
		} else if (status >= 0) {
			error = "status " + std::to_string(status) + " (" + tc::statusText(status) +
				")";
		}
		r.failure = one.module.name + ": " + error;
		return false;
	}
	return true;
}

} /* namespace */

bool restoreTuning(tc::BoardAccess &board, tc::BlockKeeper &keeper, const tc::BoardProfile &p,
		   const tc::TuningFile &file, const tc::Where &at, const RestoreOptions &o,
		   RestoreResult &r)
{
	std::string error;
	auto top = board.get(*tc::findModule("top"), TOP_BLOCK_SIZE, at, error);
	if (!top) {
		r.failure = "reading top: " + error;
		return false;
	}
	const std::vector<std::string> foreign = tc::tuningFileMismatches(p, file, &*top);
	if (!foreign.empty() && !o.force) {
		r.refusal = o.origin + " is not this board's: " + join(foreign, "; ") +
			    " (tick \"of another board\" to restore it anyway)";
		return true;
	}
	if (!plan(board, file, at, o, r))
		return false;
	if (!r.refusal.empty() || o.dryRun)
		return true;
	bool broke = false;
	if (setPlan(board, keeper, at, r, broke))
		return true;
	if (broke)
		return false; /* the put back waits for the board to be there again */
	putBackAfterFailure(keeper, r);
	return true;
}

void putBackAfterFailure(tc::BlockKeeper &keeper, RestoreResult &r)
{
	std::string lost;
	r.putBack = keeper.putBack(lost);
	if (r.putBack)
		r.failure += "; nothing restored: the board is as it was (" +
			     std::to_string(keeper.size()) + " modules put back and read back)";
	else
		r.failure += "; " + lost + ": read the board again";
}

std::vector<std::string> restoreLines(const tc::BoardProfile &p,
				      const std::vector<RestorePlanned> &plan, bool verbose)
{
	std::vector<std::string> lines;
	for (const RestorePlanned &one : plan) {
		if (p.fields(one.module.name).empty()) {
			size_t n = 0;
			for (size_t i = 0; i + 1 < one.after.size() && i < one.before.size(); i++)
				n += one.before[i] != one.after[i];
			lines.push_back(one.module.name + ": " + std::to_string(n) + " byte" +
					(n == 1 ? "" : "s") + " differ");
			continue;
		}
		/* The trailer byte is the set's own, not a change of the file. */
		for (std::string &l : tc::tuningDifferences(
			     &p, one.module.name, withTrailer(one.before, one.module.setMode),
			     one.after, verbose))
			lines.push_back(std::move(l));
	}
	return lines;
}

} /* namespace web */
