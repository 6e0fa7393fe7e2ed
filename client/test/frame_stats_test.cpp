// SPDX-License-Identifier: MIT
/*
 * Frame statistics against values worked out here, two-pass and from first
 * principles: a raw frame of known, uneven content in each Bayer order and
 * over regions that start on odd sites; the clip counts and histogram bins
 * at their edges; an NV12 frame whose colours follow from the BT.601
 * studio-range equations; and the report of a file of two frames.
 */
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "client/calib/frame_stats.h"
#include "client/calib/stats.h"

namespace
{

using Bytes = std::vector<uint8_t>;

/* A raw frame of w x h 16-bit samples of value(x, y). */
template <typename F>
Bytes rawFrame(unsigned w, unsigned h, F value)
{
	Bytes b;
	for (unsigned y = 0; y < h; y++)
		for (unsigned x = 0; x < w; x++) {
			unsigned v = value(x, y);
			b.push_back(uint8_t(v));
			b.push_back(uint8_t(v >> 8));
		}
	return b;
}

/* The channel of site (x, y): its colour letter, a green named by its row's other colour. */
std::string channelOf(const std::string &bayer, unsigned x, unsigned y)
{
	const char c = bayer[(y & 1) * 2 + (x & 1)];
	if (c == 'R')
		return "r";
	if (c == 'B')
		return "b";
	return bayer[(y & 1) * 2 + ((x & 1) ^ 1)] == 'R' ? "gr" : "gb";
}

const tc::ChannelStats *find(const std::vector<tc::ChannelStats> &all, const std::string &name)
{
	for (const auto &s : all)
		if (s.name == name)
			return &s;
	return nullptr;
}

TEST(FrameStats, RawChannelsFollowTheBayerOrderOverAnyRegion)
{
	const unsigned w = 14, h = 10;
	auto value = [](unsigned x, unsigned y) { return (x * 37 + y * 101 + x * y * 7) % 1024; };
	const Bytes frame = rawFrame(w, h, value);
	const tc::Region regions[] = { {}, { 1, 1, 5, 3 }, { 3, 2, 1, 1 }, { 0, 9, 14, 1 } };
	for (const char *bayer : { "RGGB", "BGGR", "GRBG", "GBRG" })
		for (const tc::Region &r : regions) {
			SCOPED_TRACE(std::string(bayer) + " region " + std::to_string(r.x) + "," +
				     std::to_string(r.y) + "," + std::to_string(r.width));
			const tc::Region all = r.width ? r : tc::Region{ 0, 0, w, h };
			std::map<std::string, std::vector<double>> samples;
			for (unsigned y = all.y; y < all.y + all.height; y++)
				for (unsigned x = all.x; x < all.x + all.width; x++)
					samples[channelOf(bayer, x, y)].push_back(value(x, y));
			std::string error;
			auto stats = tc::rawStats(frame, w, h, 10, bayer, r, 0, error);
			ASSERT_EQ(stats.size(), 4u) << error;
			EXPECT_EQ(stats[0].name + stats[1].name + stats[2].name + stats[3].name,
				  "rgrgbb");
			for (const auto &s : stats) {
				const auto &v = samples[s.name];
				ASSERT_EQ(s.count, v.size()) << s.name;
				if (v.empty())
					continue;
				double mean = 0, var = 0;
				for (double x : v)
					mean += x / double(v.size());
				for (double x : v)
					var += (x - mean) * (x - mean) / double(v.size());
				EXPECT_NEAR(s.mean, mean, 1e-9) << s.name;
				EXPECT_NEAR(s.stddev, std::sqrt(var), 1e-6) << s.name;
				EXPECT_EQ(s.min, unsigned(*std::min_element(v.begin(), v.end())));
				EXPECT_EQ(s.max, unsigned(*std::max_element(v.begin(), v.end())));
			}
		}
}

TEST(FrameStats, ClipCountsAndHistogramBinsAtTheirEdges)
{
	/* One red site of each value below, in a 10-bit RGGB frame; the rest 500. */
	const std::vector<unsigned> reds = { 0, 0, 255, 256, 511, 512, 1022, 1023, 1023, 4000 };
	const unsigned w = 2 * unsigned(reds.size()), h = 2;
	const Bytes frame = rawFrame(w, h, [&](unsigned x, unsigned y) {
		return x % 2 == 0 && y == 0 ? reds[x / 2] : 500u;
	});
	std::string error;
	auto stats = tc::rawStats(frame, w, h, 10, "RGGB", {}, 4, error);
	ASSERT_EQ(stats.size(), 4u) << error;
	const auto &r = stats[0];
	EXPECT_EQ(r.fullScale, 1023u);
	EXPECT_EQ(r.atZero, 2u);
	EXPECT_EQ(r.atFull, 3u); /* 1023 twice, and the out-of-range 4000 */
	EXPECT_DOUBLE_EQ(r.zeroShare(), 0.2);
	EXPECT_EQ(r.histogram, (std::vector<uint64_t>{ 3, 2, 1, 4 }));
	EXPECT_EQ(r.max, 4000u);
	EXPECT_EQ(stats[1].histogram, (std::vector<uint64_t>{ 0, 10, 0, 0 }));
	EXPECT_EQ(stats[1].atZero + stats[1].atFull, 0u);

	/* The table names each bin by its first value. */
	const std::string table = tc::statsTable(stats);
	for (const char *row : { "\n     0 ", "\n   256 ", "\n   512 ", "\n   768 " })
		EXPECT_NE(table.find(row), std::string::npos) << row << " in\n" << table;
}

TEST(FrameStats, Nv12PlanesAndBt601Colours)
{
	/* Four 2x2 cells in a row (8x2), each of one Y, U and V. */
	const unsigned w = 8, h = 2;
	const int ys[] = { 16, 235, 120, 60 }, us[] = { 128, 128, 90, 200 },
		  vs[] = { 128, 128, 200, 70 };
	Bytes frame(w * h * 3 / 2);
	for (unsigned y = 0; y < h; y++)
		for (unsigned x = 0; x < w; x++)
			frame[y * w + x] = uint8_t(ys[x / 2]);
	for (unsigned c = 0; c < 4; c++) {
		frame[w * h + c * 2] = uint8_t(us[c]);
		frame[w * h + c * 2 + 1] = uint8_t(vs[c]);
	}
	auto clamp = [](double v) { return std::min(255.0, std::max(0.0, v)); };
	/* Region 3,0,3,2: the pixels of cells 1 (x 3) and 2 (x 4, 5). */
	const tc::Region region{ 3, 0, 3, 2 };
	std::string error;
	auto stats = tc::nv12Stats(frame, w, h, region, 0, error);
	ASSERT_EQ(stats.size(), 6u) << error;
	EXPECT_EQ(find(stats, "Y")->count, 6u);
	EXPECT_DOUBLE_EQ(find(stats, "Y")->mean, (235.0 * 2 + 120 * 4) / 6);
	EXPECT_EQ(find(stats, "U")->count, 2u);
	EXPECT_DOUBLE_EQ(find(stats, "U")->mean, (128.0 + 90) / 2);
	EXPECT_EQ(find(stats, "V")->min, 128u);
	EXPECT_EQ(find(stats, "V")->max, 200u);
	double rgb[3] = {};
	for (unsigned c : { 1u, 2u, 2u }) {
		const double Y = 1.164 * (ys[c] - 16), U = us[c] - 128, V = vs[c] - 128;
		rgb[0] += clamp(Y + 1.596 * V) / 3;
		rgb[1] += clamp(Y - 0.391 * U - 0.813 * V) / 3;
		rgb[2] += clamp(Y + 2.018 * U) / 3;
	}
	EXPECT_NEAR(find(stats, "R")->mean, rgb[0], 1.0);
	EXPECT_NEAR(find(stats, "G")->mean, rgb[1], 1.0);
	EXPECT_NEAR(find(stats, "B")->mean, rgb[2], 1.0);
	EXPECT_EQ(find(stats, "R")->atFull, 2u); /* the white cell's two pixels */
}

TEST(FrameStats, BadInputsSayWhy)
{
	const Bytes frame = rawFrame(4, 4, [](unsigned, unsigned) { return 1u; });
	struct {
		const char *what;
		unsigned w, h, bits;
		const char *bayer;
		tc::Region region;
		const char *says;
	} cases[] = {
		{ "short frame", 4, 6, 10, "RGGB", {}, "fewer than" },
		{ "order", 4, 4, 10, "RGBG", {}, "Bayer order" },
		{ "bits", 4, 4, 17, "RGGB", {}, "bits" },
		{ "region past the edge", 4, 4, 10, "RGGB", { 2, 0, 3, 1 }, "does not lie within" },
	};
	for (const auto &c : cases) {
		std::string error;
		EXPECT_TRUE(
			tc::rawStats(frame, c.w, c.h, c.bits, c.bayer, c.region, 0, error).empty())
			<< c.what;
		EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
	}
	tc::Region r;
	std::string error;
	EXPECT_TRUE(tc::parseRegion("10,20,30,40", r, error));
	EXPECT_EQ(r.x + r.y + r.width + r.height, 100u);
	for (const char *bad :
	     { "", "1,2,3", "1,2,3,4,5", "1,2,0,4", "-1,2,3,4", "1, 2,3,4", "a,b,c,d" })
		EXPECT_FALSE(tc::parseRegion(bad, r, error)) << bad;
}

/* What printStats writes for these bytes, or "error: ..." */
std::string report(const Bytes &bytes, const tc::StatsRequest &request)
{
	char *text = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&text, &size);
	std::string error;
	bool ok = tc::printStats(bytes, request, out, error);
	std::fclose(out);
	std::string result = ok ? std::string(text, size) : "error: " + error;
	std::free(text);
	return result;
}

