/* SPDX-License-Identifier: MIT */
/*
 * The simulated ISP by itself: the sensor honours its truths (pedestal,
 * vignetting by channel, exposure, noise seed, defects, saturation), and
 * from the untuned stores each tuning stage moves the NV12 picture the way
 * it should; the best tuning worked out from the truths comes as close to
 * the chart as the camera's 3x3 limit allows. Frames are small (320 x 240,
 * or 640 x 480 where statistics need more samples). The light's colour and
 * the noise model have their own tests (camera_truth_test.cpp).
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "client/calib/colour.h"
#include "sim/driver.h"
#include "sim/isp/visp_defaults.h"
#include "sim/isp/visp_layout.h"
#include "sim/isp_tuning.h"
#include "sim/spectral/light.h"
#include "sim/spectral/limit/colour_limit.h"
#include "sim/spectral/palette.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using sim::ModuleStores;
using sim::SceneKind;
using sim::SceneSettings;

constexpr unsigned kW = 320, kH = 240, kBits = 10;

/* The chart under D65, or under a blackbody of kelvin. */
SceneSettings chart(double kelvin = 0)
{
	SceneSettings s;
	s.kind = SceneKind::Chart;
	if (kelvin > 0)
		s.palette = spectral::blackbodyPalette(kelvin);
	return s;
}

visp_shot shotOf(const ModuleStores &stores, unsigned index = 0)
{
	visp_stores view = sim::storesView(stores);
	visp_shot shot{};
	visp_shot_from_stores(view.data, view.size, index, &shot);
	return shot;
}

Bytes raw(const SceneSettings &scene, const ModuleStores &stores, unsigned w = kW, unsigned h = kH,
	  unsigned index = 0)
{
	return sim::renderRaw(scene, w, h, kBits, shotOf(stores, index));
}

Bytes nv12(const SceneSettings &scene, const ModuleStores &stores, unsigned w = kW, unsigned h = kH)
{
	visp_stores view = sim::storesView(stores);
	Bytes shortFrame = visp_nv12_uses_short(&view) ? raw(scene, stores, w, h, 1) : Bytes();
	return sim::renderNv12(raw(scene, stores, w, h), shortFrame, scene, w, h, kBits, stores);
}

unsigned sample(const Bytes &frame, unsigned w, unsigned x, unsigned y)
{
	size_t i = (size_t(y) * w + x) * 2;
	return frame[i] | frame[i + 1] << 8;
}

struct Stats {
	double mean = 0, sd = 0;
};

/* Statistics of the raw samples of one colour (visp_colour) in a rectangle. */
Stats rawStats(const Bytes &frame, unsigned w, const visp_rect &r, unsigned bayer, unsigned colour)
{
	double sum = 0, sq = 0;
	unsigned n = 0;
	for (unsigned y = r.y; y < r.y + r.h; y++)
		for (unsigned x = r.x; x < r.x + r.w; x++)
			if (visp_colour_at(bayer, x, y) == colour) {
				double v = sample(frame, w, x, y);
				sum += v;
				sq += v * v;
				n++;
			}
	Stats s;
	s.mean = sum / n;
	s.sd = std::sqrt(std::max(0.0, sq / n - s.mean * s.mean));
	return s;
}

/* The central half of a rectangle. */
visp_rect centre(const visp_rect &r)
{
	return { r.x + r.w / 4, r.y + r.h / 4, r.w / 2, r.h / 2 };
}

visp_layout layout(unsigned w = kW, unsigned h = kH)
{
	visp_layout l;
	visp_scene_layout(w, h, &l);
	return l;
}

/* Y statistics, and the mean chroma distance from grey (|U - 128| + |V - 128|), of a rect. */
struct Picture {
	double y = 0, ySd = 0, chroma = 0;
};

Picture picture(const Bytes &f, unsigned w, unsigned h, const visp_rect &r)
{
	double sum = 0, sq = 0, c = 0;
	unsigned n = 0;
	for (unsigned y = r.y; y < r.y + r.h; y++)
		for (unsigned x = r.x; x < r.x + r.w; x++) {
			double v = f[size_t(y) * w + x];
			size_t uv = size_t(w) * h + size_t(y / 2) * w + (x & ~1u);
			sum += v;
			sq += v * v;
			c += std::abs(f[uv] - 128) + std::abs(f[uv + 1] - 128);
			n++;
		}
	Picture p;
	p.y = sum / n;
	p.ySd = std::sqrt(std::max(0.0, sq / n - p.y * p.y));
	p.chroma = c / n;
	return p;
}

