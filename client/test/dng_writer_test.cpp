// SPDX-License-Identifier: MIT
/*
 * The DNG writer, read back by an independent reader: a TIFF parser of the
 * Python standard library (tests/support/read_dng.py) that knows nothing of
 * libtiff. For each Bayer order the CFA pattern, the black level of each
 * cell position, the white level, the size, the DNG version and the
 * description must read back, and the samples must equal the frame's.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/core/dng_capture.h"
#include "client/core/dng_writer.h"

namespace
{

using Bytes = std::vector<uint8_t>;

/* What the reader says of dng (and of its samples against raw). */
std::string readBack(const std::string &dng, const std::string &raw)
{
	std::string command = "python3 " TC_READ_DNG " " + dng + " " + raw + " 2>&1";
	std::string out;
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return "cannot run the reader";
	char chunk[512];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
		out.append(chunk, n);
	pclose(pipe);
	return out;
}

class Dng : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char dir[] = "/tmp/dng_test.XXXXXX";
		ASSERT_TRUE(mkdtemp(dir));
		dir_ = dir;
	}
	void TearDown() override
	{
		for (const char *f : { "/f.dng", "/f.raw" })
			unlink((dir_ + f).c_str());
		rmdir(dir_.c_str());
	}
	std::string dir_;
};

TEST_F(Dng, ReadsBackWithPatternLevelsSizeAndSamples)
{
	/* Bayer order, and the TIFF colour codes (0 red, 1 green, 2 blue) of its cell. */
	const struct {
		const char *bayer;
		const char *cfa;
		const char *black; /* by cell position, from the channels' 10 20 30 40 */
	} cases[] = {
		{ "RGGB", "0 1 1 2", "10 20 30 40" },
		{ "BGGR", "2 1 1 0", "40 30 20 10" },
		{ "GRBG", "1 0 2 1", "20 10 40 30" },
		{ "GBRG", "1 2 0 1", "30 40 10 20" },
	};
	const unsigned w = 6, h = 4;
	Bytes frame;
	for (unsigned i = 0; i < w * h; i++) {
		const unsigned v = (i * 97 + 3) % 4096; /* 12 bits */
		frame.push_back(uint8_t(v));
		frame.push_back(uint8_t(v >> 8));
	}
	const std::string dng = dir_ + "/f.dng", raw = dir_ + "/f.raw";
	std::ofstream(raw, std::ios::binary)
		.write(reinterpret_cast<const char *>(frame.data()), std::streamsize(frame.size()));
	for (const auto &c : cases) {
		SCOPED_TRACE(c.bayer);
		tc::DngImage image{
			w, h, 12, c.bayer, { 10, 20, 30, 40 }, "test camera", "line one\nline two"
		};
		std::string error;
		ASSERT_TRUE(tc::writeDng(dng, frame, image, error)) << error;
		const std::string said = readBack(dng, raw);
		for (const std::string &line : std::vector<std::string>{
			     "size 6 4", "bits 16", "photometric 32803", "cfa_dim 2 2",
			     std::string("cfa ") + c.cfa, "black_dim 2 2",
			     std::string("black ") + c.black, "white 4095", "dng_version 1 4 0 0",
			     "camera test camera", "description line one|line two",
			     "samples equal" })
			EXPECT_NE(said.find(line + "\n"), std::string::npos) << line << " in:\n"
									     << said;
	}
}

TEST_F(Dng, RefusesWhatItCannotWrite)
{
	std::string error;
	tc::DngImage image{ 4, 2, 10, "RGGB", {}, "", "" };
	EXPECT_FALSE(tc::writeDng(dir_ + "/f.dng", Bytes(15), image, error));
	image.bayer = "RGBG";
	EXPECT_FALSE(tc::writeDng(dir_ + "/f.dng", Bytes(16), image, error));
	image.bayer = "RGGB";
	EXPECT_FALSE(tc::writeDng(dir_ + "/none/f.dng", Bytes(16), image, error));
	EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST(DngBlack, OneLevelOrOneForEachChannel)
{
	uint16_t black[4];
	std::string error;
	ASSERT_TRUE(tc::parseBlack(std::nullopt, 10, black, error));
	EXPECT_EQ(black[0] + black[1] + black[2] + black[3], 0);
	ASSERT_TRUE(tc::parseBlack(std::string("64"), 10, black, error)) << error;
	EXPECT_EQ(black[3], 64);
	ASSERT_TRUE(tc::parseBlack(std::string("1,2,3,1023"), 10, black, error)) << error;
	EXPECT_EQ(black[1] * 1000 + black[3], 3023);
	for (const char *bad : { "", "1,2", "1,2,3,4,5", "1024", "-1", "1,2,3,x", "64 " })
		EXPECT_FALSE(tc::parseBlack(std::string(bad), 10, black, error)) << bad;
}

} /* namespace */
