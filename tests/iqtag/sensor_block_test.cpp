/* SPDX-License-Identifier: MIT */
/*
 * Builder of sensor-setting blocks, on "update_sensor_m71.bin" files written
 * per test in a private working directory.
 *
 * The block buffer is exactly 208896 bytes and starts out in a pattern of its
 * own, so that the test sees which bytes the builder wrote: the header (on
 * success only) and the N data bytes, nothing behind them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include "common/unique_fd.h"
#include "iqtag/sensor_block.h"
#include "tests/iqtag/work_dir.h"

namespace
{

using tag_image::Bytes;

/* The block's content before the call: not 0xFF, not the data pattern. */
Bytes initial_block()
{
	Bytes block(SSB_SIZE);
	for (size_t i = 0; i < block.size(); i++)
		block[i] = static_cast<uint8_t>(0x5C ^ (i * 3));
	return block;
}

uint32_t le32(const Bytes &block, size_t offset)
{
	return iqtag_load_le32(&block[offset]);
}

class BuilderTest : public WorkDirTest
{
protected:
	int build(Bytes &block, int area)
	{
		int rc = 0;
		out_ = capture_stdout([&] { rc = init_sensor_setting_buf(block.data(), area); });
		return rc;
	}

	std::string out_;
};

TEST_F(BuilderTest, StoresLengthCrcAndDataOfEverySize)
{
	for (size_t size : { 1, 2, 3, 4, 5, 1000, 204800, 208883, 208884 }) {
		SCOPED_TRACE(size);
		Bytes data = tag_image::sensor_data(size, static_cast<uint8_t>(size));
		ASSERT_TRUE(tag_image::write_file(IQTAG_UPDATE_FILE, data));
		uint32_t crc =
			static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(size)));

		Bytes block = initial_block();
		Bytes before = block;
		EXPECT_GE(build(block, 1), 0);
		EXPECT_EQ(out_, "update iq buf_len = " + std::to_string(size) +
					" info->len=" + std::to_string(size) +
					"\nupdate iq crc  = " + std::to_string(crc) + "\n");
		EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "SSET");
		EXPECT_EQ(le32(block, SSB_LENGTH_OFFSET), size);
		EXPECT_EQ(le32(block, SSB_CRC_OFFSET), crc);
		EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin() + SSB_DATA_OFFSET));
		EXPECT_TRUE(std::equal(block.begin() + SSB_DATA_OFFSET + size, block.end(),
				       before.begin() + SSB_DATA_OFFSET + size));
	}
}

TEST_F(BuilderTest, MagicByArea)
{
	ASSERT_TRUE(tag_image::write_file(IQTAG_UPDATE_FILE, tag_image::sensor_data(64)));
	const Bytes initial = initial_block();
	const std::string kept(initial.begin(), initial.begin() + 4);

	struct Case {
		int area;
		std::string magic;
	} cases[] = {
		{ 1, "SSET" }, { 2, "SSET" }, { 3, "SSE1" }, { 0, kept }, { 4, kept }, { -1, kept },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.area);
		Bytes block = initial;
		EXPECT_GE(build(block, c.area), 0);
		EXPECT_EQ(std::string(block.begin(), block.begin() + 4), c.magic);
		EXPECT_EQ(le32(block, SSB_LENGTH_OFFSET), 64u);
	}
}

TEST_F(BuilderTest, RejectsBadInputsWithoutTouchingTheBlock)
{
	struct Case {
		const char *name;
		long size; /* bytes of the input file; -1: no file */
		const char *out;
	} cases[] = {
		{ "no file", -1, "open update_sensor_m71.bin failed: No such file or directory\n" },
		{ "empty file", 0, "length of update_sensor_m71.bin is 0\n" },
		{ "one byte too many", 208885, "length 208885 is too large, 208884 limit\n" },
		{ "far too large", 1 << 20, "length 1048576 is too large, 208884 limit\n" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::remove(IQTAG_UPDATE_FILE);
		if (c.size >= 0) {
			ASSERT_TRUE(tag_image::write_file(
				IQTAG_UPDATE_FILE,
				tag_image::sensor_data(static_cast<size_t>(c.size))));
		}
		Bytes block = initial_block();
		EXPECT_EQ(build(block, 1), -1);
		EXPECT_EQ(out_, c.out);
		EXPECT_TRUE(block == initial_block());
	}
}

/* A FIFO opens (a writer is held open here) but cannot be sought. */
TEST_F(BuilderTest, InputThatCannotBeSought)
{
	ASSERT_EQ(mkfifo(IQTAG_UPDATE_FILE, 0600), 0);
	UniqueFd writer(open(IQTAG_UPDATE_FILE, O_RDWR));
	ASSERT_TRUE(writer.isValid());

	Bytes block = initial_block();
	EXPECT_EQ(build(block, 1), -1);
	EXPECT_EQ(out_, "lseek update_sensor_m71.bin failed: Illegal seek\n");
	EXPECT_TRUE(block == initial_block());
}

} /* namespace */