/* The mean of a metric over a set of patches. */
double overPatches(const Bytes &f, const std::vector<unsigned> &patches, double Picture::*metric)
{
	visp_layout l = layout();
	double sum = 0;
	for (unsigned p : patches)
		sum += picture(f, kW, kH, centre(l.patch[p])).*metric;
	return sum / patches.size();
}

/* Each order's 2 x 2 cell, written out: the mapping the measurements below rely on. */
TEST(Sensor, BayerOrdersPutEachColourWhereTheirNamesSay)
{
	const struct {
		unsigned order;
		unsigned cell[4]; /* (0,0) (1,0) (0,1) (1,1) */
	} cases[] = {
		{ VISP_BAYER_RGGB, { VISP_R, VISP_GR, VISP_GB, VISP_B } },
		{ VISP_BAYER_GRBG, { VISP_GR, VISP_R, VISP_B, VISP_GB } },
		{ VISP_BAYER_GBRG, { VISP_GB, VISP_B, VISP_R, VISP_GR } },
		{ VISP_BAYER_BGGR, { VISP_B, VISP_GB, VISP_GR, VISP_R } },
	};
	for (const auto &c : cases)
		for (unsigned i = 0; i < 4; i++)
			for (unsigned cellX = 0; cellX < 3; cellX++) /* the cell repeats */
				EXPECT_EQ(visp_colour_at(c.order, 2 * cellX + i % 2, 4 + i / 2),
					  c.cell[i])
					<< "order " << c.order << " site " << i;
}

TEST(Sensor, DarkFrameMeansArePedestalsInEveryBayerOrder)
{
	for (unsigned bayer = 0; bayer < 4; bayer++) {
		SceneSettings s;
		s.kind = SceneKind::Dark;
		s.sensor.bayer = bayer;
		const uint16_t pedestal[4] = { 40, 64, 70, 100 };
		std::copy(pedestal, pedestal + 4, s.sensor.pedestal);
		s.sensor.defects = 0; /* a hot pixel would dwarf the read noise */
		Bytes f = raw(s, sim::untunedStores());
		for (unsigned c = 0; c < 4; c++) {
			Stats st = rawStats(f, kW, { 0, 0, kW, kH }, bayer, c);
			EXPECT_NEAR(st.mean, pedestal[c], 0.3)
				<< "bayer " << bayer << " colour " << c;
			/* Read noise 1.5 DN (quantised to whole DN). */
			EXPECT_NEAR(st.sd, 1.5, 0.4) << "bayer " << bayer << " colour " << c;
		}
	}
}

TEST(Sensor, FlatFieldFallsOffByChannelAsTheVignettingFormulaSays)
{
	SceneSettings s;
	s.kind = SceneKind::Flat;
	s.sensor.conversion_gain = 0; /* no temporal noise */
	s.sensor.dsnu = s.sensor.prnu = 0;
	s.sensor.defects = 0;
	Bytes f = raw(s, sim::untunedStores());
	const double den = double(kW) * kW + double(kH) * kH;
	/* RGGB: a channel's sites at even (dx, dy) offsets from (x0, y0). */
	const struct {
		unsigned channel, x0, y0;
	} sites[] = { { 0, 0, 0 }, { 1, 1, 0 }, { 2, 1, 1 } };
	double corner[3];
	for (const auto &site : sites) {
		const double k = s.sensor.vignette[site.channel] / 4096.0;
		auto v = [&](unsigned x, unsigned y) {
			double dx = 2.0 * x + 1 - kW, dy = 2.0 * y + 1 - kH;
			return 1 - k * (dx * dx + dy * dy) / den;
		};
		auto signal = [&](unsigned x, unsigned y) { return sample(f, kW, x, y) - 64.0; };
		const unsigned cx = kW / 2 + site.x0, cy = kH / 2 + site.y0;
		const unsigned points[][2] = { { site.x0, site.y0 },
					       { kW - 2 + site.x0, kH - 2 + site.y0 },
					       { cx, site.y0 },
					       { site.x0, cy },
					       { kW / 4 + site.x0, kH / 4 + site.y0 } };
		for (auto &p : points)
			EXPECT_NEAR(signal(p[0], p[1]) / signal(cx, cy), v(p[0], p[1]) / v(cx, cy),
				    0.01)
				<< "channel " << site.channel << " at " << p[0] << "," << p[1];
		corner[site.channel] = signal(site.x0, site.y0) / signal(cx, cy);
	}
	EXPECT_NEAR(corner[0], 0.54, 0.01) << "red corners at 54% of the centre";
	EXPECT_NEAR(corner[1], 0.60, 0.01);
	EXPECT_NEAR(corner[2], 0.66, 0.01) << "blue falls off least";
}

