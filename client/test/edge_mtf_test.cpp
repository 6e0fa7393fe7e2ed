/* SPDX-License-Identifier: MIT */
/*
 * The slanted-edge MTF against synthetic edges of a known Gaussian blur
 * (client/edge_target.h), whose MTF is known in closed form: MTF50 within 2%
 * and the angle within 0.1 degree, on a plane of doubles, on the green
 * quincunx of a raw Bayer frame and on the Y of an NV12 frame, with noise in
 * some cases; the overshoot of a sharpened edge; and the refusals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "client/edge_mtf.h"
#include "client/edge_target.h"

namespace
{

constexpr unsigned kSize = 128;
constexpr unsigned kBits = 10, kBlack = 64;

enum class Kind {
	Doubles,
	RawGreen,
	Nv12Luma
};

/* A frame holding a rendered target, and the view the measurement reads. */
struct Frame {
	std::vector<double> doubles;
	std::vector<uint8_t> bytes;
	tc::PlaneView view;
};

Frame make(const tc::EdgeTarget &t, Kind kind, double noise, unsigned w = kSize, unsigned h = kSize)
{
	Frame f;
	f.doubles = tc::renderEdge(t, w, h);
	std::mt19937 rng(12345);
	std::normal_distribution<double> gauss(0, noise);
	for (double &v : f.doubles)
		v += noise > 0 ? gauss(rng) : 0;
	std::string error;
	switch (kind) {
	case Kind::Doubles:
		f.view = tc::doublePlane(f.doubles, w, h);
		break;
	case Kind::RawGreen: /* every colour sees the same edge */
		f.bytes.resize(size_t(w) * h * 2);
		for (size_t i = 0; i < f.doubles.size(); i++) {
			const double code = kBlack + f.doubles[i] * ((1 << kBits) - 1 - kBlack);
			const long c = std::lround(std::clamp(code, 0.0, double((1 << kBits) - 1)));
			f.bytes[2 * i] = uint8_t(c);
			f.bytes[2 * i + 1] = uint8_t(c >> 8);
		}
		EXPECT_TRUE(tc::greenPlane(f.bytes, w, h, kBits, "GRBG", kBlack, f.view, error))
			<< error;
		break;
	case Kind::Nv12Luma: /* studio range */
		f.bytes.assign(size_t(w) * h * 3 / 2, 128);
		for (size_t i = 0; i < f.doubles.size(); i++)
			f.bytes[i] = uint8_t(
				std::lround(std::clamp(16 + 219 * f.doubles[i], 0.0, 255.0)));
		EXPECT_TRUE(tc::lumaPlane(f.bytes, w, h, f.view, error)) << error;
		break;
	}
	return f;
}

tc::EdgeTarget target(double angle, double sigma, bool horizontal = false, bool lightRight = true)
{
	tc::EdgeTarget t;
	t.angle = angle;
	t.horizontal = horizontal;
	t.lightRight = lightRight;
	t.x = t.y = kSize / 2 + 0.3;
	t.dark = 0.1;
	t.light = 0.8;
	t.psf = { { 1, sigma } };
	return t;
}

struct Case {
	double angle, sigma;
	Kind kind = Kind::Doubles;
	double noise = 0; /* sigma, in units of the full scale */
	bool horizontal = false, lightRight = true;
};

const Case kCases[] = {
	{ 3, 0.6 },
	{ 5, 0.6 },
	{ 8, 0.6 },
	{ 10, 0.6 },
	{ 3, 1.0 },
	{ 5, 1.0 },
	{ 8, 1.0 },
	{ 10, 1.0 },
	{ 3, 1.6 },
	{ 5, 1.6 },
	{ 8, 1.6 },
	{ 10, 1.6 },
	{ 5, 1.0, Kind::Doubles, 0.0035 },	     /* 0.5% of the step */
	{ -8, 1.6, Kind::Doubles, 0, false, false }, /* leaning the other way, light at left */
	{ 5, 1.0, Kind::Doubles, 0, true },	     /* near the rows */
	{ 3, 0.6, Kind::RawGreen },
	{ 10, 1.0, Kind::RawGreen, 0.0035, true },
	{ 5, 0.6, Kind::Nv12Luma },
	{ 8, 1.6, Kind::Nv12Luma, 0.0035, true },
};

const char *name(Kind k)
{
	return k == Kind::Doubles ? "doubles" : k == Kind::RawGreen ? "raw green" : "NV12 Y";
}

