/* SPDX-License-Identifier: MIT */
/*
 * CRC-32 against zlib over many lengths and start alignments, so that the
 * bytewise head, the word loop and the bytewise tail are each exercised
 * alone and together.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "iqtag/crc32.h"
#include "tests/support/tag_image.h"

namespace
{

uint32_t zlib_crc(const uint8_t *data, size_t size)
{
	return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
}

TEST(Crc32, KnownValues)
{
	const unsigned char check[] = "123456789";
	EXPECT_EQ(iq_crc32(check, 9), 0xCBF43926u);
	EXPECT_EQ(iq_crc32(check, 0), 0u);
	EXPECT_EQ(iq_crc32(nullptr, 0), 0u);
}

TEST(Crc32, MatchesZlibAtEveryAlignment)
{
	tag_image::Bytes data = tag_image::sensor_data(SSB_DATA_MAX + 8, 5);
	for (size_t align = 0; align < 8; align++) {
		for (size_t size = 0; size <= 300; size++)
			ASSERT_EQ(iq_crc32(&data[align], size), zlib_crc(&data[align], size))
				<< "align " << align << " size " << size;
		for (size_t size : { 4095, 4096, 65537, 204800, 208884 })
			ASSERT_EQ(iq_crc32(&data[align], size), zlib_crc(&data[align], size))
				<< "align " << align << " size " << size;
	}
}

} /* namespace */
