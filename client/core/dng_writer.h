/* SPDX-License-Identifier: MIT */
/*
 * Raw frames as DNG files, for raw converters and analysis tools: one
 * uncompressed CFA image of 16-bit samples with its Bayer pattern, black
 * and white levels and a free text (the capture's settings) as the
 * ImageDescription, written with libtiff.
 */
#ifndef CLIENT_CORE_DNG_WRITER_H
#define CLIENT_CORE_DNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace tc
{

struct DngImage {
	unsigned width = 0, height = 0, bits = 10;
	std::string bayer = "RGGB";
	uint16_t black[4] = {};			  /* by channel: r, gr, gb, b */
	std::string camera = "tuning-cli camera"; /* the UniqueCameraModel */
	std::string description;
};

/*
 * Writes frame (width x height 16-bit little-endian samples) to path; false
 * with error on a bad geometry or order, a short frame, or a failed write.
 */
bool writeDng(const std::string &path, const std::vector<uint8_t> &frame, const DngImage &image,
	      std::string &error);

} /* namespace tc */

#endif /* CLIENT_CORE_DNG_WRITER_H */