TEST(EdgeMtf, MatchesTheClosedFormOfAGaussianBlur)
{
	for (const Case &c : kCases) {
		const tc::EdgeTarget t = target(c.angle, c.sigma, c.horizontal, c.lightRight);
		const Frame f = make(t, c.kind, c.noise);
		const tc::EdgeMtf m = tc::measureEdge(f.view, tc::Region{});
		const std::string what = std::string(name(c.kind)) + " angle " +
					 std::to_string(c.angle) + " sigma " +
					 std::to_string(c.sigma) + (c.noise > 0 ? " noisy" : "") +
					 (c.horizontal ? " horizontal" : "");
		ASSERT_TRUE(m.ok) << what << ": " << m.refusal;
		const double error50 = m.mtf50 / t.mtf50() - 1;
		const double errorQuarter = m.mtfQuarter - t.mtf(0.25);
		double errorCurve = 0; /* the largest, up to the Nyquist frequency */
		for (size_t i = 0; i < m.frequency.size() && m.frequency[i] <= 0.5; i++)
			errorCurve =
				std::max(errorCurve, std::fabs(m.mtf[i] - t.mtf(m.frequency[i])));
		std::printf("%-44s MTF50 %.4f (true %.4f, %+.2f%%), MTF(0.25) %+.4f, angle %+.3f, "
			    "curve %.4f, overshoot %.4f\n",
			    what.c_str(), m.mtf50, t.mtf50(), 100 * error50, errorQuarter,
			    m.angle - c.angle, errorCurve, m.overshoot);
		EXPECT_EQ(m.vertical, !c.horizontal) << what;
		EXPECT_LT(std::fabs(error50), 0.02) << what;
		EXPECT_LT(std::fabs(errorQuarter), 0.02) << what;
		EXPECT_LT(std::fabs(m.angle - c.angle), 0.1) << what;
		if (c.noise == 0 && c.kind != Kind::Nv12Luma) { /* unquantised or 10 bits */
			EXPECT_LT(errorCurve, 0.005) << what;
		}
		EXPECT_LT(m.overshoot, 0.01) << what;
		/* The curve starts at 1 and passes through its own MTF50. */
		ASSERT_GT(m.mtf.size(), 30u);
		EXPECT_NEAR(m.mtf[0], 1, 1e-9);
		const double scale = c.kind == Kind::RawGreen	? (1 << kBits) - 1 - kBlack
				     : c.kind == Kind::Nv12Luma ? 219
								: 1;
		EXPECT_NEAR(m.high - m.low, 0.7 * scale, 0.01 * scale) << what;
	}
}

TEST(EdgeMtf, ReportsTheOvershootOfASharpenedEdge)
{
	/* An unsharp mask: the edge's blur, plus 0.6 of it less a wider one. */
	tc::EdgeTarget t = target(5, 0.8);
	t.psf = { { 1.6, 0.8 }, { -0.6, 2.0 } };
	const Frame f = make(t, Kind::Doubles, 0);
	const tc::EdgeMtf m = tc::measureEdge(f.view, tc::Region{});
	ASSERT_TRUE(m.ok) << m.refusal;
	std::printf("sharpened: overshoot %.4f (true %.4f), undershoot %.4f, MTF50 %.4f (true "
		    "%.4f)\n",
		    m.overshoot, t.overshoot(), m.undershoot, m.mtf50, t.mtf50());
	EXPECT_GT(t.overshoot(), 0.05);
	EXPECT_NEAR(m.overshoot, t.overshoot(), 0.005);
	EXPECT_NEAR(m.undershoot, t.overshoot(), 0.005); /* the mask is symmetric */
	EXPECT_LT(std::fabs(m.mtf50 / t.mtf50() - 1), 0.02);
}

