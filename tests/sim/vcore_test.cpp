/* SPDX-License-Identifier: MIT */
/*
 * The simulated driver's shared core (sim/core/) where the boards' own
 * tests do not reach it one case at a time: the control file's line parser,
 * and the frames at odd sizes, widths and piece counts (what the module
 * writes in chunks and serves in windows, the host as whole vectors).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/core/vcore_control.h"
#include "sim/core/vcore_frames.h"

namespace
{

TEST(VcoreControl, ParsesTheCommandWordAndItsNumbers)
{
	static const struct {
		const char *line;
		size_t len; /* 0: the whole line */
		vcore_control_command command;
		uint32_t sensor;
	} cases[] = {
		{ "snapraw 0 1", 0, VCORE_CONTROL_SNAPRAW, 0 },
		{ "snapraw 1 1", 0, VCORE_CONTROL_SNAPRAW, 1 },
		{ " \tsnapraw  2\r", 0, VCORE_CONTROL_SNAPRAW, 2 },
		{ "snapraw 4294967297", 0, VCORE_CONTROL_SNAPRAW, 1 }, /* wraps, as %u does */
		{ "snapraw 12", 9, VCORE_CONTROL_SNAPRAW, 1 }, /* the length bounds the line */
		{ "snapraw", 0, VCORE_CONTROL_NONE, 0 },
		{ "snapraw x 1", 0, VCORE_CONTROL_NONE, 0 },
		{ "snapraw -1", 0, VCORE_CONTROL_NONE, 0 },
		{ "snapraw1 1", 0, VCORE_CONTROL_NONE, 0 },
		{ "snap 1", 0, VCORE_CONTROL_NONE, 0 },
		{ "SNAPRAW 0 1", 0, VCORE_CONTROL_NONE, 0 },
		{ "", 0, VCORE_CONTROL_NONE, 0 },
	};
	for (const auto &c : cases) {
		vcore_control out;
		std::memset(&out, 0xa5, sizeof(out));
		vcore_control_parse(c.line, c.len ? c.len : std::strlen(c.line), &out);
		EXPECT_EQ(out.command, c.command) << '"' << c.line << '"';
		if (c.command != VCORE_CONTROL_NONE) {
			EXPECT_EQ(out.args[0], c.sensor) << '"' << c.line << '"';
		}
	}
}

using Bytes = std::vector<uint8_t>;

/* Odd sizes and widths, samples cut by the pieces, more pieces than bytes. */
struct FrameCase {
	bool nv12;
	uint32_t size, depth, width, height, pieces, index;
};
const FrameCase frameCases[] = {
	{ false, 20001, 12, 100, 0, 7, 0 }, { false, 20001, 12, 100, 0, 7, 1 },
	{ false, 2560, 16, 64, 0, 5, 1 },   { false, 1000, 1, 10, 0, 3, 0 },
	{ false, 10, 10, 3, 0, 25, 0 },	    { true, 1234, 0, 100, 10, 5, 0 },
	{ true, 4608, 0, 48, 64, 4, 0 },    { true, 6000, 0, 50, 0, 6, 0 },
};

vcore_frame frameOf(const FrameCase &c, uint32_t mode)
{
	vcore_frame f;
	if (c.nv12)
		vcore_nv12_frame(&f, c.size, c.width, c.height, c.pieces, mode);
	else
		vcore_raw_frame(&f, c.size, c.depth, c.width, c.pieces, c.index, mode);
	return f;
}

/* Byte at of the pattern, computed directly: one sample or one bar per byte. */
uint8_t expectedByte(const FrameCase &c, uint64_t at)
{
	static const uint8_t Y[8] = { 235, 210, 170, 145, 106, 81, 41, 16 };
	static const uint8_t U[8] = { 128, 16, 166, 54, 202, 90, 240, 128 };
	static const uint8_t V[8] = { 128, 146, 16, 34, 222, 240, 110, 128 };
	if (at >= c.size)
		return VCORE_OVERSHOOT_FILL;
	if (c.nv12) {
		uint64_t height = c.height ? c.height : c.size * 2 / 3 / c.width;
		uint64_t ySize = std::min<uint64_t>(c.width * height, c.size);
		bool luma = at < ySize;
		uint64_t j = luma ? at : at - ySize, x = j % c.width;
		return luma	 ? Y[x * 8 / c.width]
		       : (j & 1) ? V[(x & ~1ull) * 8 / c.width]
				 : U[(x & ~1ull) * 8 / c.width];
	}
	uint32_t max = (1u << c.depth) - 1, x = uint32_t(at / 2 % c.width),
		 y = uint32_t(at / 2 / c.width);
	uint32_t value = (x * 4 + y * 2 + ((y & 1) * 2 + (x & 1)) * ((max + 1) / 4)) & max;
	if (c.index == 1)
		value = max - value;
	return uint8_t(at & 1 ? value >> 8 : value);
}