TEST(Sensor, ExposureGainAndLightScaleTheSignal)
{
	const visp_rect r = centre(layout().patch[20]);
	auto green = [&](const SceneSettings &s, uint32_t exposure, uint16_t gain) {
		ModuleStores st = sim::untunedStores();
		sim::putLe32(st[VPIX_ID_AE], VISP_AE_EXPOSURE, exposure);
		sim::putLe16(st[VPIX_ID_AE], VISP_AE_GAIN, gain);
		return rawStats(raw(s, st), kW, r, 0, VISP_GR).mean - 64;
	};
	const double base = green(chart(), 10000, 256);
	SceneSettings dim = chart();
	dim.light = 250;
	EXPECT_NEAR(green(chart(), 5000, 256) / base, 0.5, 0.02);
	EXPECT_NEAR(green(chart(), 10000, 512) / base, 2.0, 0.04);
	EXPECT_NEAR(green(dim, 10000, 256) / base, 0.25, 0.02);
	EXPECT_NEAR(green(dim, 20000, 512) / base, 1.0, 0.03);

	/* Auto exposure: a target half as high gives about half the mean signal. */
	ModuleStores st = sim::untunedStores();
	sim::putLe16(st[VPIX_ID_AE], VISP_AE_MODE, 1);
	double high = rawStats(raw(chart(), st), kW, { 0, 0, kW, kH }, 0, VISP_GR).mean - 64;
	sim::putLe16(st[VPIX_ID_AE], VISP_AE_TARGET, 59);
	double low = rawStats(raw(chart(), st), kW, { 0, 0, kW, kH }, 0, VISP_GR).mean - 64;
	EXPECT_NEAR(low / high, 0.5, 0.05);
	EXPECT_NEAR(high / 959, 118.0 * 8 / 4096, 0.03) << "the documented AE goal";

	/* The short WDR frame: exposure / ratio. */
	ModuleStores w = sim::untunedStores();
	sim::putLe16(w[VPIX_ID_WDR], VISP_WDR_RATIO, 8);
	double longG = rawStats(raw(chart(), w, kW, kH, 0), kW, r, 0, VISP_GR).mean - 64;
	double shortG = rawStats(raw(chart(), w, kW, kH, 1), kW, r, 0, VISP_GR).mean - 64;
	EXPECT_NEAR(longG / shortG, 8, 0.4);
}

TEST(Sensor, SameSeedSameBytesOtherSeedOtherBytes)
{
	const ModuleStores st = sim::untunedStores();
	SceneSettings a = chart(), b = chart();
	b.sensor.seed = 2;
	Bytes first = raw(a, st);
	EXPECT_EQ(first, raw(a, st));
	Bytes other = raw(b, st);
	ASSERT_EQ(other.size(), first.size());
	size_t differ = 0;
	for (size_t i = 0; i < first.size(); i += 2)
		differ += first[i] != other[i];
	EXPECT_GT(differ, first.size() / 2 / 2) << "the noise differs nearly everywhere";
	/* The long and short WDR frames draw different noise too. */
	EXPECT_NE(raw(a, st, kW, kH, 0), raw(a, st, kW, kH, 1));
}

TEST(Sensor, SaturatesAndHasHotAndDeadPixels)
{
	SceneSettings s;
	s.kind = SceneKind::Flat;
	s.sensor.defects = 10;
	Bytes mid = raw(s, sim::untunedStores());
	unsigned hot = 0, dead = 0;
	for (unsigned y = 0; y < kH; y++)
		for (unsigned x = 0; x < kW; x++) {
			unsigned v = sample(mid, kW, x, y);
			hot += v == 1023;
			dead += v == 0;
		}
	EXPECT_EQ(hot, 5u);
	EXPECT_EQ(dead, 5u);

	s.light = 5000;
	Bytes bright = raw(s, sim::untunedStores());
	for (size_t i = 0; i < bright.size(); i += 2)
		ASSERT_LE(bright[i] | bright[i + 1] << 8, 1023) << "clipped at 2^bits - 1";
	EXPECT_EQ(rawStats(bright, kW, { kW / 4, kH / 4, kW / 2, kH / 2 }, 0, VISP_GR).mean, 1023);
}

