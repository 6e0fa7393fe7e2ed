/* SPDX-License-Identifier: MIT */
/*
 * Frame statistics (see frame_stats.h). Each channel is an accumulator of
 * exact integer sums (count, sum, sum of squares: the squares of 2^32
 * samples of 16 bits fit 64 bits), so the mean and deviation of a whole
 * frame come without rounding on the way. The raw frame is read once, each
 * site going to the channel of its position in the 2x2 Bayer cell; NV12's
 * colours come from nv12ToRgb.
 */
#include "client/calib/frame_stats.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "client/core/picture.h"

namespace tc
{

namespace
{

class Accumulator
{
public:
	Accumulator(const std::string &name, unsigned fullScale, unsigned bins)
	{
		s_.name = name;
		s_.fullScale = fullScale;
		s_.min = fullScale;
		s_.histogram.assign(bins, 0);
	}

	void add(unsigned v)
	{
		s_.count++;
		sum_ += v;
		squares_ += uint64_t(v) * v;
		s_.min = std::min(s_.min, v);
		s_.max = std::max(s_.max, v);
		s_.atZero += v == 0;
		s_.atFull += v >= s_.fullScale;
		if (!s_.histogram.empty()) {
			uint64_t bin = uint64_t(std::min(v, s_.fullScale)) * s_.histogram.size() /
				       (uint64_t(s_.fullScale) + 1);
			s_.histogram[bin]++;
		}
	}

