/* SPDX-License-Identifier: MIT */
/*
 * Test generator of tag partition images: rendering of an image description
 * over erased flash, and blocks whose header comes from zlib's crc32().
 */
#include "tests/support/tag_image.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <fstream>
#include <iterator>

#include <zlib.h>

namespace tag_image
{

namespace
{

void put_le32(Bytes &bytes, size_t offset, uint32_t value)
{
	for (size_t i = 0; i < 4 && offset + i < bytes.size(); i++)
		bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_word(Bytes &bytes, size_t offset, const std::optional<uint32_t> &word)
{
	if (word)
		put_le32(bytes, offset, *word);
}

void place(Bytes &bytes, size_t offset, const Bytes &run)
{
	if (offset >= bytes.size())
		return;
	size_t n = std::min(run.size(), bytes.size() - offset);
	std::copy_n(run.begin(), n, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

} /* namespace */

Bytes sensor_data(size_t size, uint8_t seed)
{
	Bytes data(size);
	for (size_t i = 0; i < size; i++)
		data[i] = static_cast<uint8_t>(seed * 31u + i * 7u + (i >> 8) * 13u + (i >> 16));
	return data;
}

Bytes make_block(const char *magic, const Bytes &data)
{
	assert(data.size() <= SSB_DATA_MAX);
	Bytes block(SSB_SIZE, 0xFF);
	std::memcpy(&block[SSB_MAGIC_OFFSET], magic, 4);
	put_le32(block, SSB_LENGTH_OFFSET, static_cast<uint32_t>(data.size()));
	put_le32(block, SSB_CRC_OFFSET,
		 static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size()))));
	place(block, SSB_DATA_OFFSET, data);
	return block;
}

Bytes blank_header_block(const Bytes &data)
{
	Bytes block(SSB_SIZE, 0xFF);
	place(block, SSB_DATA_OFFSET, data);
	return block;
}

Image single_layout(const Bytes &block)
{
	Image image;
	image.endSingle = IQTAG_END_MAGIC;
	image.runs.push_back({ IQTAG_AREA1_OFFSET, block });
	return image;
}

Image dual_layout(const Bytes &block0, const Bytes &block1)
{
	Image image;
	image.endDual = IQTAG_END_MAGIC;
	image.runs.push_back({ IQTAG_AREA2_OFFSET, block0 });
	image.runs.push_back({ IQTAG_AREA3_OFFSET, block1 });
	return image;
}

Bytes render(const Image &image)
{
	Bytes bytes(image.size, 0xFF);
	for (const Run &run : image.runs)
		place(bytes, run.offset, run.bytes);
	put_word(bytes, IQTAG_HEAD_MAGIC_OFFSET, image.head);
	put_word(bytes, IQTAG_END_OFFSET_SINGLE, image.endSingle);
	put_word(bytes, IQTAG_END_OFFSET_DUAL, image.endDual);
	return bytes;
}

bool write_file(const std::string &path, const Bytes &bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char *>(bytes.data()),
		  static_cast<std::streamsize>(bytes.size()));
	return static_cast<bool>(out.flush());
}

Bytes read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} /* namespace tag_image */
