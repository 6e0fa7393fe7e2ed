/* SPDX-License-Identifier: MIT */
/*
 * iqtag-tool image --single BLOCK [--size N] -o IMAGE
 * iqtag-tool image --dual BLOCK0 BLOCK1 [--size N] -o IMAGE
 *
 * Lays sensor-setting blocks out in a tag partition image: 0xFF everywhere
 * (erased flash), the head magic, the end magic of the layout, and the blocks
 * in their areas (area 1 for --single; areas 2 and 3 for --dual). A block
 * file shorter than a block is padded with 0xFF. The image is 512 KiB unless
 * --size asks otherwise; it must hold the blocks and the head that the
 * daemon's reader requires.
 */
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "file_bytes.h"
#include "iqtag/iq_tag_layout.h"

namespace
{

struct Layout {
	const char *flag;
	uint32_t endOffset;
	std::vector<uint32_t> areaOffsets;
};

const Layout layouts[] = {
	{ "--single", IQTAG_END_OFFSET_SINGLE, { IQTAG_AREA1_OFFSET } },
	{ "--dual", IQTAG_END_OFFSET_DUAL, { IQTAG_AREA2_OFFSET, IQTAG_AREA3_OFFSET } },
};

} /* namespace */

int cmd_image(const Args &args)
{
	static const char line[] =
		"image --single BLOCK | --dual BLOCK0 BLOCK1 [--size N] -o IMAGE";

	std::optional<ParsedArgs> parsed =
		parse_args(args, { "-o", "--size" }, { "--single", "--dual" });
	if (!parsed || parsed->flag.size() != 1 || !parsed->value.count("-o"))
		return usage(line);

	const Layout &layout = parsed->flag.count("--single") ? layouts[0] : layouts[1];
	if (parsed->positional.size() != layout.areaOffsets.size())
		return usage(line);

	size_t needed = std::max<size_t>(IQTAG_MIN_SIZE, layout.areaOffsets.back() + SSB_SIZE);
	size_t size = IQTAG_HEAD_READ_SIZE;
	if (parsed->value.count("--size")) {
		std::optional<unsigned long> n = parse_number(parsed->value["--size"]);
		if (!n)
			return usage(line);
		size = *n;
	}
	if (size < needed) {
		fprintf(stderr, "iqtag-tool: an image of this layout needs at least %zu bytes\n",
			needed);
		return 1;
	}

	std::vector<unsigned char> image(size, 0xFF);
	iqtag_store_le32(&image[IQTAG_HEAD_MAGIC_OFFSET], IQTAG_HEAD_MAGIC);
	iqtag_store_le32(&image[layout.endOffset], IQTAG_END_MAGIC);

	for (size_t i = 0; i < layout.areaOffsets.size(); i++) {
		const std::string &path = parsed->positional[i];
		std::optional<std::vector<unsigned char>> block = read_file_bytes(path);
		if (!block)
			return 1;
		if (block->size() > SSB_SIZE) {
			fprintf(stderr, "iqtag-tool: %s is larger than a block (%u bytes)\n",
				path.c_str(), static_cast<unsigned>(SSB_SIZE));
			return 1;
		}
		std::copy(block->begin(), block->end(), image.begin() + layout.areaOffsets[i]);
	}

	return write_file_bytes(parsed->value["-o"], image) ? 0 : 1;
}
