/* SPDX-License-Identifier: MIT */
/*
 * dump FILE.tuning and restore FILE.tuning. A dump reads every module and
 * record the profile sizes and writes them as one tuning file. A restore
 * parses and checks the whole file first (nothing is sent for a bad one),
 * reads each of its modules from the board, applies the file's lines on
 * top, puts the trailer byte in place, and shows what would change (a
 * module that differs in its trailer byte only is not sent; a long field
 * in one line unless --verbose); a file made for another profile or other
 * sensors, or an all-zero block, stops the restore before any set (unless
 * forced or allowed); then it sets the modules that differ, all or nothing.
 */
#include "client/cli/cli_tuning_file.h"

#include <algorithm>
#include <optional>

#include "client/core/fields.h"
#include "client/core/file_writer.h"
#include "client/core/param_files.h"

namespace cli
{
namespace
{

std::string join(const std::vector<std::string> &names)
{
	std::string out;
	for (const std::string &n : names)
		out += (out.empty() ? "" : ", ") + n;
	return out;
}

/* The bytes before the trailer byte (the set's own) that differ. */
size_t differingBytes(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
	size_t n = 0;
	for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i++)
		n += a[i] != b[i];
	return n;
}

/* The profile and the request's address, which both commands need first. */
const tc::BoardProfile *prepare(Context &c, Address &a, int &status)
{
	const tc::BoardProfile *p = c.board();
	if (!p) {
		status = complain(Usage, c.profileError);
		return nullptr;
	}
	return addressOptions(c, a, status) ? p : nullptr;
}

} /* namespace */

