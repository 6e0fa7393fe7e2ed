/* SPDX-License-Identifier: MIT */
/*
 * request_fuzz_seeds DIR: writes the seed streams of request_stream.h into
 * DIR, one file each, as the fuzzer's starting corpus. The corpus is made at
 * test time from code, so the tree holds no binary inputs.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/fuzz/request_stream.h"

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: request_fuzz_seeds DIR\n");
		return 2;
	}
	std::filesystem::path dir = argv[1];
	std::error_code ec;
	std::filesystem::create_directories(dir, ec);
	auto seeds = rs::seedStreams();
	for (size_t i = 0; i < seeds.size(); i++) {
		std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary);
		out.write(reinterpret_cast<const char *>(seeds[i].data()),
			  std::streamsize(seeds[i].size()));
		if (!out) {
			fprintf(stderr, "cannot write into %s\n", argv[1]);
			return 1;
		}
	}
	printf("%zu seeds in %s\n", seeds.size(), argv[1]);
	return 0;
}
