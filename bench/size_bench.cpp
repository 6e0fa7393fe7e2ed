/* SPDX-License-Identifier: MIT */
/*
 * Sizes of the stripped deliverables: the host build's (stripped here into a
 * temporary directory) and the mipsel ones in build/target/ when
 * scripts/build-target.sh has made them (they are stripped there). The
 * mipsel programs have size goals: 64 KiB for the glibc one, 160 KiB for a
 * static uClibc-ng one. For those, the loadable part (text, data and bss)
 * is also given: it bounds what the program itself adds to the board's RSS.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/bench.h"

namespace fs = std::filesystem;

namespace bench
{

namespace
{

struct Program {
	const char *name;
	const char *hostPath;
	unsigned goalKiB; /* mipsel goal; 0: none */
	bool isStatic;	  /* on the board */
};

const Program programs[] = {
	{ "tuning_server", BENCH_TS_BINARY, 64, false },
	{ "tuning_server_uclibc", BENCH_TS_UCLIBC_BINARY, 160, true },
	{ "tuning_server_dn", BENCH_TS_DN_BINARY, 160, true },
};

uint64_t fileSize(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

/* When the file was written, "2024-01-31 12:00 UTC": build/target/ may be older than the tree. */
std::string writtenAt(const std::string &path)
{
	struct stat st;
	char text[32] = "";
	struct tm tm;
	if (stat(path.c_str(), &st) == 0 && gmtime_r(&st.st_mtime, &tm))
		std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M UTC", &tm);
	return text;
}

/* The first line of a command's output, "" on failure. */
std::string firstLine(const std::string &command)
{
	struct Closer {
		void operator()(FILE *f) const { pclose(f); }
	};
	std::unique_ptr<FILE, Closer> p(popen(command.c_str(), "r"));
	char line[256] = "";
	if (!p || !std::fgets(line, sizeof(line), p.get()))
		return "";
	std::string text = line;
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.pop_back();
	return text;
}

/* "; text T + data D + bss B bytes" of an ELF file, from binutils' size; "" without it. */
std::string loadable(const std::string &path)
{
	unsigned long text = 0, data = 0, bss = 0;
	std::string line =
		firstLine("mipsel-linux-gnu-size '" + path + "' 2>/dev/null | tail -n 1");
	if (std::sscanf(line.c_str(), "%lu %lu %lu", &text, &data, &bss) != 3)
		return "";
	return "; text " + std::to_string(text) + " + data " + std::to_string(data) + " + bss " +
	       std::to_string(bss) + " bytes";
}

} /* namespace */

void runSizes(const Settings &s, Report &r)
{
	progress("program sizes");
	std::error_code ec;
	const fs::path tmp =
		fs::temp_directory_path() / ("tuning_bench." + std::to_string(getpid()));
	fs::create_directories(tmp, ec);
	for (const Program &p : programs) {
		const std::string stripped = (tmp / p.name).string();
		const std::string command =
			"strip -o '" + stripped + "' '" + std::string(p.hostPath) + "'";
		uint64_t host = std::system(command.c_str()) == 0 ? fileSize(stripped) : 0;
		r.rows.push_back({ std::string("host ") + p.name + ", stripped",
				   std::to_string(host) + " bytes", "-", kib(host), "-", "-",
				   "x86-64, glibc, dynamic (for comparison only)" });

		const std::string target = s.sourceDir + "/build/target/" + p.name;
		const uint64_t size = fileSize(target);
		if (!size) {
			r.rows.push_back({ std::string("mipsel ") + p.name + ", stripped",
					   "not built", "-", "-",
					   "<= " + std::to_string(p.goalKiB) + " KiB", "-",
					   "run scripts/build-target.sh" });
			continue;
		}
		r.rows.push_back({ std::string("mipsel ") + p.name + ", stripped",
				   std::to_string(size) + " bytes", "-", kib(size),
				   "<= " + std::to_string(p.goalKiB) + " KiB",
				   verdict(size <= p.goalKiB * 1024ull),
				   std::string(p.isStatic ? "static uClibc-ng" : "glibc, dynamic") +
					   loadable(target) + "; built " + writtenAt(target) });
	}
	fs::remove_all(tmp, ec);
}

} /* namespace bench */
