/* SPDX-License-Identifier: MIT */
/*
 * dump FILE.tuning and restore FILE.tuning. A dump reads every module and
 * record the profile sizes and writes them as one tuning file. A restore
 * parses and checks the whole file first (nothing is sent for a bad one),
 * reads each of its modules from the board, applies the file's lines on
 * top, puts the trailer byte in place, and shows what would change (a
 * module that differs in its trailer byte only is not sent); an
 * all-zero block stops the restore before any set (unless allowed); then
 * it sets the modules that differ.
 */
#include "client/cli_tuning_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "client/cli_fields.h"
#include "client/param_files.h"
#include "client/tuning_file.h"

namespace tc
{
namespace
{

enum : int {
	Ok = 0,
	Failed = 1,
	Usage = 2,
};

int complain(int status, const std::string &message)
{
	std::fprintf(stderr, "tuning-cli: %s\n", message.c_str());
	return status;
}

int transferFailed(Client &client)
{
	int status = complain(Failed, client.error());
	client.close();
	return status;
}

std::string join(const std::vector<std::string> &names)
{
	std::string out;
	for (const std::string &n : names)
		out += (out.empty() ? "" : ", ") + n;
	return out;
}

size_t differingBytes(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
	size_t n = 0;
	for (size_t i = 0; i < a.size() && i < b.size(); i++)
		n += a[i] != b[i];
	return n;
}

/* One module of a restore: what it is, what the board has and what it gets. */
struct Planned {
	Module module;
	std::vector<uint8_t> before, after;
};

} /* namespace */

bool isTuningFile(const std::string &path)
{
	const std::string suffix = ".tuning";
	return path.size() > suffix.size() &&
	       path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int dumpTuningFile(const TuningCommand &c, const std::string &path)
{
	const BoardProfile &p = *c.profile;
	int status = Ok;
	/* Checked before the download; the file itself is written once, whole. */
	const size_t slash = path.rfind('/');
	const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
	if (access(path.c_str(), F_OK) == 0 ? access(path.c_str(), W_OK) != 0
					    : access(dir.c_str(), W_OK) != 0)
		return complain(Usage, "cannot write " + path);
	Client *client = c.connect(status);
	if (!client)
		return status;
	auto version = client->version(8);
	if (!version)
		return transferFailed(*client);
	const uint32_t number = versionNumber(*version).value_or(0);
	std::vector<TuningBlock> blocks;
	std::vector<std::string> zeros;
	for (const Module &m : modules()) {
		auto size = p.moduleSize(m.name);
		if (m.getMode == noMode || !size)
			continue;
		auto reply = client->get(m.getMode, *size, c.optParam, c.sensor);
		if (!reply)
			return transferFailed(*client);
		/* A restore of zeros would zero the module: such a block is left out. */
		if (allZero(*reply) && !c.allowZeros) {
			zeros.push_back(m.name);
			continue;
		}
		blocks.push_back({ m.name, *reply });
	}
	std::vector<std::string> notes;
	if (!zeros.empty())
		notes.push_back("left out, every byte zero: " + join(zeros));
	std::ofstream out(path, std::ios::trunc);
	out << formatTuningFile(p, number, blocks, notes);
	out.close();
	if (!out)
		return complain(Failed, "cannot write " + path);
	std::fprintf(c.info, "%zu modules and records saved to %s (sizes from %s)\n", blocks.size(),
		     path.c_str(), c.profileName.c_str());
	if (zeros.empty())
		return Ok;
	return complain(Failed, "not saved, every byte zero (the driver gave no parameters; "
				"--allow-zeros saves them): " +
					join(zeros));
}

int restoreTuningFile(const TuningCommand &c, const std::string &path)
{
	const BoardProfile &p = *c.profile;
	std::vector<uint8_t> bytes;
	std::string error;
	if (readRegularFile(path, bytes, error) != FileRead::Ok)
		return complain(Usage, "cannot read " + path + ": " + error);
	TuningFile file;
	if (!parseTuningFile(p, std::string(bytes.begin(), bytes.end()), path, file, error))
		return complain(Usage, error + ": nothing sent");

	int status = Ok;
	Client *client = c.connect(status);
	if (!client)
		return status;
	std::vector<Planned> plan;
	std::vector<std::string> zeros;
	for (const TuningModule &tm : file.modules) {
		const Module m = *findModule(tm.name);
		if (m.setMode == noMode) {
			std::fprintf(c.info, "%s: can only be read; left as it is\n",
				     m.name.c_str());
			continue;
		}
		Planned one{ m, std::vector<uint8_t>(tm.bytes, 0), {} };
		if (m.getMode != noMode) {
			auto reply = client->get(m.getMode, tm.bytes, c.optParam, c.sensor);
			if (!reply)
				return transferFailed(*client);
			one.before = *reply;
			one.before.resize(tm.bytes);
		}
		one.after = one.before;
		if (!applyTuningModule(tm, one.after, error))
			return complain(Usage, path + ": " + error + ": nothing sent");
		one.after.back() = uint8_t(m.setMode);
		if (!c.allowZeros && std::all_of(one.after.begin(), one.after.end() - 1,
						 [](uint8_t b) { return b == 0; }))
			zeros.push_back(m.name);
		/* The trailer byte is the set's own: a module that differs only there is left. */
		if (!std::equal(one.after.begin(), one.after.end() - 1, one.before.begin()))
			plan.push_back(std::move(one));
	}
	if (!zeros.empty())
		return complain(Usage, path + ": every byte zero in " + join(zeros) +
					       " (--allow-zeros sets them): nothing sent");
	for (const Planned &one : plan) {
		if (p.fields(one.module.name).empty()) {
			std::fprintf(c.info, "%s: %zu bytes differ\n", one.module.name.c_str(),
				     differingBytes(one.before, one.after));
			continue;
		}
		for (const std::string &line :
		     blockDifferences(&p, one.module.name, one.before, one.after))
			std::fprintf(c.info, "%s\n", line.c_str());
	}
	if (plan.empty())
		std::fprintf(c.info, "the board already holds %s\n", path.c_str());
	if (c.dryRun)
		return Ok;
	int worst = Ok;
	for (const Planned &one : plan) {
		int s = c.set(*client, one.module, one.after, one.module.name + ": ");
		if (s != Ok && !client->connected())
			return s;
		worst = std::max(worst, s);
	}
	return worst;
}

} /* namespace tc */