TEST(EdgeMtf, RefusesWhatItCannotMeasure)
{
	const Frame flat = make(target(5, 1.0), Kind::Doubles, 0.0035, 512, 128);
	const tc::EdgeTarget bright = [] {
		tc::EdgeTarget t = target(5, 1.0);
		t.light = 1.3; /* beyond full scale */
		return t;
	}();
	const Frame clipped = make(bright, Kind::RawGreen, 0);
	const Frame shallow = make(target(1, 1.0), Kind::Doubles, 0);
	const Frame steep = make(target(25, 1.0), Kind::Doubles, 0);
	const Frame plain = make(target(5, 1.0), Kind::Doubles, 0);
	Frame bent = make(target(3, 1.0), Kind::Doubles, 0); /* 3 degrees above, 14 below */
	const std::vector<double> lower = tc::renderEdge(target(14, 1.0), kSize, kSize);
	std::copy(lower.begin() + kSize * kSize / 2, lower.end(),
		  bent.doubles.begin() + kSize * kSize / 2);
	const struct {
		const Frame *frame;
		tc::Region region;
		const char *reason;
	} cases[] = {
		{ &flat, { 300, 0, 128, 128 }, "no edge: the contrast" },
		{ &plain, { 0, 0, 40, 128 }, "no edge: the contrast" }, /* noiseless and flat */
		{ &clipped, {}, "clipped: " },
		{ &shallow, {}, "the edge is 1.00 degrees from the axis" },
		{ &steep, {}, "the edge is 25.00 degrees from the axis" },
		{ &plain, { 55, 0, 40, 128 }, "the edge is too near the region's side" },
		{ &bent, {}, "the edge is not straight" },
		{ &plain, { 0, 0, 128, 10 }, "the region is too small" },
		{ &plain, { 100, 0, 64, 64 }, "is not inside the 128x128 plane" },
	};
	for (auto &c : cases) {
		const tc::EdgeMtf m = tc::measureEdge(c.frame->view, c.region);
		EXPECT_FALSE(m.ok) << c.reason;
		EXPECT_NE(m.refusal.find(c.reason), std::string::npos)
			<< "wanted \"" << c.reason << "\", got \"" << m.refusal << "\"";
	}
}

TEST(EdgeMtf, MeasuresEachZone)
{
	const Frame f = make(target(5, 1.0), Kind::RawGreen, 0.0035);
	const std::vector<tc::Region> zones = { { 32, 32, 64, 64 },
						{ 0, 0, 40, 40 },
						{ 16, 0, 96, 128 } };
	const std::vector<tc::EdgeMtf> m = tc::measureZones(f.view, zones);
	ASSERT_EQ(m.size(), 3u);
	EXPECT_TRUE(m[0].ok) << m[0].refusal;
	EXPECT_FALSE(m[1].ok);
	EXPECT_TRUE(m[2].ok) << m[2].refusal;
	EXPECT_EQ(m[2].region.x, 16u);
	const double truth = target(5, 1.0).mtf50();
	EXPECT_LT(std::fabs(m[0].mtf50 / truth - 1), 0.03); /* a smaller region, noisier */
	EXPECT_LT(std::fabs(m[2].mtf50 / truth - 1), 0.02);
}

TEST(EdgeMtf, ReadsTheGreensOfEachBayerOrder)
{
	/* Only the greens see the edge; the other sites hold a flat grey. */
	const std::vector<double> edge = tc::renderEdge(target(5, 1.0), kSize, kSize);
	for (const char *order : { "RGGB", "BGGR", "GRBG", "GBRG" }) {
		unsigned channel[4];
		ASSERT_TRUE(tc::bayerChannels(order, channel));
		std::vector<uint8_t> frame(size_t(kSize) * kSize * 2);
		for (unsigned y = 0; y < kSize; y++)
			for (unsigned x = 0; x < kSize; x++) {
				const unsigned ch = channel[(y % 2) * 2 + x % 2];
				const size_t i = size_t(y) * kSize + x;
				const double level = ch == 1 || ch == 2 ? edge[i] : 0.45;
				const long code = std::lround(kBlack + level * 900);
				frame[2 * i] = uint8_t(code);
				frame[2 * i + 1] = uint8_t(code >> 8);
			}
		tc::PlaneView view;
		std::string error;
		ASSERT_TRUE(tc::greenPlane(frame, kSize, kSize, kBits, order, kBlack, view, error));
		const tc::EdgeMtf m = tc::measureEdge(view, tc::Region{ 1, 0, 126, 128 });
		ASSERT_TRUE(m.ok) << order << ": " << m.refusal;
		EXPECT_LT(std::fabs(m.mtf50 / target(5, 1.0).mtf50() - 1), 0.02) << order;
	}
}

TEST(EdgeMtf, RejectsBadFrames)
{
	tc::PlaneView view;
	std::string error;
	const std::vector<uint8_t> small(100);
	EXPECT_FALSE(tc::greenPlane(small, 64, 64, 10, "RGGB", 64, view, error));
	EXPECT_FALSE(tc::greenPlane(std::vector<uint8_t>(64 * 64 * 2), 64, 64, 10, "RGBG", 64, view,
				    error));
	EXPECT_NE(error.find("RGBG"), std::string::npos);
	EXPECT_FALSE(tc::lumaPlane(small, 64, 64, view, error));
}

} /* namespace */
