/* SPDX-License-Identifier: MIT */
/*
 * Driver of the request fuzz target where libFuzzer is not used (a GCC build,
 * with or without sanitizers).
 *
 *   request_fuzz_replay             the seed streams, then a bounded number
 *                                   of random and mutated ones (fixed seed)
 *   request_fuzz_replay FILE...     each file as one input (a crash that the
 *                                   libFuzzer build found, for instance)
 *
 * It prints the number of inputs run; a fault aborts inside the target.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/request_stream.h"

namespace
{

void run(const rs::Bytes &input)
{
	LLVMFuzzerTestOneInput(input.data(), input.size());
}

} /* namespace */

int main(int argc, char **argv)
{
	LLVMFuzzerInitialize(&argc, &argv);
	unsigned long inputs = 0;
	if (argc > 1) {
		for (int i = 1; i < argc; i++) {
			std::ifstream in(argv[i], std::ios::binary);
			if (!in) {
				fprintf(stderr, "cannot read %s\n", argv[i]);
				return 1;
			}
			run(rs::Bytes(std::istreambuf_iterator<char>(in), {}));
			inputs++;
		}
	} else {
		const char *count = getenv("TS_FUZZ_RUNS");
		const unsigned long runs = count ? strtoul(count, nullptr, 10) : 20000;
		std::vector<rs::Bytes> pool = rs::seedStreams();
		for (const rs::Bytes &seed : pool)
			run(seed);
		inputs = pool.size();
		std::mt19937 rng(20220424);
		for (unsigned long i = 0; i < runs; i++, inputs++) {
			rs::Bytes input = i % 2 ? rs::randomStream(rng)
						: rs::mutate(pool[rng() % pool.size()], rng);
			run(input);
			if (i % 64 == 0)
				pool.push_back(std::move(input));
		}
	}
	fprintf(stderr, "request_fuzz_replay: %lu inputs, no fault\n", inputs);
	return 0;
}
