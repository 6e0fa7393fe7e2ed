/* SPDX-License-Identifier: MIT */
/*
 * The checks of frame_checks.h: moments of a frame's channels over regions
 * (raw: the Bayer channels, leaving out the samples at 0 and at full scale;
 * NV12: its Y), and the rules of each kind of frame over them.
 */
#include "client/calib/frame_checks.h"

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "client/calib/calibrate.h"

namespace tc
{

namespace
{

const char *const kRawNames[4] = { "r", "gr", "gb", "b" };

/* How to read a frame's samples and their channels. */
struct View {
	const std::vector<uint8_t> &frame;
	unsigned width = 0, height = 0, full = 255, channels = 1;
	unsigned site[4] = {};
	bool raw = false;

	unsigned channel(unsigned x, unsigned y) const
	{
		return raw ? site[(y & 1) * 2 + (x & 1)] : 0;
	}
	unsigned sample(unsigned x, unsigned y) const
	{
		return raw ? rawSample(frame, width, x, y) : frame[size_t(y) * width + x];
	}
	const char *name(unsigned c) const { return raw ? kRawNames[c] : "Y"; }
	/* DN of this frame that are n DN of 10 bits (at least n codes). */
	double dn(double n) const { return n * std::max(1.0, full / 1023.0); }
};

struct Moments {
	double sum = 0, squares = 0, all = 0; /* all: the sum with every sample */
	uint64_t count = 0, samples = 0, atFull = 0;

