/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's commands on a whole tuning: dump and restore (a directory
 * of NAME.bin files, or a FILE.tuning: cli_tuning_file.h), diff of two
 * dumps of either kind, watch for day/night notifications, and profile, the board profile
 * in use.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "client/cli/cli_context.h"
#include "client/cli/cli_tuning_file.h"
#include "client/core/board_profile.h"
#include "client/core/fields.h"

namespace cli
{

namespace
{

/* dump and restore take a FILE.tuning by its name, or any path with --file. */
bool tuningFileArg(Context &c)
{
	return c.o.has("--file") || isTuningFile(c.o.args[1]);
}

std::vector<std::string> binFiles(const std::string &dir)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d)) {
			std::string n = e->d_name;
			if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bin") == 0)
				names.push_back(n.substr(0, n.size() - 4));
		}
		closedir(d);
	}
	return names;
}

/*
 * A dump to compare: a directory's NAME.bin files, or a tuning file's
 * modules (FILE.tuning, or any file that is not a directory). false with
 * status Usage (and its line said) when it cannot be read.
 */
bool loadDump(Context &c, const std::string &path,
	      std::map<std::string, std::vector<uint8_t>> &blocks, int &status)
{
	struct stat st {
	};
	if (stat(path.c_str(), &st) != 0) {
		status = complain(Usage, "cannot read " + path + ": " + std::strerror(errno));
		return false;
	}
	if (S_ISDIR(st.st_mode)) {
		for (const std::string &n : binFiles(path)) {
			std::string error;
			if (readFile(path + "/" + n + ".bin", blocks[n], error) !=
			    tc::FileRead::Ok) {
				status = complain(Usage, error);
				return false;
			}
		}
		return true;
	}
	const tc::BoardProfile *p = c.board();
	if (!p) {
		status = complain(Usage, c.profileError);
		return false;
	}
	std::vector<uint8_t> bytes;
	std::string error;
	tc::TuningFile file;
	std::vector<tc::TuningBlock> list;
	if (readFile(path, bytes, error) != tc::FileRead::Ok ||
	    !tc::parseTuningFile(*p, std::string(bytes.begin(), bytes.end()), path, file, error) ||
	    !tc::tuningFileBlocks(file, list, error)) {
		status = complain(Usage, error);
		return false;
	}
	for (tc::TuningBlock &one : list)
		blocks[one.module] = std::move(one.bytes);
	return true;
}

} /* namespace */

int cmdDump(Context &c)
{
	if (tuningFileArg(c))
		return dumpTuningFile(c, c.o.args[1]);
	const std::string dir = c.o.args[1];
	const tc::BoardProfile *p = c.board();
	if (!p)
		return complain(Usage, c.profileError);
	if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
		return complain(Usage, "cannot make " + dir + ": " + std::strerror(errno));
	struct stat st {
	};
	if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
		return complain(Usage, dir + " is not a directory");
	if (access(dir.c_str(), W_OK | X_OK) != 0)
		return complain(Usage, "cannot write " + dir + ": " + std::strerror(errno));
	int status = Ok;
	Address a;
	if (!addressOptions(c, a, status))
		return status;
	std::vector<tc::TuningBlock> blocks;
	std::vector<std::string> zeros;
	if (!readEveryModule(c, a, blocks, zeros, status))
		return status;
	/* Each file whole or not at all: a failure leaves it and the later ones as they were. */
	size_t written = 0;
	for (const tc::TuningBlock &b : blocks) {
		std::string error;
		if (!writeFile(dir + "/" + b.module + ".bin", b.bytes, error))
			return complain(Failed, error + " (" + std::to_string(written) + " of " +
							std::to_string(blocks.size()) +
							" modules saved before it)");
		written++;
	}
	return dumpSaved(c, blocks.size(), dir, zeros);
}

int cmdRestore(Context &c)
{
	if (tuningFileArg(c))
		return restoreTuningFile(c, c.o.args[1]);
	/* A directory's files are sent as they are: there is no change to show first. */
	if (c.o.has("--dry-run"))
		return complain(Usage, "--dry-run is for a tuning file (FILE.tuning or --file); "
				       "a directory's files are sent as they are");
	int status = Ok;
	const std::string dir = c.o.args[1];
	/* Every file first, so that a wrong one stops the restore before anything is sent. */
	std::vector<Planned> sets;
	for (const tc::Module &m : tc::modules()) {
		std::vector<uint8_t> bytes;
		std::string path = dir + "/" + m.name + ".bin", error;
		if (m.setMode == tc::noMode)
			continue;
		tc::FileRead got = readFile(path, bytes, error);
		if (got == tc::FileRead::Missing)
			continue;
		if (got != tc::FileRead::Ok)
			return complain(Usage, error);
		if (bytes.empty())
			return complain(Usage, path + " is empty");
		if (!payloadFits(c, m, path, bytes.size(), status))
			return status;
		sets.push_back({ m, {}, withTrailer(bytes, m) });
	}
	if (sets.empty())
		return complain(Usage,
				"no module files (NAME.bin, as 'dump' writes them) in " + dir);
	Address a;
	if (!addressOptions(c, a, status))
		return status;
	tc::BoardAccess *board = c.access();
	if (!board)
		return c.connectStatus;
	return setAllOrNothing(c, *board, { a.optParam, a.sensor }, sets);
}