TEST(VcoreFrames, EveryWindowHoldsThePatternAndTheFillBehindIt)
{
	for (const FrameCase &c : frameCases) {
		vcore_frame f = frameOf(c, VCORE_MODE_OVERSHOOT);
		const uint64_t content = vcore_frame_content(&f);
		ASSERT_GT(content, c.size);
		Bytes expected(content);
		for (uint64_t at = 0; at < content; at++)
			expected[at] = expectedByte(c, at);
		for (uint64_t offset : { 0ull, 1ull, 99ull, 999ull, 1001ull, c.size - 1ull }) {
			for (size_t n : { size_t(1), size_t(7), size_t(333), size_t(content) }) {
				if (offset >= content)
					continue;
				n = std::min<size_t>(n, content - offset);
				Bytes window(n);
				vcore_frame_fill(&f, nullptr, 0, offset, window.data(), n);
				ASSERT_TRUE(std::equal(window.begin(), window.end(),
						       expected.begin() + long(offset)))
					<< c.size << " bytes, window " << offset << "+" << n;
			}
		}
	}
}

TEST(VcoreFrames, PiecesBuildTheContentAndAnOvershootNeverHitsTheFrameSize)
{
	for (const FrameCase &c : frameCases) {
		for (uint32_t mode : { VCORE_MODE_NORMAL, VCORE_MODE_NEVER_COMPLETE,
				       VCORE_MODE_OVERSHOOT, VCORE_MODE_NO_FILE }) {
			vcore_frame f = frameOf(c, mode);
			Bytes file, want(vcore_frame_content(&f));
			vcore_frame_fill(&f, nullptr, 0, 0, want.data(), want.size());
			std::vector<uint64_t> sizes;
			vcore_piece_iter it{};
			uint64_t offset, len;
			while (vcore_next_piece(&f, &it, &offset, &len)) {
				ASSERT_GT(len, 0u);
				ASSERT_LE(offset + len, want.size());
				file.resize(std::max<uint64_t>(file.size(), offset + len));
				std::copy_n(want.begin() + long(offset), len,
					    file.begin() + long(offset));
				sizes.push_back(file.size());
			}
			EXPECT_EQ(file, want) << c.size << " bytes, mode " << mode;
			if (mode == VCORE_MODE_NORMAL) {
				EXPECT_EQ(file.size(), c.size);
			} else if (mode == VCORE_MODE_NEVER_COMPLETE) {
				EXPECT_LT(file.size(), c.size);
			} else if (mode == VCORE_MODE_OVERSHOOT) {
				EXPECT_GT(file.size(), c.size);
				EXPECT_EQ(std::count(sizes.begin(), sizes.end(), c.size), 0);
			} else {
				EXPECT_TRUE(sizes.empty());
			}
		}
	}
}

TEST(VcoreFrames, ARenderedFrameIsItsImageThenZerosUpToTheSize)
{
	vcore_frame f;
	vcore_raw_frame(&f, 10, 10, 0, 2, 0, VCORE_MODE_OVERSHOOT);
	f.rendered = 1;
	const uint8_t image[4] = { 1, 2, 3, 4 };
	Bytes bytes(vcore_frame_content(&f));
	ASSERT_EQ(bytes.size(), 12u);
	vcore_frame_fill(&f, image, sizeof(image), 0, bytes.data(), bytes.size());
	EXPECT_EQ(bytes, (Bytes{ 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0x5a, 0x5a }));
	vcore_frame_fill(&f, nullptr, 0, 2, bytes.data(), 3); /* the render failed: zeros */
	EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), (Bytes{ 0, 0, 0 }));
}

} // namespace
