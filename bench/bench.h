/* SPDX-License-Identifier: MIT */
/*
 * Shared pieces of the benchmarks: the rows of the results table, the
 * sections that fill it, and small measuring helpers.
 *
 * Every figure is a ratio against a reference measured in the same run on the
 * same machine, so that the drift of a shared machine cancels out: a section
 * measures the daemon and its reference in alternation, several times, and
 * reports medians. Absolute times are printed beside the ratio for reading,
 * not for comparing across machines.
 */
#ifndef BENCH_BENCH_H
#define BENCH_BENCH_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench
{

struct Row {
	std::string figure;
	std::string measured;
	std::string reference;
	std::string result; /* the ratio, or the figure itself where there is no reference */
	std::string goal;
	std::string verdict; /* "met", "MISSED" or "-" */
	std::string limit;   /* what bounds the figure */
};

struct Report {
	std::vector<Row> rows;
	std::vector<std::string> notes; /* breakdowns, printed under the table */
};

struct Settings {
	std::string binary;	 /* the deliverable under test (host build) */
	std::string sourceDir;	 /* holds build/target/ when the mipsel programs are built */
	unsigned repeats = 21;	 /* samples of each timed figure */
	unsigned requests = 500; /* get or set requests in one sample */
	std::string section;	 /* run only this one (frames, ..., sharpness, sensor) */
};

/* The sections, in the order of the table. Each adds rows and notes. */
void runFrames(const Settings &s, Report &r);
void runParams(const Settings &s, Report &r);
void runResources(const Settings &s, Report &r);
void runSizes(const Settings &s, Report &r);
void runIsp(const Settings &s, Report &r);
void runCalibration(const Settings &s, Report &r);
void runSharpness(const Settings &s, Report &r);
void runSensor(const Settings &s, Report &r);
void runCharacterise(const Settings &s, Report &r);

using Clock = std::chrono::steady_clock;

/* Seconds that fn takes. */
double timeIt(const std::function<void()> &fn);
double median(std::vector<double> v);

std::string fixed(double v, int decimals);
std::string ms(double seconds);	 /* "12.34 ms" */
std::string us(double seconds);	 /* "45.6 us" */
std::string kib(uint64_t bytes); /* "1234 KiB" */
std::string verdict(bool met);

/* Progress on stderr, so that stdout holds the table alone. */
void progress(const std::string &text);

} /* namespace bench */

#endif /* BENCH_BENCH_H */
