/* SPDX-License-Identifier: MIT */
/* Measuring and formatting helpers of the benchmarks (see bench.h). */
#include <algorithm>
#include <cstdio>

#include "bench/bench.h"

namespace bench
{

double timeIt(const std::function<void()> &fn)
{
	auto start = Clock::now();
	fn();
	return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string fixed(double v, int decimals)
{
	char text[64];
	std::snprintf(text, sizeof(text), "%.*f", decimals, v);
	return text;
}

std::string ms(double seconds)
{
	return fixed(seconds * 1e3, 2) + " ms";
}

std::string us(double seconds)
{
	return fixed(seconds * 1e6, 1) + " us";
}

std::string kib(uint64_t bytes)
{
	return std::to_string((bytes + 512) / 1024) + " KiB";
}

std::string verdict(bool met)
{
	return met ? "met" : "MISSED";
}

void progress(const std::string &text)
{
	std::fprintf(stderr, "tuning_bench: %s\n", text.c_str());
}

} /* namespace bench */
