/* SPDX-License-Identifier: MIT */
/*
 * Layout of the tag partition and of the sensor-setting block.
 *
 * The tag partition ("/dev/mtdblock1") starts with a head magic and holds one
 * of two overlapping layouts. The single-sensor layout has a 64 KiB head whose
 * last word is the end magic, then block area 1. The two-sensor layout has an
 * 80 KiB head ending in the end magic, then block areas 2 and 3 back to back.
 *
 *   0x00000  head magic 0xA108C309
 *   0x0FFFC  end magic 0x55AACC33 (single-sensor layout)
 *   0x10000  area 1: block of the only sensor
 *   0x13FFC  end magic 0x55AACC33 (two-sensor layout)
 *   0x14000  area 2: block of sensor 0
 *   0x47000  area 3: block of the other sensor
 *
 * A sensor-setting block is 0x33000 bytes: a 12-byte header (magic "SSET" or
 * "SSE1", data length, CRC-32 of the data) followed by the data. Every
 * multi-byte value is little-endian, whatever the host's order; the helpers
 * below assemble and store words byte by byte.
 *
 * The reader, the builder, the host tool and the test image generator all
 * take their numbers from here.
 */
#ifndef IQTAG_IQ_TAG_LAYOUT_H
#define IQTAG_IQ_TAG_LAYOUT_H

#include <stdint.h>

#define IQTAG_DEVICE_PATH "/dev/mtdblock1"
/* Copy of the last block data read from the partition, in the working directory. */
#define IQTAG_COPY_FILE "read_sensor_m71.bin"
/* Input of the block builder, in the working directory. */
#define IQTAG_UPDATE_FILE "update_sensor_m71.bin"

#define SSB_MAGIC_SINGLE "SSET" /* areas 1 and 2 */
#define SSB_MAGIC_SECOND "SSE1" /* area 3 */

enum : uint32_t {
	IQTAG_HEAD_MAGIC = 0xA108C309,
	IQTAG_END_MAGIC = 0x55AACC33,

	IQTAG_HEAD_MAGIC_OFFSET = 0,
	IQTAG_END_OFFSET_SINGLE = 0xFFFC,
	IQTAG_END_OFFSET_DUAL = 0x13FFC,

	IQTAG_AREA1_OFFSET = 0x10000,
	IQTAG_AREA2_OFFSET = 0x14000,
	IQTAG_AREA3_OFFSET = 0x47000,

	/* The reader fetches the head with one read of this size... */
	IQTAG_HEAD_READ_SIZE = 0x80000,
	/* ...and wants at least this much of it, the end of area 2. */
	IQTAG_MIN_SIZE = 0x48000,

	SSB_SIZE = 0x33000,
	SSB_MAGIC_OFFSET = 0,
	SSB_LENGTH_OFFSET = 4,
	SSB_CRC_OFFSET = 8,
	SSB_DATA_OFFSET = 12,
	SSB_DATA_MAX = SSB_SIZE - SSB_DATA_OFFSET,

	/* The reader always delivers this many data bytes of a block. */
	IQTAG_DELIVER_SIZE = 0x32000,
};

/* Area numbers: 1 the single-sensor layout, 2 and 3 the two-sensor layout. */
enum {
	IQTAG_AREA_SINGLE = 1,
	IQTAG_AREA_FIRST = 2,
	IQTAG_AREA_SECOND = 3,
};

/* A block area: its number and its offset in the partition. */
struct IqTagArea {
	int area;
	uint32_t offset;
};

/*
 * The area of a sensor's block. The top block's multiSensorMode 2 or 3 means
 * the two-sensor layout (area 2 for sensor 0, area 3 for any other); every
 * other value the single-sensor layout (area 1).
 */
inline IqTagArea iqtag_area_of(uint32_t multiSensorMode, uint32_t sensorId)
{
	if (multiSensorMode != 2 && multiSensorMode != 3)
		return { IQTAG_AREA_SINGLE, IQTAG_AREA1_OFFSET };
	if (sensorId == 0)
		return { IQTAG_AREA_FIRST, IQTAG_AREA2_OFFSET };
	return { IQTAG_AREA_SECOND, IQTAG_AREA3_OFFSET };
}

/* Where the reader looks for the end magic: area 1 at 0xFFFC, any other number at 0x13FFC. */
inline uint32_t iqtag_end_offset(int area)
{
	return area == IQTAG_AREA_SINGLE ? IQTAG_END_OFFSET_SINGLE : IQTAG_END_OFFSET_DUAL;
}

/* The block magic the builder writes for an area, or null to keep the caller's bytes. */
inline const char *ssb_magic(int area)
{
	switch (area) {
	case IQTAG_AREA_SINGLE:
	case IQTAG_AREA_FIRST:
		return SSB_MAGIC_SINGLE;
	case IQTAG_AREA_SECOND:
		return SSB_MAGIC_SECOND;
	default:
		return nullptr;
	}
}

inline uint32_t iqtag_load_le32(const unsigned char *p)
{
	return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
	       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void iqtag_store_le32(unsigned char *p, uint32_t value)
{
	p[0] = static_cast<unsigned char>(value);
	p[1] = static_cast<unsigned char>(value >> 8);
	p[2] = static_cast<unsigned char>(value >> 16);
	p[3] = static_cast<unsigned char>(value >> 24);
}

#endif /* IQTAG_IQ_TAG_LAYOUT_H */