	double mean() const { return count ? sum / double(count) : 0; }
	double allMean() const { return samples ? all / double(samples) : 0; }
	double spread() const
	{
		const double m = mean();
		return count > 1 ? std::sqrt(std::max(0.0, squares / double(count) - m * m)) : 0;
	}
	double fullShare() const { return samples ? double(atFull) / double(samples) : 0; }
};

using ChannelMoments = std::array<Moments, 4>;

/* The frame's geometry checked and its view; false with error. */
bool viewOf(const std::vector<uint8_t> &frame, const StatsRequest &g, View &v, std::string &error)
{
	v.width = g.width;
	v.height = g.height;
	v.raw = g.raw;
	if (g.raw) {
		if (g.bits < 1 || g.bits > 16 || !bayerChannels(g.bayer, v.site)) {
			error = "bad raw geometry: " + std::to_string(g.bits) +
				" bits, Bayer order \"" + g.bayer + "\"";
			return false;
		}
		v.full = (1u << g.bits) - 1;
		v.channels = 4;
	}
	const uint64_t need =
		g.raw ? rawFrameBytes(g.width, g.height) : nv12FrameBytes(g.width, g.height);
	if (g.width < 2 || g.height < 2 || frame.size() < need) {
		error = "the frame has " + std::to_string(frame.size()) + " bytes, not the " +
			std::to_string(need) + " of a " + std::to_string(g.width) + "x" +
			std::to_string(g.height) + (g.raw ? " raw" : " NV12") + " frame";
		return false;
	}
	return true;
}

ChannelMoments moments(const View &v, const Region &r)
{
	ChannelMoments m;
	const unsigned x1 = std::min(r.x + r.width, v.width),
		       y1 = std::min(r.y + r.height, v.height);
	for (unsigned y = r.y; y < y1; y++)
		for (unsigned x = r.x; x < x1; x++) {
			const unsigned s = v.sample(x, y);
			Moments &c = m[v.channel(x, y)];
			c.samples++;
			c.all += s;
			if (v.raw && s >= v.full)
				c.atFull++;
			if (v.raw && (s == 0 || s >= v.full))
				continue;
			c.count++;
			c.sum += s;
			c.squares += double(s) * s;
		}
	return m;
}

/* Tile (tx, ty) of the kTilesX x kTilesY grid, at least 2 x 2 pixels. */
Region tile(const View &v, unsigned tx, unsigned ty)
{
	const unsigned x0 = tx * v.width / kTilesX, x1 = (tx + 1) * v.width / kTilesX;
	const unsigned y0 = ty * v.height / kTilesY, y1 = (ty + 1) * v.height / kTilesY;
	return { x0, y0, std::max(2u, x1 - x0), std::max(2u, y1 - y0) };
}

/* The moments of every tile, and of the whole frame (the tiles' sum where they cover it once). */
struct Tiled {
	std::array<Region, kTilesX * kTilesY> regions;
	std::array<ChannelMoments, kTilesX * kTilesY> tiles;
	ChannelMoments whole;
};

Tiled tiled(const View &v)
{
	Tiled t;
	for (unsigned ty = 0; ty < kTilesY; ty++)
		for (unsigned tx = 0; tx < kTilesX; tx++) {
			const unsigned i = ty * kTilesX + tx;
			t.regions[i] = tile(v, tx, ty);
			t.tiles[i] = moments(v, t.regions[i]);
		}
	if (v.width < 2 * kTilesX || v.height < 2 * kTilesY) {
		t.whole = moments(v, { 0, 0, v.width, v.height }); /* the tiles overlap */
		return t;
	}
	for (const ChannelMoments &m : t.tiles)
		for (unsigned c = 0; c < 4; c++) {
			Moments &w = t.whole[c];
			w.sum += m[c].sum;
			w.squares += m[c].squares;
			w.all += m[c].all;
			w.count += m[c].count;
			w.samples += m[c].samples;
			w.atFull += m[c].atFull;
		}
	return t;
}

__attribute__((format(printf, 1, 2))) std::string format(const char *form, ...)
{
	char line[200];
	va_list args;
	va_start(args, form);
	std::vsnprintf(line, sizeof(line), form, args);
	va_end(args);
	return line;
}

} /* namespace */

bool checkPicture(const std::vector<uint8_t> &frame, const StatsRequest &geometry,
		  std::string &error)
{
	View v{ frame };
	if (!viewOf(frame, geometry, v, error))
		return false;
	const unsigned first = v.sample(0, 0);
	for (unsigned y = 0; y < v.height; y++)
		for (unsigned x = 0; x < v.width; x++)
			if (v.sample(x, y) != first)
				return true;
	error = first == 0 ? "the frame is all zeros: the board wrote no picture (a writer that "
			     "never wrote, or a geometry the board does not make)"
			   : "every sample of the frame is " + std::to_string(first) +
				     ": no picture from the sensor";
	return false;
}

bool checkDark(const std::vector<uint8_t> &frame, const StatsRequest &geometry, std::string &error,
	       double highestBlack)
{
	View v{ frame };
	if (!checkPicture(frame, geometry, error) || !viewOf(frame, geometry, v, error))
		return false;
	const Tiled t = tiled(v);
	const ChannelMoments &whole = t.whole;
	/* The highest plausible pedestal: a quarter of full scale, or less if blc holds less. */
	const bool byBlc = highestBlack > 0 && highestBlack < v.full / 4.0;
	const double pedestal = byBlc ? highestBlack : v.full / 4.0;
	for (unsigned c = 0; c < v.channels; c++) {
		const double mean = whole[c].mean(), spread = whole[c].spread();
		if (!whole[c].count || spread > v.full / 128.0 || mean > pedestal + 4 * spread) {
			error = "the dark frame is not dark: " + std::string(v.name(c)) +
				format(" has mean %.1f and spread %.1f DN, where a capped lens "
				       "gives a pedestal up to %.0f (%s) spread by a few DN: cap "
				       "the lens",
				       mean, spread, pedestal,
				       byBlc ? "the most blc level holds"
					     : format("a quarter of %u bits", geometry.bits)
						       .c_str());
			return false;
		}
	}
	for (unsigned i = 0; i < kTilesX * kTilesY; i++) {
		const Region &r = t.regions[i];
		const ChannelMoments &m = t.tiles[i];
		for (unsigned c = 0; c < v.channels; c++) {
			const double tolerance =
				4 * whole[c].spread() /
					std::sqrt(double(std::max<uint64_t>(1, m[c].count))) +
				v.dn(2);
			if (std::fabs(m[c].mean() - whole[c].mean()) <= tolerance)
				continue;
			error = "the dark frame is not even: " + std::string(v.name(c)) +
				format(" about pixel %u,%u has mean %.1f against %.1f "
				       "over the frame (light or structure): cap the lens",
				       r.x + r.width / 2, r.y + r.height / 2, m[c].mean(),
				       whole[c].mean());
			return false;
		}
	}
	return true;
}

bool checkFlat(const std::vector<uint8_t> &frame, const StatsRequest &geometry,
	       const double black[4], std::string &error, bool *clipped)
{
	View v{ frame };
	if (clipped)
		*clipped = false;
	if (!checkPicture(frame, geometry, error) || !viewOf(frame, geometry, v, error))
		return false;
	const Tiled t = tiled(v);
	const ChannelMoments &whole = t.whole;
	for (unsigned c = 0; c < v.channels; c++)
		if (whole[c].fullShare() > kClippedShare) {
			if (clipped)
				*clipped = true;
			error = "the flat field reaches full scale: lower the exposure or the "
				"light";
			return false;
		}
	/* The tiles' levels over black, and the polynomial's terms at their centres. */
	constexpr unsigned tiles = kTilesX * kTilesY, degree = 4;
	constexpr unsigned terms = (degree + 1) * (degree + 2) / 2;
	Eigen::MatrixXd a(tiles, terms);
	Eigen::MatrixXd levels(tiles, v.channels);
	const std::array<Region, tiles> &regions = t.regions;
	for (unsigned ty = 0; ty < kTilesY; ty++)
		for (unsigned tx = 0; tx < kTilesX; tx++) {
			const unsigned i = ty * kTilesX + tx;
			const ChannelMoments &m = t.tiles[i];
			for (unsigned c = 0; c < v.channels; c++)
				levels(i, c) = m[c].mean() - black[c];
			const double x = (tx + 0.5) / kTilesX * 2 - 1,
				     y = (ty + 0.5) / kTilesY * 2 - 1;
			unsigned term = 0;
			for (unsigned n = 0; n <= degree; n++)
				for (unsigned k = 0; k <= n; k++)
					a(i, term++) = std::pow(x, n - k) * std::pow(y, k);
		}
	const unsigned centre = (kTilesY / 2) * kTilesX + kTilesX / 2;
	for (unsigned c = 0; c < v.channels; c++)
		if (levels(centre, c) < v.full / 32.0) {
			error = "the flat field is too dark: " + std::string(v.name(c)) +
				format(" at the centre is %.1f DN over black, not the %.0f it "
				       "needs: "
				       "raise the exposure or the light",
				       levels(centre, c), v.full / 32.0);
			return false;
		}
	const Eigen::MatrixXd fit = a * a.colPivHouseholderQr().solve(levels);
	for (unsigned c = 0; c < v.channels; c++)
		for (unsigned i = 0; i < tiles; i++) {
			const double off = std::fabs(levels(i, c) - fit(i, c)) /
					   std::max(fit(i, c), v.full / 64.0);
			if (off <= kFlatResidual)
				continue;
			const Region &r = regions[i];
			error = "the flat field is not flat: " + std::string(v.name(c)) +
				format(" about pixel %u,%u is %.0f%% off a smooth shading "
				       "(patches or edges in view): use an evenly lit flat field",
				       r.x + r.width / 2, r.y + r.height / 2, 100 * off);
			return false;
		}
	return true;
}

bool checkChartPatches(const std::vector<uint8_t> &frame, const StatsRequest &geometry,
		       const ChartCorners &chart, const double black[4], std::string &error)
{
	View v{ frame };
	if (!checkPicture(frame, geometry, error) || !viewOf(frame, geometry, v, error))
		return false;
	/* NV12's Y over its studio-range black; its contrast is the pipeline's, maybe untuned. */
	const double studio[4] = { 16, 16, 16, 16 };
	const double *over = v.raw ? black : studio;
	const double contrast = v.raw ? kChartContrast : kChartContrast / 2;
	const auto patches = chartPatches(chart);
	std::array<double, kChartPatches> level{}; /* green (Y) over black, every sample */
	for (unsigned p = 0; p < kChartPatches; p++) {
		const Region &r = patches[p];
		const ChannelMoments m = moments(v, r);
		level[p] = v.raw ? (m[1].allMean() + m[2].allMean()) / 2 - (over[1] + over[2]) / 2
				 : m[0].allMean();
		if (r.width < 2 || r.height < 2)
			continue;
		const unsigned hw = r.width / 2, hh = r.height / 2;
		const Region quarters[4] = { { r.x, r.y, hw, hh },
					     { r.x + hw, r.y, r.width - hw, hh },
					     { r.x, r.y + hh, hw, r.height - hh },
					     { r.x + hw, r.y + hh, r.width - hw, r.height - hh } };
		for (const Region &q : quarters) {
			const ChannelMoments qm = moments(v, q);
			for (unsigned c = 0; c < v.channels; c++) {
				const double mean = m[c].mean() - over[c];
				const double off = std::fabs(qm[c].mean() - over[c] - mean);
				if (!qm[c].count || off <= 0.1 * std::fabs(mean) + v.dn(3))
					continue;
				error = "patch " + std::to_string(p + 1) + " (" + kChart[p].name +
					") is not uniform inside: a quarter of it is " +
					format("%.0f%%",
					       100 * off / std::max(1.0, std::fabs(mean))) +
					" off its mean in " + v.name(c) +
					": the chart is not at the corners given";
				return false;
			}
		}
	}
	for (unsigned p = kFirstGrey; p + 1 < kChartPatches; p++) {
		const bool bothFull = level[p + 1] >= 0.95 * (v.full - over[1]);
		if (level[p + 1] < level[p] - v.dn(1) || bothFull)
			continue;
		error = "the six greys do not fall from white to black (grey " +
			std::to_string(p - kFirstGrey + 1) + format(" at %.1f, ", level[p]) +
			"grey " + std::to_string(p - kFirstGrey + 2) +
			format(" at %.1f): the chart is not at the corners given", level[p + 1]);
		return false;
	}
	const double white = level[kFirstGrey], dark = std::max(level[kChartPatches - 1], v.dn(1));
	if (white < contrast * dark) {
		error = format(
			"the chart's white is only %.1f times its black (at least %.1f): the "
			"chart is not at the corners given, or not lit",
			white / dark, contrast);
		return false;
	}
	return true;
}

} /* namespace tc */