TEST(Stores, UntunedFieldsOverTheBoardsPattern)
{
	Bytes ccm = sim::defaultModule(VPIX_ID_CCM), gamma = sim::defaultModule(VPIX_ID_GAMMA);
	Bytes ae = sim::defaultModule(VPIX_ID_AE), lsc = sim::defaultModule(VPIX_ID_LSC);
	auto le16 = [](const Bytes &b, size_t at) { return int(b[at] | b[at + 1] << 8); };
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(le16(ccm, 2 * size_t(i)), i % 4 == 0 ? 1024 : 0);
	EXPECT_EQ(le16(gamma, 0), 1);
	EXPECT_EQ(le16(gamma, 2 + 2 * 1023), 4095);
	EXPECT_EQ(le16(gamma, 2 + 2 * 512), 2050); /* 2049.5, rounded */
	EXPECT_EQ(le16(ae, 4) | le16(ae, 6) << 16, 10000);
	EXPECT_EQ(le16(lsc, 2039 - 1), 1024);
	/* Bytes of no field keep the pattern (i * 7 + parId * 29 + (i >> 8)). */
	for (size_t i : { size_t(146), size_t(200), size_t(287) })
		EXPECT_EQ(ccm[i], uint8_t(i * 7 + VPIX_ID_CCM * 29 + (i >> 8))) << i;
	EXPECT_EQ(lsc[3300], uint8_t(3300 * 7 + VPIX_ID_LSC * 29 + (3300 >> 8)));
	EXPECT_EQ(ae[10], uint8_t(10 * 7 + VPIX_ID_AE * 29));
}

/* One edit of the stores and what it must do to the untuned picture. */
struct Tuning {
	const char *what;
	std::function<void(ModuleStores &)> edit;
	std::function<double(const Bytes &)> metric;
	double lowest, highest; /* bounds of tuned / untuned */
};

void setWhiteBalance(ModuleStores &st)
{
	auto g = sim::greyResponse(chart(), st);
	const double perColour[4] = { g[0], g[1], g[1], g[2] };
	for (int c = 0; c < 4; c++)
		sim::putLe16(st[VPIX_ID_AWB], VISP_AWB_GAIN + 2 * size_t(c),
			     int(std::lround(1024 * g[1] / perColour[c])));
}

