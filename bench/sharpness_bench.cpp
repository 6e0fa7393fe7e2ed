/* SPDX-License-Identifier: MIT */
/*
 * The slanted-edge MTF (client/edge_mtf.h): what a measurement costs the
 * tool, on the green quincunx of a 10-bit raw frame with synthetic edges
 * (client/edge_target.h, a Gaussian blur of sigma 1 pixel, mild noise):
 * one 128 x 128 region, and the five zones of a 1920 x 1080 frame (a 320 x
 * 320 edge at the centre, 192 x 192 ones towards the corners). Each beside a
 * bare pass over the same pixels: reading every green sample of the regions
 * once and summing it, the least any measurement must do.
 */
#include <cmath>
#include <random>

#include "bench/bench.h"
#include "bench/board_daemon.h"
#include "client/edge_mtf.h"
#include "client/edge_target.h"

namespace bench
{

namespace
{

constexpr unsigned kW = 1920, kH = 1080, kBits = 10, kBlack = 64;

/* A raw frame (GRBG) of a flat grey with an edge rendered into each zone. */
std::vector<uint8_t> frameWithEdges(const std::vector<tc::Region> &zones)
{
	std::vector<double> level(size_t(kW) * kH, 0.45);
	for (const tc::Region &z : zones) {
		tc::EdgeTarget t;
		t.angle = 5;
		t.x = z.width / 2.0 + 0.3;
		t.y = z.height / 2.0;
		t.dark = 0.1;
		t.light = 0.8;
		const std::vector<double> edge = tc::renderEdge(t, z.width, z.height);
		for (unsigned y = 0; y < z.height; y++)
			for (unsigned x = 0; x < z.width; x++)
				level[size_t(z.y + y) * kW + z.x + x] =
					edge[size_t(y) * z.width + x];
	}
	std::mt19937 rng(1);
	std::normal_distribution<double> noise(0, 0.004);
	std::vector<uint8_t> frame(level.size() * 2);
	for (size_t i = 0; i < level.size(); i++) {
		const double code = kBlack + (level[i] + noise(rng)) * ((1 << kBits) - 1 - kBlack);
		const long c = std::lround(std::fmin(std::fmax(code, 0), (1 << kBits) - 1));
		frame[2 * i] = uint8_t(c);
		frame[2 * i + 1] = uint8_t(c >> 8);
	}
	return frame;
}

/* The bare pass: every green sample of the zones, read and summed. */
double barePass(const std::vector<uint8_t> &frame, const tc::PlaneView &v,
		const std::vector<tc::Region> &zones)
{
	double sum = 0;
	for (const tc::Region &z : zones)
		for (unsigned y = z.y; y < z.y + z.height; y++)
			for (unsigned x = z.x + (unsigned(v.quincunx) + z.x + y) % 2;
			     x < z.x + z.width; x += 2) {
				const uint8_t *b = frame.data() + 2 * (size_t(y) * kW + x);
				sum += double(unsigned(b[0]) | unsigned(b[1]) << 8) - v.black;
			}
	return sum;
}

} /* namespace */

void runSharpness(const Settings &s, Report &r)
{
	progress("sharpness: slanted-edge MTF");
	const unsigned big = 320, small = 192;
	const std::vector<tc::Region> zones = {
		{ (kW - big) / 2, (kH - big) / 2, big, big },
		{ kW / 8, kH / 8, small, small },
		{ kW * 7 / 8 - small, kH / 8, small, small },
		{ kW / 8, kH * 7 / 8 - small, small, small },
		{ kW * 7 / 8 - small, kH * 7 / 8 - small, small, small },
	};
	const std::vector<uint8_t> frame = frameWithEdges(zones);
	tc::PlaneView view;
	std::string error;
	if (!tc::greenPlane(frame, kW, kH, kBits, "GRBG", kBlack, view, error))
		die(error);
	const tc::Region centre = { kW / 2 - 64, kH / 2 - 64, 128, 128 };
	const std::vector<tc::Region> one = { centre };

	/* Checked once: every zone measures. */
	for (const tc::EdgeMtf &m : tc::measureZones(view, zones))
		if (!m.ok)
			die("a zone did not measure: " + m.refusal);

	volatile double sink = 0;
	std::vector<double> tOne, tOneBare, tZones, tZonesBare;
	const unsigned runs = s.repeats * 5; /* each run is short */
	for (unsigned i = 0; i < runs; i++) {
		tOne.push_back(timeIt([&] { sink = tc::measureEdge(view, centre).mtf50; }));
		tOneBare.push_back(timeIt([&] { sink = barePass(frame, view, one); }));
		tZones.push_back(timeIt([&] { sink = tc::measureZones(view, zones)[0].mtf50; }));
		tZonesBare.push_back(timeIt([&] { sink = barePass(frame, view, zones); }));
	}
	(void)sink;
	const double o = median(tOne), ob = median(tOneBare);
	const double z = median(tZones), zb = median(tZonesBare);
	r.rows.push_back({ "MTF of one 128x128 region, raw green", us(o), us(ob), fixed(ob / o, 3),
			   "-", "-",
			   "per sample: a copy, two gradients, three centroid passes, a bin; "
			   "then a direct transform of the line spread at each frequency asked "
			   "(the curve, MTF50's search); reference: a bare pass over the "
			   "region's greens" });
	r.rows.push_back({ "MTF of five zones of a 1920x1080 raw frame", us(z), us(zb),
			   fixed(zb / z, 3), "-", "-",
			   "320x320 at the centre, four 192x192 towards the corners; reference: "
			   "a bare pass over the zones' greens" });
	r.notes.push_back(
		"slanted-edge MTF on the host: " + us(o) + " for a 128x128 region, " + us(z) +
		" for five zones of a 1920x1080 raw frame (bare passes: " + us(ob) + ", " + us(zb) +
		"); medians of " + std::to_string(runs) + " runs, one thread.");
}

} /* namespace bench */
