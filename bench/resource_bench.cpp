/* SPDX-License-Identifier: MIT */
/*
 * The daemon's memory and processor time, read from /proc/PID of fresh
 * daemons:
 * - idle RSS (VmRSS, with its anonymous and file-backed parts) once the
 *   accept loop runs, before any request;
 * - peak RSS (VmHWM) over one 8 MiB raw frame download, and the RSS after;
 * - the processor time (utime + stime of /proc/PID/stat) the daemon spends
 *   while a frame takes one second to arrive: the capture wait polls the
 *   file's size without sleeping.
 *
 * Memory is measured twice: on the program under test (dynamic, with the
 * host's shared C library and the preload library mapped in), and on a
 * static twin built here from the same objects, which has the board
 * programs' shape (no shared library pages). The static twin runs without
 * the simulated driver, which a raw capture does not need.
 */
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "bench/bench.h"
#include "bench/board_daemon.h"

namespace bench
{

namespace
{

constexpr uint32_t KiB = 1024, MiB = 1024 * 1024;

/* A "Name:   123 kB" field of /proc/PID/status, in bytes; 0 when absent. */
uint64_t statusField(pid_t pid, const std::string &name)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(in, line);)
		if (line.compare(0, name.size() + 1, name + ":") == 0)
			return std::stoull(line.substr(name.size() + 1)) * 1024;
	return 0;
}

/* utime + stime of the process, in seconds. */
double cpuSeconds(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	/* Fields after the command name, which is in parentheses and may hold blanks. */
	std::istringstream fields(text.substr(text.rfind(')') + 2));
	std::string field;
	unsigned long long utime = 0, stime = 0;
	for (int i = 3; i <= 15 && fields >> field; i++) {
		if (i == 14)
			utime = std::stoull(field);
		if (i == 15)
			stime = std::stoull(field);
	}
	return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

sim::RawFrameSettings readyFrame(uint32_t size)
{
	sim::RawFrameSettings raw;
	raw.frameSize = size;
	raw.pieces = 1;
	raw.pieceDelay = std::chrono::milliseconds(0);
	return raw;
}

/* Where the resident pages are: Rss of /proc/PID/smaps summed by mapped file, largest first. */
std::string residentByFile(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
	std::map<std::string, uint64_t> rss;
	std::string current;
	for (std::string line; std::getline(in, line);) {
		std::istringstream words(line);
		std::string first, perms, offset, dev, inode, path;
		words >> first;
		if (first == "Rss:") {
			uint64_t kb = 0;
			words >> kb;
			rss[current] += kb * 1024;
		} else if (first.find('-') != std::string::npos &&
			   words >> perms >> offset >> dev >> inode) {
			words >> path;
			current = path.empty() ? "[anonymous]" : path.substr(path.rfind('/') + 1);
		}
	}
	std::vector<std::pair<uint64_t, std::string>> sorted;
	for (auto &[name, bytes] : rss)
		if (bytes)
			sorted.push_back({ bytes, name });
	std::sort(sorted.rbegin(), sorted.rend());
	std::string text;
	for (auto &[bytes, name] : sorted)
		text += (text.empty() ? "" : ", ") + name + " " + kib(bytes);
	return text;
}

/* Adds the idle and peak rows of the program. */
void memory(const std::string &binary, bool dynamic, Report &r)
{
	BoardDaemon d;
	if (!d.start(binary, dynamic))
		die("the daemon did not start: " + binary);
	const pid_t pid = d.pid();
	const std::string kind = dynamic ? "dynamic, as tested" : "static twin";
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	const uint64_t idle = statusField(pid, "VmRSS");
	const uint64_t anon = statusField(pid, "RssAnon");
	const uint64_t file = statusField(pid, "RssFile");
	r.notes.push_back("Idle resident pages, " + kind + ": " + residentByFile(pid) + ".");
	r.rows.push_back({ "idle RSS, " + kind, kib(idle), "-", kib(idle), "<= 1024 KiB",
			   verdict(idle <= 1024 * KiB),
			   "anonymous " + kib(anon) + ", file-backed " + kib(file) +
				   (dynamic ? " (shared C library, loader and preload pages)"
					    : " (the program's own pages)") });

	tc::Client client = d.connect();
	client.setTimeout(std::chrono::seconds(20));
	if (dynamic)
		d.setWdr(client, false);
	d.driver().setRaw(readyFrame(8 * MiB));
	if (!client.file(tc::Raw, 8 * MiB))
		die("raw download failed: " + client.error());
	const uint64_t peak = statusField(pid, "VmHWM");
	/* The last byte can arrive before the daemon has freed the buffer. */
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	const uint64_t after = statusField(pid, "VmRSS");
	const uint64_t bound = 8 * MiB + 512 * KiB;
	r.rows.push_back({ "peak RSS over an 8 MiB frame, " + kind, kib(peak), "-", kib(peak),
			   "<= 8704 KiB", verdict(peak <= bound),
			   "8192 KiB reply buffer + " + kib(peak - 8 * MiB) + "; peak - idle = " +
				   kib(peak - idle) + "; " + kib(after) + " after the reply" });
}

} /* namespace */

void runResources(const Settings &s, Report &r)
{
	progress("memory and processor time");
	memory(s.binary, true, r);
	const std::string staticTwin = BENCH_STATIC_TWIN;
	if (staticTwin.empty())
		r.notes.push_back("No static twin in a sanitizer build: no static memory rows.");
	else
		memory(staticTwin, false, r);

	BoardDaemon d;
	if (!d.start(s.binary))
		die("the daemon did not start");
	tc::Client client = d.connect();
	client.setTimeout(std::chrono::seconds(20));
	d.setWdr(client, false);
	/* A frame that arrives one second after the order, in one piece. */
	sim::RawFrameSettings raw = readyFrame(1 * MiB);
	raw.pieceDelay = std::chrono::milliseconds(1000);
	d.driver().setRaw(raw);
	const double before = cpuSeconds(d.pid());
	const double wall = timeIt([&] {
		if (!client.file(tc::Raw, raw.frameSize))
			die("raw download failed: " + client.error());
	});
	const double cpu = cpuSeconds(d.pid()) - before;
	const long tick = 1000 / sysconf(_SC_CLK_TCK);
	r.rows.push_back({ "CPU while a frame takes 1 s", fixed(cpu, 2) + " s",
			   fixed(wall, 2) + " s wall", fixed(cpu / wall, 2) + " of a core", "-",
			   "-",
			   "the size poll: lseek + sched_yield with no pause (clock tick " +
				   std::to_string(tick) + " ms)" });
}

} /* namespace bench */
