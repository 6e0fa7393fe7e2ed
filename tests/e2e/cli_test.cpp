/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's file commands against the daemon: raw and NV12 frames saved
 * to a file and as a picture, and the sensor-setting file from either
 * source (the tool runs as cli_runner.h says).
 */
#include <cstdio>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/core/picture.h"
#include "tests/e2e/cli_runner.h"
#include "tests/support/tag_image.h"

namespace e2e
{
namespace
{

using Bytes = std::vector<uint8_t>;

constexpr unsigned kWidth = 320;
constexpr unsigned kHeight = 240;

} /* namespace */

/* The picture's pixels as 8-bit RGB; empty when it cannot be read. */
tc::Rgb readPng(const std::string &path)
{
	png_image image{};
	image.version = PNG_IMAGE_VERSION;
	tc::Rgb rgb;
	if (!png_image_begin_read_from_file(&image, path.c_str()))
		return rgb;
	image.format = PNG_FORMAT_RGB;
	rgb.width = image.width;
	rgb.height = image.height;
	rgb.pixels.resize(PNG_IMAGE_SIZE(image));
	if (!png_image_finish_read(&image, nullptr, rgb.pixels.data(), 0, nullptr))
		rgb.pixels.clear();
	png_image_free(&image);
	return rgb;
}

namespace
{

TEST_F(Cli, FramesAreSavedAsReceivedAndAsPictures)
{
	sim::RawFrameSettings raw;
	raw.frameSize = kWidth * kHeight * 2;
	raw.width = kWidth;
	driver().setRaw(raw);
	sim::Nv12Settings nv12;
	nv12.frameSize = kWidth * kHeight * 3 / 2;
	nv12.width = kWidth;
	driver().setNv12(nv12);

	struct Case {
		const char *command;
		uint32_t size;
		Bytes frame;
	} cases[] = {
		{ "raw", raw.frameSize, sim::rawPattern(raw, 0) },
		{ "nv12", nv12.frameSize, sim::nv12Pattern(nv12) },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.command);
		const std::string file = board().hostPath(std::string("/") + c.command + ".bin");
		const std::string png = board().hostPath(std::string("/") + c.command + ".png");
		ASSERT_EQ(run(std::string(c.command) + " -n " + std::to_string(c.size) + " -o " +
			      file + " --png " + png + " --width " + std::to_string(kWidth) +
			      " --height " + std::to_string(kHeight)),
			  0)
			<< output_;
		EXPECT_TRUE(tag_image::read_file(file) == c.frame);

		std::string error;
		tc::Rgb expected =
			c.command == std::string("raw")
				? tc::rawToRgb(c.frame, kWidth, kHeight, 10, "RGGB", error)
				: tc::nv12ToRgb(c.frame, kWidth, kHeight, error);
		ASSERT_FALSE(expected.pixels.empty()) << error;
		tc::Rgb picture = readPng(png);
		EXPECT_EQ(picture.width, kWidth);
		EXPECT_EQ(picture.height, kHeight);
		EXPECT_TRUE(picture.pixels == expected.pixels);
	}
}

TEST_F(Cli, SensorSettingFileFromEitherSource)
{
	/* Before any top read the sensor's name is empty. */
	const Bytes file = tag_image::sensor_data(5000, 1);
	board().writeFile("/etc/sensor/-m71.bin", file);
	const Bytes data = tag_image::sensor_data(SSB_DATA_MAX, 2);
	board().writeFile("/dev/mtdblock1",
			  tag_image::render(tag_image::single_layout(
				  tag_image::make_block(SSB_MAGIC_SINGLE, data))));
	const uint32_t len = IQTAG_DELIVER_SIZE;

	struct Case {
		const char *flags;
		const Bytes *source;
	} cases[] = {
		{ "", &file },
		/* tuning_server_dn has only the files under /etc/sensor/. */
		{ " --tag", target().dn ? &file : &data },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.flags);
		const std::string out = board().hostPath("/iq.bin");
		ASSERT_EQ(run("iq" + std::string(c.flags) + " -n " + std::to_string(len) + " -o " +
			      out),
			  0)
			<< output_;
		Bytes expected = *c.source;
		expected.resize(len, 0);
		EXPECT_TRUE(tag_image::read_file(out) == expected);
		EXPECT_NE(output_.find(std::to_string(len) + " bytes saved to " + out),
			  std::string::npos)
			<< output_;
	}
}

} /* namespace */
} /* namespace e2e */