TEST(Pipeline, EachStageMovesTheUntunedPictureTheRightWay)
{
	const std::vector<unsigned> greys = { 19, 20, 21, 22 };
	const std::vector<unsigned> colours = { 0, 1,  2,  3,  4,  5,  6,  7,  8,
						9, 10, 11, 12, 13, 14, 15, 16, 17 };
	auto chroma = [](std::vector<unsigned> p) {
		return [p](const Bytes &f) { return overPatches(f, p, &Picture::chroma); };
	};
	auto luma = [](std::vector<unsigned> p) {
		return [p](const Bytes &f) { return overPatches(f, p, &Picture::y); };
	};
	auto put = [](int id, size_t at, int v) {
		return [=](ModuleStores &st) { sim::putLe16(st[id], at, v); };
	};
	const visp_layout l = layout();
	auto area = [](const visp_rect &r, double Picture::*m) {
		return [=](const Bytes &f) { return picture(f, kW, kH, r).*m; };
	};
	const Tuning cases[] = {
		{ "white balance takes the cast off the greys (down to their noise)",
		  setWhiteBalance, chroma(greys), 0, 0.4 },
		{ "grey world does too", put(VPIX_ID_AWB, VISP_AWB_MODE, 1), chroma(greys), 0,
		  0.5 },
		{ "black level darkens the dark patches",
		  [](ModuleStores &st) {
			  for (int c = 0; c < 4; c++)
				  sim::putLe16(st[VPIX_ID_BLC], 2 * size_t(c), 64);
		  },
		  luma({ 22, 23 }), 0, 0.8 },
		{ "an sRGB curve lifts the mid greys",
		  [](ModuleStores &st) { sim::putSrgbCurve(st[VPIX_ID_GAMMA]); }, luma({ 21, 22 }),
		  1.4, 3 },
		{ "gamma off (bypass) keeps the linear picture", put(VPIX_ID_GAMMA, 0, 0),
		  luma({ 21, 22 }), 0.97, 1.03 },
		{ "a saturating matrix raises the colours' chroma",
		  [](ModuleStores &st) {
			  const int m[9] = { 1741, -358, -359, -358, 1741, -359, -358, -358, 1740 };
			  for (int i = 0; i < 9; i++)
				  sim::putLe16(st[VPIX_ID_CCM], 2 * size_t(i), m[i]);
		  },
		  chroma(colours), 1.3, 3 },
		{ "a matrix offset lifts every patch", put(VPIX_ID_CCM, VISP_CCM_OFFSET + 2, 400),
		  luma({ 22, 23 }), 1.2, 3 },
		{ "brightness adds to Y", put(VPIX_ID_BCSH, VISP_BCSH_BRIGHTNESS, 40), luma({ 23 }),
		  1.5, 3 },
		{ "saturation 0 leaves no chroma", put(VPIX_ID_BCSH, VISP_BCSH_SATURATION, 0),
		  chroma(colours), 0, 0.1 },
		{ "contrast spreads Y", put(VPIX_ID_BCSH, VISP_BCSH_CONTRAST, 512), luma({ 23 }), 0,
		  0.8 },
		{ "lens shading evens the flat grey area",
		  [](ModuleStores &st) { sim::perfectTuning(st, chart(), kW, kH); },
		  [&](const Bytes &f) {
			  /* Y at the far end of the grey area over Y at its near end. */
			  visp_rect nearEnd = { l.flat.x, l.flat.y + l.flat.h / 2, 8, 8 };
			  visp_rect farEnd = { l.flat.x + l.flat.w - 9, l.flat.y + l.flat.h / 2, 8,
					       8 };
			  return picture(f, kW, kH, farEnd).y / picture(f, kW, kH, nearEnd).y;
		  },
		  1.01, 1.5 },
		{ "luma denoise (3 x 3) smooths the grey area", put(VPIX_ID_YDNS, 0, 255),
		  area(centre(l.flat), &Picture::ySd), 0, 0.75 },
		{ "luma denoise (5 x 5) smooths it more", put(VPIX_ID_MDNS, 0, 255),
		  area(centre(l.flat), &Picture::ySd), 0, 0.6 },
		{ "Bayer denoise smooths it", put(VPIX_ID_SDNS, 0, 255),
		  area(centre(l.flat), &Picture::ySd), 0, 0.8 },
		{ "chroma denoise calms the colour noise", put(VPIX_ID_CDNS, 0, 255),
		  [&](const Bytes &f) {
			  /* Spread of U over the grey area. */
			  double sum = 0, sq = 0;
			  unsigned n = 0;
			  for (unsigned y = l.flat.y / 2 + 4; y < (l.flat.y + l.flat.h) / 2 - 4;
			       y++)
				  for (unsigned x = l.flat.x / 2 + 4;
				       x < (l.flat.x + l.flat.w) / 2 - 4; x++) {
					  double u = f[size_t(kW) * kH + size_t(y) * kW + 2 * x];
					  sum += u;
					  sq += u * u;
					  n++;
				  }
			  return std::sqrt(sq / n - (sum / n) * (sum / n));
		  },
		  0, 0.8 },
		{ "sharpening raises the slanted edge's contrast", put(VPIX_ID_YSP, 0, 768),
		  area(l.edge, &Picture::ySd), 1.05, 2 },
	};
	const ModuleStores untuned = sim::untunedStores();
	const Bytes before = nv12(chart(), untuned);
	for (const Tuning &t : cases) {
		ModuleStores st = untuned;
		t.edit(st);
		double ratio = t.metric(nv12(chart(), st)) / t.metric(before);
		EXPECT_GE(ratio, t.lowest) << t.what;
		EXPECT_LE(ratio, t.highest) << t.what;
	}
}

/*
 * The gamma stage reads each input's own curve point: an input that lies on
 * point p exactly (12-bit 1365 and 2730 lie on points 341 and 682) takes
 * curve[p], whatever its neighbours hold. A flat 12-bit raw frame through the
 * untuned (neutral) stages reaches gamma unchanged.
 */
TEST(Pipeline, GammaTakesEachInputsOwnCurvePoint)
{
	constexpr unsigned w = 8, h = 8, bits = 12;
	const struct {
		unsigned input, point, value, neighbours, y;
	} cases[] = {
		{ 1365, 341, 0, 4095, 16 },  /* a dip between spikes: black */
		{ 2730, 682, 4095, 0, 235 }, /* a spike between dips: white */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.input);
		ModuleStores st = sim::untunedStores();
		for (unsigned p : { c.point - 1, c.point + 1 })
			sim::putLe16(st[VPIX_ID_GAMMA], VISP_GAMMA_CURVE + 2 * p,
				     int(c.neighbours));
		sim::putLe16(st[VPIX_ID_GAMMA], VISP_GAMMA_CURVE + 2 * c.point, int(c.value));
		Bytes raw(size_t(w) * h * 2);
		for (size_t i = 0; i < raw.size(); i += 2) {
			raw[i] = uint8_t(c.input);
			raw[i + 1] = uint8_t(c.input >> 8);
		}
		const visp_stores view = sim::storesView(st);
		Bytes out(size_t(w) * h * 3 / 2), work(visp_nv12_workspace(w, h));
		ASSERT_EQ(visp_render_nv12(raw.data(), nullptr, VISP_BAYER_RGGB, bits, &view, w, h,
					   out.data(), work.data(), work.size()),
			  0);
		for (size_t i = 0; i < size_t(w) * h; i++)
			ASSERT_EQ(out[i], c.y) << "Y at " << i;
	}
}

