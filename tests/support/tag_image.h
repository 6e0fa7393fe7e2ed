/* SPDX-License-Identifier: MIT */
/*
 * Test generator of tag partition images and sensor-setting data.
 *
 * An image is described by its size, the three words the reader checks (head
 * magic, end magic at 0xFFFC, end magic at 0x13FFC; each may be left out)
 * and a list of byte runs placed at offsets; render() lays them out over 0xFF
 * (erased flash), cutting any run at the image end. The runs are usually blocks from make_block(),
 * whose header is computed with zlib, independently of the code under test.
 * Presets give the valid single- and two-sensor layouts; tests break them by
 * changing a field.
 */
#ifndef TESTS_SUPPORT_TAG_IMAGE_H
#define TESTS_SUPPORT_TAG_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "iqtag/iq_tag_layout.h"

namespace tag_image
{

using Bytes = std::vector<uint8_t>;

/*
 * size bytes of sensor-setting data in a pattern that differs from one seed
 * to another, from one position to the next, and that does not repeat with
 * a period of 256 or of a word, so that a shifted or partial copy shows.
 */
Bytes sensor_data(size_t size, uint8_t seed = 0);

/*
 * A whole block (208896 bytes): magic, length and zlib CRC-32 of data, the
 * data from offset 12, 0xFF behind. data must fit (at most 208884 bytes).
 */
Bytes make_block(const char *magic, const Bytes &data);

/* A whole block whose 12 header bytes are 0xFF, with data behind them. */
Bytes blank_header_block(const Bytes &data);

struct Run {
	uint32_t offset;
	Bytes bytes;
};

/* A word left out (nullopt) keeps what lies there: 0xFF or a run's bytes. */
struct Image {
	size_t size = IQTAG_HEAD_READ_SIZE;
	std::optional<uint32_t> head = IQTAG_HEAD_MAGIC;
	std::optional<uint32_t> endSingle; /* word at 0xFFFC */
	std::optional<uint32_t> endDual;   /* word at 0x13FFC, inside area 1 */
	std::vector<Run> runs;		   /* laid out before the three words */
};

/* Valid single-sensor layout: end magic at 0xFFFC, block in area 1. */
Image single_layout(const Bytes &block);

/* Valid two-sensor layout: end magic at 0x13FFC, blocks in areas 2 and 3. */
Image dual_layout(const Bytes &block0, const Bytes &block1);

/* The image's bytes; words and runs that do not fit are cut at the end. */
Bytes render(const Image &image);

/* Writes bytes to path, replacing the file; false on any failure. */
bool write_file(const std::string &path, const Bytes &bytes);

/* The file's whole content; empty when it cannot be read. */
Bytes read_file(const std::string &path);

} /* namespace tag_image */

#endif /* TESTS_SUPPORT_TAG_IMAGE_H */
