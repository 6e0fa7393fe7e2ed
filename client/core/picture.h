/* SPDX-License-Identifier: MIT */
/*
 * Turning downloaded frames into pictures a person can look at: raw Bayer
 * frames (16-bit little-endian samples of a given bit depth) and NV12 frames
 * become 8-bit RGB, written as PNG with libpng.
 */
#ifndef CLIENT_CORE_PICTURE_H
#define CLIENT_CORE_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace tc
{

/*
 * For each site of the 2x2 Bayer cell (row-major) of an order ("RGGB",
 * "BGGR", "GRBG", "GBRG"), its channel: 0 r, 1 gr, 2 gb, 3 b. false for
 * another order.
 */
bool bayerChannels(const std::string &bayer, unsigned channel[4]);

struct Rgb {
	unsigned width = 0;
	unsigned height = 0;
	std::vector<uint8_t> pixels; /* width * height * 3 */
};

/* bayer is one of "RGGB", "BGGR", "GRBG", "GBRG"; empty on a bad size or order. */
Rgb rawToRgb(const std::vector<uint8_t> &frame, unsigned width, unsigned height, unsigned bits,
	     const std::string &bayer, std::string &error);

Rgb nv12ToRgb(const std::vector<uint8_t> &frame, unsigned width, unsigned height,
	      std::string &error);

bool writePng(const std::string &path, const Rgb &image, std::string &error);

} /* namespace tc */

#endif /* CLIENT_CORE_PICTURE_H */
