/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's "stats" command, apart from its connection: the statistics
 * of the frames in a saved file or a fresh download, printed as a table (or
 * JSON). A reply or file of several whole frames (a raw download with WDR
 * on holds two) is reported frame by frame.
 */
#ifndef CLIENT_CALIB_STATS_H
#define CLIENT_CALIB_STATS_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "client/core/board_profile.h"

namespace tc
{

struct StatsRequest {
	bool raw = true; /* else NV12 */
	unsigned width = 0, height = 0, bits = 10;
	std::string bayer = "RGGB";
	std::optional<std::string> region;    /* --roi x,y,w,h */
	std::optional<std::string> histogram; /* --histogram BINS */
	bool json = false;
};

/* The request's --roi and --histogram texts are good; false with error when not. */
bool checkStats(const StatsRequest &request, std::string &error);

/* Prints the statistics to out; false with error (a usage fault) when it cannot. */
bool printStats(const std::vector<uint8_t> &bytes, const StatsRequest &request, FILE *out,
		std::string &error);

/*
 * The blc level values of a dark raw frame (its first, with WDR on): each
 * channel's mean, rounded, in the order r, gr, gb, b. false with error.
 */
bool blackLevels(const std::vector<uint8_t> &frame, const StatsRequest &geometry, double levels[4],
		 std::string &error);

} /* namespace tc */

#endif /* CLIENT_CALIB_STATS_H */