int cmdDiff(Context &c)
{
	const std::string a = c.o.args[1], b = c.o.args[2];
	std::map<std::string, std::vector<uint8_t>> sides[2];
	for (int k = 0; k < 2; k++) {
		int status = Ok;
		if (!loadDump(c, k ? b : a, sides[k], status))
			return status;
	}
	/* Modules in the protocol's order, then any other files. */
	std::vector<std::string> names;
	std::set<std::string> present;
	for (const auto &side : sides)
		for (const auto &[n, bytes] : side)
			present.insert(n);
	for (const tc::Module &m : tc::modules())
		if (present.erase(m.name))
			names.push_back(m.name);
	names.insert(names.end(), present.begin(), present.end());

	const bool verbose = c.o.has("--verbose");
	int result = Ok;
	for (const std::string &n : names) {
		auto x = sides[0].find(n), y = sides[1].find(n);
		if (x == sides[0].end() || y == sides[1].end()) {
			std::fprintf(c.info, "%s: only in %s\n", n.c_str(),
				     (x != sides[0].end() ? a : b).c_str());
			result = Failed;
			continue;
		}
		if (x->second.size() != y->second.size()) {
			std::fprintf(c.info, "%s: %zu bytes in %s, %zu in %s\n", n.c_str(),
				     x->second.size(), a.c_str(), y->second.size(), b.c_str());
			result = Failed;
		}
		/* The trailer byte is the last set's own, not the tuning's: it is not compared. */
		std::vector<uint8_t> other = y->second;
		auto m = tc::findModule(n);
		if (m && m->setMode != tc::noMode && !other.empty() &&
		    other.size() == x->second.size())
			other.back() = x->second.back();
		for (const std::string &line :
		     tc::tuningDifferences(c.board(), n, x->second, other, verbose)) {
			std::fprintf(c.info, "%s\n", line.c_str());
			result = Failed;
		}
	}
	if (result == Ok)
		std::fprintf(c.info, "no differences\n");
	return result;
}

int cmdWatch(Context &c)
{
	uint32_t count = 0;
	int status = Ok;
	if (!optionNumber(c, "--count", 0, count, status))
		return status;
	tc::Client *client = c.connection();
	if (!client)
		return c.connectStatus;
	unsigned seen = 0;
	client->onNotification([&] {
		seen++;
		announce(c.info);
	});
	/* The shell's connection goes on after this command: its handler comes back. */
	struct Restore {
		tc::Client *client;
		FILE *to;
		~Restore()
		{
			client->onNotification([to = to] { announce(to); });
		}
	} restore{ client, c.info };
	std::fprintf(c.info, "connected to %s; waiting for day/night notifications (Ctrl-C ends)\n",
		     c.o.host.c_str());
	std::fflush(c.info);
	while (count == 0 || seen < count) {
		if (client->waitNotification(std::chrono::hours(24)))
			continue;
		if (client->waitClosed(std::chrono::milliseconds(0)) ||
		    client->error().find("closed") != std::string::npos)
			return complain(Failed, "the server closed the connection");
		if (client->error().find("has not answered") == std::string::npos)
			return transferFailed(*client);
	}
	return Ok;
}

int cmdProfile(Context &c)
{
	const tc::BoardProfile *p = c.board();
	if (!p)
		return complain(Usage, c.profileError);
	if (c.o.has("--fields") || c.o.has("--markdown")) {
		const std::string text =
			c.o.has("--markdown") ? tc::schemaMarkdown(*p) : tc::schemaText(*p);
		std::fputs(text.c_str(), stdout);
		return Ok;
	}
	std::fprintf(c.info, "profile %s (board %s)\n", p->path.c_str(), p->name.c_str());
	std::fprintf(c.info, "raw   %ux%u, %u bits, %s: %llu bytes a frame\n", p->raw.width,
		     p->raw.height, p->raw.bits, p->raw.bayer.c_str(),
		     (unsigned long long)tc::rawFrameBytes(p->raw.width, p->raw.height));
	std::fprintf(c.info, "nv12  %ux%u: %llu bytes\n", p->nv12.width, p->nv12.height,
		     (unsigned long long)p->nv12ReplyBytes());
	for (auto &[sensor, on] : p->wdr)
		std::fprintf(c.info, "sensor %u%s%s: WDR %s\n", sensor,
			     p->sensors.count(sensor) ? " " : "",
			     p->sensors.count(sensor) ? p->sensors.at(sensor).c_str() : "",
			     on ? "on (two raw frames)" : "off");
	std::fprintf(c.info, "iq    %u bytes, from the tag partition %u bytes\n", p->iqBytes,
		     p->iqTagBytes);
	size_t fields = 0;
	for (auto &[module, list] : p->schema)
		fields += list.size();
	std::fprintf(c.info,
		     "%zu module sizes ('tuning-cli modules' lists them), %zu named fields "
		     "('tuning-cli profile --fields')\n",
		     p->modules.size(), fields);
	return Ok;
}

} /* namespace cli */
