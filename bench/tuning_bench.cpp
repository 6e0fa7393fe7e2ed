/* SPDX-License-Identifier: MIT */
/*
 * tuning_bench: the daemon's benchmarks, printed as one Markdown table.
 *
 *   tuning_bench [--binary PATH] [--repeats N] [--requests N] [--section NAME]
 *
 * Runs the deliverable (default: the host build's tuning_server) on
 * simulated boards and measures, each against a reference of the same run:
 * raw frame downloads, get and set round trips, memory, the processor time
 * of a frame wait, the stripped program sizes and the simulated ISP's render
 * times, the calibration loop of tuning-cli, the slanted-edge MTF
 * measurement, the sensor characterisation and tuning-cli characterise
 * (--section runs one of frames, params, resources, sizes, isp, calibration,
 * sharpness, sensor, characterise). The table
 * goes to stdout (scripts/bench.sh puts it into bench/RESULTS.md), progress
 * to stderr.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench.h"

namespace
{

[[noreturn]] void usage()
{
	std::fprintf(stderr,
		     "usage: tuning_bench [--binary PATH] [--repeats N] [--requests N] "
		     "[--section frames|params|resources|sizes|isp|calibration|sharpness|sensor|"
		     "characterise]\n");
	std::exit(2);
}

unsigned count(const char *text)
{
	char *end = nullptr;
	unsigned long v = std::strtoul(text, &end, 10);
	if (!*text || *end || v == 0 || v > 100000)
		usage();
	return unsigned(v);
}

void print(const bench::Report &report)
{
	std::printf("| figure | measured | reference | result | goal | verdict | limited by |\n");
	std::printf("|---|---|---|---|---|---|---|\n");
	for (auto &r : report.rows)
		std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(),
			    r.measured.c_str(), r.reference.c_str(), r.result.c_str(),
			    r.goal.c_str(), r.verdict.c_str(), r.limit.c_str());
	if (!report.notes.empty())
		std::printf("\n");
	for (auto &note : report.notes)
		std::printf("- %s\n", note.c_str());
}

} /* namespace */

int main(int argc, char **argv)
{
	bench::Settings s;
	s.binary = BENCH_DEFAULT_BINARY;
	s.sourceDir = BENCH_SOURCE_DIR;
	for (int i = 1; i < argc; i++) {
		if (i + 1 >= argc)
			usage();
		const char *value = argv[++i];
		if (!std::strcmp(argv[i - 1], "--binary"))
			s.binary = value;
		else if (!std::strcmp(argv[i - 1], "--repeats"))
			s.repeats = count(value);
		else if (!std::strcmp(argv[i - 1], "--requests"))
			s.requests = count(value);
		else if (!std::strcmp(argv[i - 1], "--section"))
			s.section = value;
		else
			usage();
	}

	static const struct {
		const char *name;
		void (*run)(const bench::Settings &, bench::Report &);
	} sections[] = { { "frames", bench::runFrames },
			 { "params", bench::runParams },
			 { "resources", bench::runResources },
			 { "sizes", bench::runSizes },
			 { "isp", bench::runIsp },
			 { "calibration", bench::runCalibration },
			 { "sharpness", bench::runSharpness },
			 { "sensor", bench::runSensor },
			 { "characterise", bench::runCharacterise } };
	bench::Report report;
	bool known = s.section.empty();
	for (auto &section : sections)
		if (s.section.empty() || s.section == section.name) {
			section.run(s, report);
			known = true;
		}
	if (!known)
		usage();
	print(report);
	return 0;
}