TEST(FrameStats, AFileOfTwoFramesIsReportedFrameByFrame)
{
	Bytes two = rawFrame(4, 2, [](unsigned, unsigned) { return 7u; });
	Bytes second = rawFrame(4, 2, [](unsigned, unsigned) { return 9u; });
	two.insert(two.end(), second.begin(), second.end());
	tc::StatsRequest request;
	request.width = 4;
	request.height = 2;
	const std::string table = report(two, request);
	EXPECT_NE(table.find("frame 0\n"), std::string::npos) << table;
	EXPECT_LT(table.find("7.000"), table.find("frame 1\n")) << table;
	EXPECT_GT(table.find("9.000"), table.find("frame 1\n")) << table;

	request.json = true;
	request.histogram = "2";
	const std::string json = report(two, request);
	EXPECT_EQ(json.find("[\n[\n"), 0u) << json;
	EXPECT_NE(json.find("\"histogram\": [2, 0]"), std::string::npos) << json;

	EXPECT_NE(report(Bytes(two.begin(), two.end() - 2), request).find("not whole raw frames"),
		  std::string::npos);
	for (const char *bins : { "0", "x", "70000", "-1" }) {
		request.histogram = bins;
		EXPECT_EQ(report(two, request).find("error: --histogram"), 0u) << bins;
	}
}

} /* namespace */