TEST(Pipeline, CoringKeepsNoiseButSharpensTheEdge)
{
	const visp_layout l = layout();
	SceneSettings scene = chart();
	scene.sensor.defects = 0; /* a dead pixel sharpened would outweigh the noise */
	ModuleStores st = sim::untunedStores();
	const Bytes before = nv12(scene, st);
	sim::putLe16(st[VPIX_ID_YSP], VISP_YSP_STRENGTH, 768);
	sim::putLe16(st[VPIX_ID_YSP], VISP_YSP_THRESHOLD, 12);
	const Bytes after = nv12(scene, st);
	EXPECT_NEAR(picture(after, kW, kH, centre(l.flat)).ySd,
		    picture(before, kW, kH, centre(l.flat)).ySd, 0.3)
		<< "noise below the threshold is left alone";
	EXPECT_GT(picture(after, kW, kH, l.edge).ySd, picture(before, kW, kH, l.edge).ySd * 1.03);
}

TEST(Pipeline, DefectCorrectionRemovesHotAndDeadPixels)
{
	SceneSettings s;
	s.kind = SceneKind::Flat;
	s.sensor.defects = 40;
	ModuleStores st = sim::untunedStores();
	auto outliers = [&](const Bytes &f) {
		/* Y samples far from the picture's mean. */
		double mean = picture(f, kW, kH, { 0, 0, kW, kH }).y;
		unsigned n = 0;
		for (size_t i = 0; i < size_t(kW) * kH; i++)
			n += std::abs(f[i] - mean) > 40;
		return n;
	};
	unsigned before = outliers(nv12(s, st));
	sim::putLe16(st[VPIX_ID_DPC], VISP_DPC_ENABLE, 1);
	EXPECT_GT(before, 10u);
	EXPECT_EQ(outliers(nv12(s, st)), 0u);
}

TEST(Pipeline, WdrMergeKeepsHighlightsTheLongFrameClips)
{
	/* Four times the light: the long frame clips white and neutral 8 alike. */
	SceneSettings bright = chart();
	bright.light = 4000;
	ModuleStores st = sim::untunedStores();
	sim::perfectTuning(st, chart(), kW, kH); /* a tuning for the normal light */
	auto step = [&](const ModuleStores &s) {
		Bytes f = nv12(bright, s);
		return overPatches(f, { 18 }, &Picture::y) - overPatches(f, { 19 }, &Picture::y);
	};
	EXPECT_LT(step(st), 2) << "clipped together";
	sim::putLe16(st[VPIX_ID_WDR], VISP_WDR_ENABLE, 1);
	sim::putLe32(st[VPIX_ID_TOP], TOP_WDR_ENABLE_OFFSET, 1);
	EXPECT_GT(step(st), 5) << "told apart after the merge";
	/* Without sensor 0's second frame the wdr store alone changes nothing. */
	ModuleStores noShort = st;
	sim::putLe32(noShort[VPIX_ID_TOP], TOP_WDR_ENABLE_OFFSET, 0);
	EXPECT_LT(step(noShort), 2);
}

TEST(Pipeline, GradientDemosaicIsAsFaithfulOnFlatPatchesAndDiffersOnEdges)
{
	const visp_layout l = layout();
	ModuleStores st = sim::untunedStores();
	sim::perfectTuning(st, chart(), kW, kH);
	Bytes bilinear = nv12(chart(), st);
	sim::putLe16(st[VPIX_ID_DMSC], VISP_DMSC_METHOD, 1);
	Bytes gradient = nv12(chart(), st);
	EXPECT_NE(bilinear, gradient);
	EXPECT_NEAR(overPatches(gradient, { 21 }, &Picture::y),
		    overPatches(bilinear, { 21 }, &Picture::y), 1.0);
	EXPECT_GT(picture(gradient, kW, kH, l.edge).ySd, picture(bilinear, kW, kH, l.edge).ySd);
}

