/* SPDX-License-Identifier: MIT */
/*
 * iqtag-tool, run as a program: what it builds and assembles must equal what
 * the generator makes independently (zlib CRC), and the daemon's reader must
 * accept its images.
 */
#include <sys/wait.h>

#include "iqtag/iq_tag.h"
#include "tests/iqtag/work_dir.h"

namespace
{

using tag_image::Bytes;

struct ToolRun {
	int status;
	std::string out;
};

class ToolTest : public WorkDirTest
{
protected:
	static ToolRun run(const std::string &args)
	{
		std::string command = std::string(IQTAG_TOOL) + " " + args + " >out.txt 2>err.txt";
		int status = std::system(command.c_str());
		Bytes out = tag_image::read_file("out.txt");
		return { WIFEXITED(status) ? WEXITSTATUS(status) : -1,
			 std::string(out.begin(), out.end()) };
	}

	static std::string text(const Bytes &bytes)
	{
		return std::string(bytes.begin(), bytes.end());
	}
};

TEST_F(ToolTest, BuildsBlocksAndImagesTheReaderAccepts)
{
	Bytes data0 = tag_image::sensor_data(5000, 1);
	Bytes data1 = tag_image::sensor_data(SSB_DATA_MAX, 2);
	ASSERT_TRUE(tag_image::write_file("s0.bin", data0));
	ASSERT_TRUE(tag_image::write_file("s1.bin", data1));

	ToolRun built = run("build s0.bin 2 -o b0.blk");
	EXPECT_EQ(built.status, 0);
	EXPECT_NE(built.out.find("update iq buf_len = 5000 info->len=5000\n"), std::string::npos);
	EXPECT_EQ(run("build s1.bin 3 -o b1.blk").status, 0);
	Bytes block0 = tag_image::make_block("SSET", data0);
	Bytes block1 = tag_image::make_block("SSE1", data1);
	EXPECT_TRUE(tag_image::read_file("b0.blk") == block0);
	EXPECT_TRUE(tag_image::read_file("b1.blk") == block1);

	EXPECT_EQ(run("image --dual b0.blk b1.blk -o dual.img").status, 0);
	EXPECT_TRUE(tag_image::read_file("dual.img") ==
		    tag_image::render(tag_image::dual_layout(block0, block1)));
	EXPECT_EQ(run("image --single b0.blk --size 0x48000 -o single.img").status, 0);
	tag_image::Image single = tag_image::single_layout(block0);
	single.size = IQTAG_MIN_SIZE;
	EXPECT_TRUE(tag_image::read_file("single.img") == tag_image::render(single));

	Bytes dst(IQTAG_DELIVER_SIZE);
	int rc = -1;
	EXPECT_EQ(capture_stdout([&] {
			  rc = iq_tag_read_device("dual.img", 3, IQTAG_AREA3_OFFSET, dst.data());
		  }),
		  "");
	EXPECT_EQ(rc, 0);
	EXPECT_TRUE(std::equal(dst.begin(), dst.end(), data1.begin()));
}

TEST_F(ToolTest, InspectShowsMagicsAndCrcs)
{
	Bytes data = tag_image::sensor_data(1000, 3);
	Bytes good = tag_image::make_block("SSET", data);
	Bytes bad = tag_image::make_block("SSE1", data);
	bad[SSB_DATA_OFFSET] ^= 0xFF;
	ASSERT_TRUE(tag_image::write_file("dual.img",
					  tag_image::render(tag_image::dual_layout(good, bad))));

	/* Each layout's areas, judged by that layout; the other layout is not reported. */
	Bytes full = tag_image::sensor_data(IQTAG_DELIVER_SIZE, 4);
	ASSERT_TRUE(tag_image::write_file(
		"single.img",
		tag_image::render(tag_image::single_layout(tag_image::make_block("SSET", full)))));
	/* A block whose CRC does not match its data fails the inspection. */
	const struct {
		const char *image;
		int status;
		std::vector<const char *> lines;
		std::vector<const char *> absent;
	} cases[] = {
		{ "dual.img",
		  1,
		  { "size 524288 bytes: ok\n", "head magic 0xa108c309: ok\n",
		    "layout: two-sensor (end magic 0x55aacc33 at 0x13ffc); area 1 is not used\n",
		    "area 2 at 0x14000 (two-sensor layout, sensor 0): magic \"SSET\", length 1000, "
		    "crc 0x",
		    "matches\narea 3 at 0x47000 (two-sensor layout, sensors 1 and 2): magic "
		    "\"SSE1\", "
		    "length 1000, crc 0x",
		    "does not match (data 0x" },
		  { "area 1 at", "single-sensor layout" } },
		{ "single.img",
		  0,
		  { "layout: single-sensor (end magic 0x55aacc33 at 0xfffc); areas 2 and 3 are not "
		    "used\n",
		    "area 1 at 0x10000 (single-sensor layout, the only sensor): magic \"SSET\", "
		    "length "
		    "204800, crc 0x" },
		  { "area 2 at", "area 3 at", "two-sensor layout", "bad", "too large",
		    "does not match" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.image);
		ToolRun r = run(std::string("inspect ") + c.image);
		EXPECT_EQ(r.status, c.status);
		for (const char *line : c.lines)
			EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin\n" << r.out;
		for (const char *text : c.absent)
			EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\nin\n" << r.out;
	}

	tag_image::Image broken = tag_image::dual_layout(good, good);
	broken.head.reset();
	ASSERT_TRUE(tag_image::write_file("broken.img", tag_image::render(broken)));
	EXPECT_EQ(run("inspect broken.img").status, 1);
	tag_image::Image noEnd = tag_image::dual_layout(good, good);
	noEnd.endDual.reset();
	ASSERT_TRUE(tag_image::write_file("noend.img", tag_image::render(noEnd)));
	ToolRun r = run("inspect noend.img");
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("layout: none: no end magic 0x55aacc33 at 0xfffc (single-sensor) or "
			     "0x13ffc (two-sensor); the reader refuses every area\n"),
		  std::string::npos)
		<< r.out;
}

TEST_F(ToolTest, RefusesBadUsage)
{
	ASSERT_TRUE(tag_image::write_file("s.bin", tag_image::sensor_data(10)));
	ASSERT_TRUE(tag_image::write_file("big.blk", Bytes(SSB_SIZE + 1)));
	struct Case {
		const char *args;
		int status;
	} cases[] = {
		{ "", 2 },
		{ "frobnicate", 2 },
		{ "build s.bin 4 -o b.blk", 2 },
		{ "build s.bin 1", 2 },
		{ "build missing.bin 1 -o b.blk", 1 },
		{ "image --single s.bin --dual s.bin -o x.img", 2 },
		{ "image --dual s.bin -o x.img", 2 },
		{ "image --single s.bin --size 0x47fff -o x.img", 1 },
		{ "image --single big.blk -o x.img", 1 },
		{ "inspect missing.img", 1 },
		{ "--help", 0 },
		{ "inspect --help", 0 },
		{ "help", 0 },
	};
	for (const Case &c : cases)
		EXPECT_EQ(run(c.args).status, c.status) << c.args;
	EXPECT_FALSE(std::filesystem::exists("b.blk"));
	EXPECT_FALSE(std::filesystem::exists("x.img"));
}

} /* namespace */