	ChannelStats result() const
	{
		ChannelStats s = s_;
		if (!s.count) {
			s.min = 0;
			return s;
		}
		const double n = double(s.count);
		s.mean = double(sum_) / n;
		s.stddev = std::sqrt(std::max(0.0, double(squares_) / n - s.mean * s.mean));
		return s;
	}

private:
	ChannelStats s_;
	uint64_t sum_ = 0;
	uint64_t squares_ = 0;
};

/* The whole frame for an empty region; false with error when it does not fit. */
bool frameRegion(const Region &in, unsigned width, unsigned height, Region &out, std::string &error)
{
	out = in.width ? in : Region{ 0, 0, width, height };
	if (uint64_t(out.x) + out.width > width || uint64_t(out.y) + out.height > height) {
		error = "the region " + std::to_string(out.x) + "," + std::to_string(out.y) + "," +
			std::to_string(out.width) + "," + std::to_string(out.height) +
			" does not lie within the " + std::to_string(width) + "x" +
			std::to_string(height) + " frame";
		return false;
	}
	return true;
}

std::vector<ChannelStats> results(const std::vector<Accumulator> &channels)
{
	std::vector<ChannelStats> out;
	for (const Accumulator &a : channels)
		out.push_back(a.result());
	return out;
}

} /* namespace */

bool parseRegion(const std::string &text, Region &region, std::string &error)
{
	unsigned long v[4];
	const char *p = text.c_str();
	for (int i = 0; i < 4; i++) {
		char *end = nullptr;
		if (!std::isdigit(static_cast<unsigned char>(*p)))
			break;
		v[i] = std::strtoul(p, &end, 10);
		if (v[i] > 0xffffffUL || *end != (i < 3 ? ',' : '\0'))
			break;
		if (i == 3) {
			if (!v[2] || !v[3])
				break;
			region = Region{ unsigned(v[0]), unsigned(v[1]), unsigned(v[2]),
					 unsigned(v[3]) };
			return true;
		}
		p = end + 1;
	}
	error = "a region is x,y,w,h in pixels, w and h above 0: not \"" + text + "\"";
	return false;
}

std::vector<ChannelStats> rawStats(const std::vector<uint8_t> &frame, unsigned width,
				   unsigned height, unsigned bits, const std::string &bayer,
				   const Region &region, unsigned bins, std::string &error)
{
	unsigned channel[4];
	Region r;
	if (width == 0 || height == 0 || bits < 1 || bits > 16) {
		error = "raw statistics need a width, a height and 1 to 16 bits";
		return {};
	}
	if (!bayerChannels(bayer, channel)) {
		error = "Bayer order must be RGGB, BGGR, GRBG or GBRG";
		return {};
	}
	if (frame.size() < uint64_t(width) * height * 2) {
		error = "the frame holds fewer than width x height 16-bit samples";
		return {};
	}
	if (!frameRegion(region, width, height, r, error))
		return {};
	const unsigned full = (1u << bits) - 1;
	std::vector<Accumulator> acc;
	for (const char *name : { "r", "gr", "gb", "b" })
		acc.emplace_back(name, full, bins);
	for (unsigned y = r.y; y < r.y + r.height; y++) {
		const uint8_t *row = frame.data() + size_t(y) * width * 2;
		for (unsigned x = r.x; x < r.x + r.width; x++)
			acc[channel[(y & 1) * 2 + (x & 1)]].add(row[x * 2] | row[x * 2 + 1] << 8);
	}
	return results(acc);
}

std::vector<ChannelStats> nv12Stats(const std::vector<uint8_t> &frame, unsigned width,
				    unsigned height, const Region &region, unsigned bins,
				    std::string &error)
{
	Region r;
	Rgb rgb = nv12ToRgb(frame, width, height, error);
	if (rgb.pixels.empty() || !frameRegion(region, width, height, r, error))
		return {};
	std::vector<Accumulator> acc;
	for (const char *name : { "Y", "U", "V", "R", "G", "B" })
		acc.emplace_back(name, 255, bins);
	const size_t luma = size_t(width) * height;
	for (unsigned y = r.y; y < r.y + r.height; y++)
		for (unsigned x = r.x; x < r.x + r.width; x++) {
			const size_t i = size_t(y) * width + x;
			acc[0].add(frame[i]);
			for (unsigned c = 0; c < 3; c++)
				acc[3 + c].add(rgb.pixels[i * 3 + c]);
		}
	/* The chroma samples of the region's pixels: one for each 2x2 cell it touches. */
	for (unsigned y = r.y / 2; y <= (r.y + r.height - 1) / 2; y++)
		for (unsigned x = r.x / 2; x <= (r.x + r.width - 1) / 2; x++) {
			const size_t i = luma + size_t(y) * width + x * 2;
			acc[1].add(frame[i]);
			acc[2].add(frame[i + 1]);
		}
	return results(acc);
}

std::string statsTable(const std::vector<ChannelStats> &channels)
{
	std::string out;
	char line[256];
	std::snprintf(line, sizeof(line), "%-4s %10s %10s %9s %6s %6s %8s %8s\n", "ch", "samples",
		      "mean", "stddev", "min", "max", "at 0", "at full");
	out += line;
	for (const ChannelStats &s : channels) {
		std::snprintf(line, sizeof(line),
			      "%-4s %10llu %10.3f %9.3f %6u %6u %7.3f%% %7.3f%%\n", s.name.c_str(),
			      (unsigned long long)s.count, s.mean, s.stddev, s.min, s.max,
			      s.zeroShare() * 100, s.fullShare() * 100);
		out += line;
	}
	/* The histograms side by side: every channel of a frame has the same bins. */
	if (channels.empty() || channels[0].histogram.empty())
		return out;
	const uint64_t range = uint64_t(channels[0].fullScale) + 1;
	const size_t bins = channels[0].histogram.size();
	out += "\nhistogram\n  from";
	for (const ChannelStats &s : channels)
		out += std::string(std::max<size_t>(1, 11 - s.name.size()), ' ') + s.name;
	out += "\n";
	for (size_t i = 0; i < bins; i++) {
		std::snprintf(line, sizeof(line), "%6llu",
			      (unsigned long long)((i * range + bins - 1) / bins));
		out += line;
		for (const ChannelStats &s : channels) {
			std::snprintf(line, sizeof(line), " %10llu",
				      (unsigned long long)s.histogram[i]);
			out += line;
		}
		out += "\n";
	}
	return out;
}

std::string statsJson(const std::vector<ChannelStats> &channels)
{
	std::string out = "[";
	char text[512];
	for (size_t c = 0; c < channels.size(); c++) {
		const ChannelStats &s = channels[c];
		std::snprintf(text, sizeof(text),
			      "%s\n  {\"channel\": \"%s\", \"samples\": %llu, \"mean\": %.6f, "
			      "\"stddev\": %.6f, \"min\": %u, \"max\": %u, \"full_scale\": %u, "
			      "\"at_zero\": %.6f, \"at_full\": %.6f",
			      c ? "," : "", s.name.c_str(), (unsigned long long)s.count, s.mean,
			      s.stddev, s.min, s.max, s.fullScale, s.zeroShare(), s.fullShare());
		out += text;
		if (!s.histogram.empty()) {
			out += ", \"histogram\": [";
			for (size_t i = 0; i < s.histogram.size(); i++)
				out += (i ? ", " : "") + std::to_string(s.histogram[i]);
			out += "]";
		}
		out += "}";
	}
	return out + "\n]\n";
}

} /* namespace tc */
