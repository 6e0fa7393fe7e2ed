/*
 * iqtag-tool inspect IMAGE
 *
 * Shows what the daemon's reader checks in a tag partition image (its size,
 * the head magic, the end magic at both positions) and, for each of the
 * three block areas, the block header as the builder writes it: magic,
 * length, and whether the CRC matches the data. Exits 0 when the reader
 * would accept the image for at least one layout, 1 otherwise.
 */
#include <cctype>
#include <cstdio>

#include "commands.h"
#include "file_bytes.h"
#include "iqtag/crc32.h"
#include "iqtag/iq_tag_layout.h"

namespace
{

struct EndMark {
	uint32_t offset;
	const char *layout;
};

const EndMark endMarks[] = {
	{ IQTAG_END_OFFSET_SINGLE, "single-sensor layout" },
	{ IQTAG_END_OFFSET_DUAL, "two-sensor layout" },
};

struct Area {
	int number;
	uint32_t offset;
};

const Area areas[] = {
	{ IQTAG_AREA_SINGLE, IQTAG_AREA1_OFFSET },
	{ IQTAG_AREA_FIRST, IQTAG_AREA2_OFFSET },
	{ IQTAG_AREA_SECOND, IQTAG_AREA3_OFFSET },
};

const char *verdict(bool ok)
{
	return ok ? "ok" : "bad";
}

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

void show_area(const std::vector<unsigned char> &image, const Area &area)
{
	printf("area %d at 0x%x: ", area.number, static_cast<unsigned>(area.offset));
	if (image.size() < area.offset + SSB_SIZE) {
		printf("runs past the image end\n");
		return;
	}

	const unsigned char *block = &image[area.offset];
	uint32_t length = iqtag_load_le32(block + SSB_LENGTH_OFFSET);
	uint32_t crc = iqtag_load_le32(block + SSB_CRC_OFFSET);
	printf("magic %s, length %u, crc 0x%08x ", magic_text(block + SSB_MAGIC_OFFSET).c_str(),
	       static_cast<unsigned>(length), static_cast<unsigned>(crc));
	if (length > SSB_DATA_MAX) {
		printf("length too large\n");
		return;
	}
	uint32_t actual = iq_crc32(block + SSB_DATA_OFFSET, length);
	if (actual == crc)
		printf("matches\n");
	else
		printf("does not match (data 0x%08x)\n", static_cast<unsigned>(actual));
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
	printf("head magic 0x%08x: %s\n", static_cast<unsigned>(head), verdict(headOk));

	bool anyEnd = false;
	for (const EndMark &mark : endMarks) {
		uint32_t end = iqtag_load_le32(&(*image)[mark.offset]);
		bool ok = end == IQTAG_END_MAGIC;
		anyEnd = anyEnd || ok;
		printf("end magic at 0x%x (%s) 0x%08x: %s\n", static_cast<unsigned>(mark.offset),
		       mark.layout, static_cast<unsigned>(end), verdict(ok));
	}

	for (const Area &area : areas)
		show_area(*image, area);

	return sized && headOk && anyEnd ? 0 : 1;
}