TEST(Pipeline, HueTurnsTheChroma)
{
	ModuleStores st = sim::untunedStores();
	sim::perfectTuning(st, chart(), kW, kH);
	const visp_rect red = centre(layout().patch[14]);
	auto uv = [&](const Bytes &f) {
		size_t at = size_t(kW) * kH + size_t((red.y + red.h / 2) / 2) * kW +
			    ((red.x + red.w / 2) & ~1u);
		return std::array<int, 2>{ f[at] - 128, f[at + 1] - 128 };
	};
	auto before = uv(nv12(chart(), st));
	sim::putLe16(st[VPIX_ID_BCSH], VISP_BCSH_HUE, 180);
	auto turned = uv(nv12(chart(), st));
	EXPECT_NEAR(turned[0], -before[0], 3);
	EXPECT_NEAR(turned[1], -before[1], 3);
	sim::putLe16(st[VPIX_ID_BCSH], VISP_BCSH_HUE, 90);
	auto quarter = uv(nv12(chart(), st));
	EXPECT_NEAR(quarter[0], -before[1], 3);
	EXPECT_NEAR(quarter[1], before[0], 3);
}

/* Mean CIEDE2000 of an NV12 chart's patches against the D65 references, as verify reports it. */
double chartError(const Bytes &nv12, unsigned w, unsigned h)
{
	auto means = sim::patchMeans(nv12, w, h);
	double sum = 0;
	for (unsigned i = 0; i < VISP_PATCHES; i++)
		sum += tc::deltaE2000(tc::srgbToLab(means[i]),
				      tc::srgbToLab(sim::referenceSrgb(i)));
	return sum / VISP_PATCHES;
}

/*
 * No 3x3 matrix reproduces a real camera's chart: the best tuning worked out
 * from the truths reaches the least-squares limit worked out from the spectra
 * alone (within what 8-bit pictures and the pipeline's integers add), under
 * daylight, tungsten and a fluorescent tube.
 */
TEST(Pipeline, BestTuningFromTheTruthsReachesTheCamerasLimit)
{
	const spectral::SpectralData *data = spectral::builtinData();
	ASSERT_NE(data, nullptr);
	const spectral::Camera *camera = spectral::findCamera(*data, "D5100");
	ASSERT_NE(camera, nullptr);
	std::vector<spectral::Vec3> refs;
	for (const spectral::Reference &r : spectral::chartReferences(*data))
		refs.push_back(r.xyz);
	for (const char *light : { "D65", "A", "FL11" }) {
		SCOPED_TRACE(light);
		const unsigned w = 640, h = 480;
		spectral::Spectrum spectrum;
		std::string error;
		ASSERT_TRUE(spectral::namedLight(*data, light, spectrum, error)) << error;
		const double limit =
			spectral::fitLeastSquares(spectral::balancedChart(*data, *camera, spectrum),
						  refs)
				.mean;
		SceneSettings s = chart();
		s.palette = spectral::namedPalette(light);
		ModuleStores st = sim::untunedStores();
		EXPECT_GT(chartError(nv12(s, st, w, h), w, h), 15) << "untuned";
		sim::perfectTuning(st, s, w, h);
		const double tuned = chartError(nv12(s, st, w, h), w, h);
		std::printf("%s: tuned mean dE2000 %.3f, least-squares limit %.3f\n", light, tuned,
			    limit);
		EXPECT_NEAR(tuned, limit, 0.15);
	}
}

} /* namespace */

namespace
{

/* The driver's frame cache: a frame is reused only while all its inputs stay the same. */
TEST(SceneFrames, ReuseFollowsEveryInput)
{
	sim::SceneFrames frames;
	sim::RawFrameSettings raw;
	raw.width = kW;
	raw.frameSize = kW * kH * 2;
	sim::Nv12Settings nv;
	nv.width = kW;
	nv.frameSize = kW * kH * 3 / 2;
	ModuleStores st = sim::untunedStores();
	SceneSettings scene = chart();

	const Bytes r0 = frames.raw(scene, raw, st, 0), n0 = frames.nv12(scene, raw, nv, st);
	EXPECT_EQ(r0, sim::renderRaw(scene, kW, kH, kBits, shotOf(st)));
	EXPECT_EQ(n0, nv12(scene, st));

	sim::putLe16(st[VPIX_ID_CCM], 0, 900); /* the pipeline's input only */
	EXPECT_EQ(frames.raw(scene, raw, st, 0), r0);
	const Bytes n1 = frames.nv12(scene, raw, nv, st);
	EXPECT_NE(n1, n0);
	EXPECT_EQ(n1, nv12(scene, st));

	sim::putLe32(st[VPIX_ID_AE], VISP_AE_EXPOSURE, 5000); /* the sensor's */
	const Bytes r2 = frames.raw(scene, raw, st, 0);
	EXPECT_NE(r2, r0);
	EXPECT_EQ(r2, sim::renderRaw(scene, kW, kH, kBits, shotOf(st)));
	EXPECT_EQ(frames.nv12(scene, raw, nv, st), nv12(scene, st));

	scene.sensor.seed = 9;
	EXPECT_NE(frames.raw(scene, raw, st, 0), r2);
	scene.palette = spectral::blackbodyPalette(4000);
	EXPECT_EQ(frames.nv12(scene, raw, nv, st), nv12(scene, st));

	/* Sizes: a frame is cut or padded with zeros to the writer's frame size. */
	sim::RawFrameSettings longer = raw;
	longer.frameSize += 100;
	Bytes padded = frames.raw(scene, longer, st, 0);
	ASSERT_EQ(padded.size(), longer.frameSize);
	EXPECT_EQ(padded[raw.frameSize + 99], 0);
	EXPECT_TRUE(std::equal(padded.begin(), padded.begin() + raw.frameSize,
			       frames.raw(scene, raw, st, 0).begin()));

	/* The pattern scene gives the test patterns, byte for byte. */
	scene.kind = SceneKind::Pattern;
	EXPECT_EQ(frames.raw(scene, raw, st, 1), sim::rawPattern(raw, 1));
	EXPECT_EQ(frames.nv12(scene, raw, nv, st), sim::nv12Pattern(nv));
}

} /* namespace */

