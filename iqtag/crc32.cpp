/* SPDX-License-Identifier: MIT */
/*
 * CRC-32, table driven, a 32-bit word at a time.
 *
 * The 256-entry table is the standard one of the reflected polynomial
 * 0xEDB88320, computed by the compiler and kept in read-only data. The walk
 * goes byte by byte up to the first 4-byte aligned address, then takes one
 * little-endian word per step (four table steps per word), then the last
 * bytes. The word is assembled from its bytes, so the result equals the
 * bytewise CRC on hosts of either byte order; on a little-endian host the
 * compiler turns the assembly into one aligned load.
 */
#include "iqtag/crc32.h"

#include "iqtag/iq_tag_layout.h"

namespace
{

struct CrcTable {
	uint32_t value[256];

	constexpr CrcTable() : value()
	{
		for (uint32_t i = 0; i < 256; i++) {
			uint32_t c = i;
			for (int bit = 0; bit < 8; bit++)
				c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
			value[i] = c;
		}
	}
};

constexpr CrcTable table;

static_assert(table.value[1] == 0x77073096u && table.value[255] == 0x2D02EF8Du,
	      "standard CRC-32 table");

inline uint32_t step(uint32_t crc)
{
	return table.value[crc & 0xFF] ^ (crc >> 8);
}

inline uint32_t step_byte(uint32_t crc, unsigned char byte)
{
	return step(crc ^ byte);
}

} /* namespace */

uint32_t iq_crc32(const unsigned char *data, size_t size)
{
	uint32_t crc = 0xFFFFFFFFu;

	while (size && (reinterpret_cast<uintptr_t>(data) & 3)) {
		crc = step_byte(crc, *data++);
		size--;
	}

	for (; size >= 4; size -= 4, data += 4) {
		crc ^= iqtag_load_le32(data);
		crc = step(step(step(step(crc))));
	}

	while (size--)
		crc = step_byte(crc, *data++);

	return ~crc;
}
