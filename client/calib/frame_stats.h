/* SPDX-License-Identifier: MIT */
/*
 * Statistics of downloaded frames, for measuring: per Bayer channel of a raw
 * frame (r, gr, gb, b), and of an NV12 frame per plane (Y, U, V) and per
 * colour after the BT.601 studio-range conversion picture.cpp uses (R, G,
 * B). Each channel gets its mean, standard deviation (of the population),
 * minimum, maximum, the share of its samples at 0 and at full scale, and a
 * histogram of equal bins over 0 .. full scale.
 *
 * A region (x, y, w, h) is in pixels of the full frame. For raw, each site
 * of the region counts in its own colour's channel; for NV12, Y, R, G and B
 * take the region's pixels and U and V the chroma samples those pixels use.
 */
#ifndef CLIENT_CALIB_FRAME_STATS_H
#define CLIENT_CALIB_FRAME_STATS_H

#include <cstdint>
#include <string>
#include <vector>

#include "client/core/picture.h" /* bayerChannels() */

namespace tc
{

struct Region {
	unsigned x = 0, y = 0, width = 0, height = 0; /* width 0: the whole frame */
};

/* "x,y,w,h"; false with error when it is not four numbers with w, h > 0. */
bool parseRegion(const std::string &text, Region &region, std::string &error);

struct ChannelStats {
	std::string name;
	unsigned fullScale = 0;
	uint64_t count = 0;
	double mean = 0, stddev = 0;
	unsigned min = 0, max = 0;
	uint64_t atZero = 0, atFull = 0; /* samples at 0, and at full scale or above */
	std::vector<uint64_t> histogram; /* bin i: values i * (fullScale + 1) / bins .. */

	double zeroShare() const { return count ? double(atZero) / double(count) : 0; }
	double fullShare() const { return count ? double(atFull) / double(count) : 0; }
};

/*
 * The four channels of a raw frame (16-bit little-endian samples of bits
 * bits, Bayer order "RGGB", "BGGR", "GRBG" or "GBRG"), in the order r, gr,
 * gb, b; bins 0 for no histogram. Empty with error on a bad geometry, order
 * or region, or a frame shorter than width x height samples.
 */
std::vector<ChannelStats> rawStats(const std::vector<uint8_t> &frame, unsigned width,
				   unsigned height, unsigned bits, const std::string &bayer,
				   const Region &region, unsigned bins, std::string &error);

/* Y, U, V, R, G, B of an NV12 frame; full scale 255. Empty with error as above. */
std::vector<ChannelStats> nv12Stats(const std::vector<uint8_t> &frame, unsigned width,
				    unsigned height, const Region &region, unsigned bins,
				    std::string &error);

/* One row a channel under a header line; the histogram, if any, below: a column a channel. */
std::string statsTable(const std::vector<ChannelStats> &channels);
/* A JSON array of one object a channel. */
std::string statsJson(const std::vector<ChannelStats> &channels);

} /* namespace tc */

#endif /* CLIENT_CALIB_FRAME_STATS_H */