bool isTuningFile(const std::string &path)
{
	const std::string suffix = ".tuning";
	return path.size() > suffix.size() &&
	       path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool readEveryModule(Context &c, const Address &a, std::vector<tc::TuningBlock> &blocks,
		     std::vector<std::string> &zeros, int &status)
{
	for (const tc::Module &m : tc::modules()) {
		auto size = c.board()->moduleSize(m.name);
		if (m.getMode == tc::noMode || !size)
			continue;
		auto reply = readModule(c, m, *size, a, status);
		if (!reply)
			return false;
		/* A restore of zeros would zero the module: such a block is left out. */
		if (tc::allZero(*reply) && !c.o.has("--allow-zeros"))
			zeros.push_back(m.name);
		else
			blocks.push_back({ m.name, *reply });
	}
	return true;
}

int dumpSaved(Context &c, size_t saved, const std::string &where,
	      const std::vector<std::string> &zeros)
{
	std::fprintf(c.info, "%zu modules and records saved to %s (sizes from %s)\n", saved,
		     where.c_str(), c.profileName().c_str());
	if (zeros.empty())
		return Ok;
	return complain(Failed, "not saved, every byte zero (the driver gave no parameters; "
				"--allow-zeros saves them): " +
					join(zeros));
}

int dumpTuningFile(Context &c, const std::string &path)
{
	int status = Ok;
	Address a;
	const tc::BoardProfile *p = prepare(c, a, status);
	if (!p)
		return status;
	/* Checked before the download; the file itself is written once, whole. */
	if (!writable(path))
		return complain(Usage, "cannot write " + path);
	tc::BoardAccess *board = c.access();
	if (!board)
		return c.connectStatus;
	std::string why;
	auto version = board->version(why);
	if (!version && !why.empty())
		return accessFailed(c, why);
	std::vector<tc::TuningBlock> blocks;
	std::vector<std::string> zeros;
	if (!readEveryModule(c, a, blocks, zeros, status))
		return status;
	std::vector<std::string> notes;
	if (!zeros.empty())
		notes.push_back("left out, every byte zero: " + join(zeros));
	/* Whole or not at all: a failed write leaves the previous file as it was. */
	std::string error;
	if (!tc::writeWholeFile(path, tc::formatTuningFile(*p, version.value_or(0), blocks, notes),
				error))
		return complain(Failed, error);
	return dumpSaved(c, blocks.size(), path, zeros);
}

int setAllOrNothing(Context &c, tc::BoardAccess &board, const tc::Where &at,
		    std::vector<Planned> &plan)
{
	/* A module that cannot be read (ae-limits) cannot be put back: it goes last. */
	std::stable_partition(plan.begin(), plan.end(),
			      [](const Planned &one) { return one.module.getMode != tc::noMode; });
	/*
	 * Each block is kept just before its set, so that only the blocks the
	 * restore reached are put back: a block set back carries the set's
	 * trailer byte, which one never set may not hold.
	 */
	tc::BlockKeeper keeper(board);
	std::string error, done;
	for (const Planned &one : plan) {
		const bool keepable = one.module.getMode != tc::noMode;
		const bool kept =
			!keepable || keeper.keep(one.module, uint32_t(one.after.size()), at, error);
		const int answer = kept ? board.set(one.module, one.after, at, error) : -1;
		if (answer >= 0)
			std::fprintf(c.info, "%s: status %d: %s\n", one.module.name.c_str(), answer,
				     tc::statusText(answer).c_str());
		if (answer == tc::Accepted) {
			done += (done.empty() ? "" : ", ") + one.module.name;
			continue;
		}
		std::fflush(c.info);
		/* One line: where the restore stopped, why, and what the board holds now. */
		const std::string stop = one.module.name + ": " +
					 (answer < 0 ? error
						     : "the server rejected the payload (status " +
							       std::to_string(answer) + ")") +
					 "; the restore stopped there: ";
		if (done.empty() && (answer >= 0 || !kept))
			return complain(Failed, stop + "nothing was set, the board is as it was");
		/* A broken connection is made again for the putting back. */
		if (c.access() != &board)
			return complain(Failed,
					stop + "the board cannot be reached again to put back " +
						(done.empty() ? "the modules" : done) +
						", it may be left half restored");
		/* A set without an answer may have been taken: every kept block goes back. */
		if (!keeper.putBack(error))
			return complain(Failed, stop + "the board is NOT as it was, " + error);
		return complain(Failed,
				stop + "every module it was to set is put back and read back (" +
					(done.empty() ? "none" : done) +
					" had been set), the board is as it was");
	}
	return Ok;
}

int restoreTuningFile(Context &c, const std::string &path)
{
	int status = Ok;
	Address a;
	const tc::BoardProfile *p = prepare(c, a, status);
	if (!p)
		return status;
	std::vector<uint8_t> bytes;
	std::string error;
	if (tc::readRegularFile(path, bytes, error) != tc::FileRead::Ok)
		return complain(Usage, "cannot read " + path + ": " + error);
	tc::TuningFile file;
	if (!tc::parseTuningFile(*p, std::string(bytes.begin(), bytes.end()), path, file, error))
		return complain(Usage, error + ": nothing sent");

	tc::BoardAccess *board = c.access();
	if (!board)
		return c.connectStatus;
	const tc::Where at{ a.optParam, a.sensor };
	std::vector<Planned> plan;
	std::vector<std::string> zeros;
	std::optional<std::vector<uint8_t>> top;
	for (const tc::TuningModule &tm : file.modules) {
		const tc::Module m = *tc::findModule(tm.name);
		if (m.setMode == tc::noMode) {
			std::fprintf(c.info, "%s: can only be read; left as it is\n",
				     m.name.c_str());
			continue;
		}
		Planned one{ m, std::vector<uint8_t>(tm.bytes, 0), {} };
		if (m.getMode != tc::noMode) {
			auto reply = board->get(m, tm.bytes, at, error);
			if (!reply)
				return complain(Failed, m.name + ": " + error + ": nothing sent");
			one.before = *reply;
			one.before.resize(tm.bytes);
		}
		if (m.name == "top")
			top = one.before;
		one.after = one.before;
		if (!tc::applyTuningModule(tm, one.after, error))
			return complain(Usage, path + ": " + error + ": nothing sent");
		one.after = withTrailer(std::move(one.after), m);
		if (!c.o.has("--allow-zeros") && std::all_of(one.after.begin(), one.after.end() - 1,
							     [](uint8_t b) { return b == 0; }))
			zeros.push_back(m.name);
		/* The trailer byte is the set's own: a module that differs only there is left. */
		if (!std::equal(one.after.begin(), one.after.end() - 1, one.before.begin()))
			plan.push_back(std::move(one));
	}
	/* Whose file it is: the board's profile and sensor names against the file's. */
	const tc::Module topModule = *tc::findModule("top");
	if (auto size = p->moduleSize("top"); !top && size && p->field("top", "sensor.name")) {
		auto reply = board->get(topModule, *size, at, error);
		if (!reply)
			return complain(Failed, "top: " + error + ": nothing sent");
		top = *reply;
	}
	const std::vector<std::string> foreign =
		tc::tuningFileMismatches(*p, file, top ? &*top : nullptr);
	if (!foreign.empty() && !c.o.has("--force")) {
		std::string why;
		for (const std::string &line : foreign)
			why += (why.empty() ? "" : "; ") + line;
		return complain(Usage, path + " is not this board's: " + why +
					       " (--force restores it anyway): nothing sent");
	}
	if (!zeros.empty())
		return complain(Usage, path + ": every byte zero in " + join(zeros) +
					       " (--allow-zeros sets them): nothing sent");
	const bool verbose = c.o.has("--verbose");
	for (const Planned &one : plan) {
		if (p->fields(one.module.name).empty()) {
			std::fprintf(c.info, "%s: %zu bytes differ\n", one.module.name.c_str(),
				     differingBytes(one.before, one.after));
			continue;
		}
		for (const std::string &line :
		     tc::tuningDifferences(p, one.module.name, withTrailer(one.before, one.module),
					   one.after, verbose))
			std::fprintf(c.info, "%s\n", line.c_str());
	}
	if (plan.empty())
		std::fprintf(c.info, "the board already holds %s\n", path.c_str());
	if (c.o.has("--dry-run"))
		return Ok;
	return setAllOrNothing(c, *board, at, plan);
}

} /* namespace cli */
