/* SPDX-License-Identifier: MIT */
/*
 * iqtag-tool inspect IMAGE
 *
 * Shows what the daemon's reader checks in a tag partition image (its size,
 * the head magic, which layout's end magic is there) and, for each block
 * area of the layout found, the block header as the builder writes it:
 * magic, length, and whether the CRC matches the data. Exits 0 when the
 * reader would accept the image for at least one layout and every block of
 * it is whole (its length fits and its CRC matches the data), 1 otherwise.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "file_bytes.h"
#include "iqtag/crc32.h"
#include "iqtag/iq_tag_layout.h"

namespace
{

/* The areas, each with the layout whose end magic the reader checks for it. */
struct Area {
	int number;
	uint32_t offset;
	bool single; /* of the single-sensor layout (end magic at 0xFFFC) */
	const char *holds;
	const char *magic; /* what the builder writes there */
};

const Area areas[] = {
	{ IQTAG_AREA_SINGLE, IQTAG_AREA1_OFFSET, true, "the only sensor", SSB_MAGIC_SINGLE },
	{ IQTAG_AREA_FIRST, IQTAG_AREA2_OFFSET, false, "sensor 0", SSB_MAGIC_SINGLE },
	{ IQTAG_AREA_SECOND, IQTAG_AREA3_OFFSET, false, "sensors 1 and 2", SSB_MAGIC_SECOND },
};

/* The magic as text when it is four printable characters, else as hex bytes. */
std::string magic_text(const unsigned char *magic)
{
	char text[16];
	bool printable = true;
	for (int i = 0; i < 4; i++)
		printable = printable && isprint(magic[i]);
	if (printable)
		snprintf(text, sizeof(text), "\"%c%c%c%c\"", magic[0], magic[1], magic[2],
			 magic[3]);
	else
		snprintf(text, sizeof(text), "%02x %02x %02x %02x", magic[0], magic[1], magic[2],
			 magic[3]);
	return text;
}

/*
 * One area's block header, judged as the builder makes it (the reader takes
 * it as it is); false when the block is not whole: it runs past the image,
 * its length is too large or its CRC does not match.
 */
bool show_area(const std::vector<unsigned char> &image, const Area &area)
{
	printf("area %d at 0x%x (%s layout, %s): ", area.number, static_cast<unsigned>(area.offset),
	       area.single ? "single-sensor" : "two-sensor", area.holds);
	if (image.size() < area.offset + SSB_SIZE) {
		printf("runs past the image end\n");
		return false;
	}

	const unsigned char *block = &image[area.offset];
	uint32_t length = iqtag_load_le32(block + SSB_LENGTH_OFFSET);
	uint32_t crc = iqtag_load_le32(block + SSB_CRC_OFFSET);
	bool magicOk = memcmp(block + SSB_MAGIC_OFFSET, area.magic, 4) == 0;
	printf("magic %s%s, length %u, crc 0x%08x ", magic_text(block + SSB_MAGIC_OFFSET).c_str(),
	       magicOk ? "" : (std::string(" (the builder writes \"") + area.magic + "\")").c_str(),
	       static_cast<unsigned>(length), static_cast<unsigned>(crc));
	if (length > SSB_DATA_MAX) {
		printf("length too large (at most %u)\n", static_cast<unsigned>(SSB_DATA_MAX));
		return false;
	}
	uint32_t actual = iq_crc32(block + SSB_DATA_OFFSET, length);
	if (actual == crc) {
		printf("matches\n");
		return true;
	}
	printf("does not match (data 0x%08x)\n", static_cast<unsigned>(actual));
	return false;
}

} /* namespace */

int cmd_inspect(const Args &args)
{
	std::optional<ParsedArgs> parsed = parse_args(args, {}, {});
	if (!parsed || parsed->positional.size() != 1)
		return usage("inspect IMAGE");

	std::optional<std::vector<unsigned char>> image = read_file_bytes(parsed->positional[0]);
	if (!image)
		return 1;

	bool sized = image->size() >= IQTAG_MIN_SIZE;
	printf("size %zu bytes: %s\n", image->size(),
	       sized ? "ok" : "bad, the reader needs 294912");
	if (image->size() < IQTAG_END_OFFSET_DUAL + 4)
		return 1;

	uint32_t head = iqtag_load_le32(&(*image)[IQTAG_HEAD_MAGIC_OFFSET]);
	bool headOk = head == IQTAG_HEAD_MAGIC;
	printf("head magic 0x%08x: %s\n", static_cast<unsigned>(head), headOk ? "ok" : "bad");

	/*
	 * The layouts overlap (area 1 covers 0x13FFC), so each area is judged by
	 * its own layout's end magic only, and only the layouts found are shown.
	 */
	const bool single = iqtag_load_le32(&(*image)[IQTAG_END_OFFSET_SINGLE]) == IQTAG_END_MAGIC;
	const bool dual = iqtag_load_le32(&(*image)[IQTAG_END_OFFSET_DUAL]) == IQTAG_END_MAGIC;
	if (single && dual)
		printf("layout: both end magics 0x%08x are there (0x%x and 0x%x): area 1 as the "
		       "single-sensor layout, areas 2 and 3 as the two-sensor layout\n",
		       static_cast<unsigned>(IQTAG_END_MAGIC),
		       static_cast<unsigned>(IQTAG_END_OFFSET_SINGLE),
		       static_cast<unsigned>(IQTAG_END_OFFSET_DUAL));
	else if (single)
		printf("layout: single-sensor (end magic 0x%08x at 0x%x); areas 2 and 3 are not "
		       "used\n",
		       static_cast<unsigned>(IQTAG_END_MAGIC),
		       static_cast<unsigned>(IQTAG_END_OFFSET_SINGLE));
	else if (dual)
		printf("layout: two-sensor (end magic 0x%08x at 0x%x); area 1 is not used\n",
		       static_cast<unsigned>(IQTAG_END_MAGIC),
		       static_cast<unsigned>(IQTAG_END_OFFSET_DUAL));
	else
		printf("layout: none: no end magic 0x%08x at 0x%x (single-sensor) or 0x%x "
		       "(two-sensor); the reader refuses every area\n",
		       static_cast<unsigned>(IQTAG_END_MAGIC),
		       static_cast<unsigned>(IQTAG_END_OFFSET_SINGLE),
		       static_cast<unsigned>(IQTAG_END_OFFSET_DUAL));

	bool whole = true;
	for (const Area &area : areas)
		if ((area.single && single) || (!area.single && dual))
			whole = show_area(*image, area) && whole;

	return sized && headOk && (single || dual) && whole ? 0 : 1;
}