namespace
{

TEST(Geometry, OddAndTinyFramesAndOtherBitDepths)
{
	const ModuleStores st = sim::untunedStores();
	const unsigned sizes[][2] = { { 1, 1 }, { 7, 5 }, { 3, 2 }, { 2, 1 } };
	for (auto &s : sizes)
		EXPECT_EQ(raw(chart(), st, s[0], s[1]).size(), size_t(s[0]) * s[1] * 2)
			<< s[0] << "x" << s[1];
	/* NV12 needs an even size of at least 4 x 4. */
	const struct {
		unsigned w, h;
		bool renders;
	} nv[] = {
		{ 4, 4, true }, { 6, 4, true }, { 5, 4, false }, { 4, 2, false }, { 2, 2, false }
	};
	for (auto &n : nv)
		EXPECT_EQ(nv12(chart(), st, n.w, n.h).size(),
			  n.renders ? size_t(n.w) * n.h * 3 / 2 : 0)
			<< n.w << "x" << n.h;

	/* The slanted edge at a small and a large size: a dark square on a light ground. */
	for (auto &s :
	     { std::array<unsigned, 2>{ kW, kH }, std::array<unsigned, 2>{ 4096, 2160 } }) {
		const visp_layout l = layout(s[0], s[1]);
		Bytes f = raw(chart(), st, s[0], s[1]);
		const visp_rect &sq = l.edge_square, &e = l.edge;
		double dark = rawStats(f, s[0], centre(sq), 0, VISP_GR).mean - 64;
		double light =
			rawStats(f, s[0], { e.x + 1, e.y + 1, e.w / 8, e.h / 8 }, 0, VISP_GR).mean -
			64;
		EXPECT_LT(dark, light * VISP_REFL_EDGE_DARK / VISP_REFL_EDGE_LIGHT * 1.5) << s[0];
		EXPECT_GT(dark, light * VISP_REFL_EDGE_DARK / VISP_REFL_EDGE_LIGHT * 0.5) << s[0];
	}

	/*
	 * The same sensor at 8, 12 and 16 bits (its conversion gain and pedestal in
	 * DN of the frames' depth): the pedestal holds, the best tuning holds (8
	 * bits: 1.49 measured, 1.16 at 12).
	 */
	for (unsigned bits : { 8u, 12u, 16u }) {
		const double scale = std::ldexp(1.0, int(bits) - 10);
		SceneSettings dark, c = chart();
		dark.kind = SceneKind::Dark;
		dark.sensor.defects = 0;
		for (SceneSettings *s : { &dark, &c }) {
			s->sensor.conversion_gain =
				uint32_t(std::lround(s->sensor.conversion_gain * scale));
			std::fill(std::begin(s->sensor.pedestal), std::end(s->sensor.pedestal),
				  uint16_t(64 * scale));
		}
		Bytes d = sim::renderRaw(dark, kW, kH, bits, shotOf(st));
		EXPECT_NEAR(rawStats(d, kW, { 0, 0, kW, kH }, 0, VISP_B).mean, 64 * scale,
			    0.3 * std::max(1.0, scale))
			<< bits;
		ModuleStores tuned = st;
		sim::perfectTuning(tuned, c, kW, kH);
		Bytes r = sim::renderRaw(c, kW, kH, bits, shotOf(tuned));
		EXPECT_LT(chartError(sim::renderNv12(r, {}, c, kW, kH, bits, tuned), kW, kH),
			  bits == 8 ? 1.6 : 1.25)
			<< bits << " bits";
	}
}

} /* namespace */
