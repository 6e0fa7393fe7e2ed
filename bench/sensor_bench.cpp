/* SPDX-License-Identifier: MIT */
/*
 * The sensor characterisation (client/sensor_char.h): what it costs the tool
 * to characterise a series of 16 exposure steps (a pair of flat frames each)
 * and 4 darks, 12-bit raw frames of 1920 x 1080 (GRBG) with a region of
 * interest of 256 x 256 at the centre: once over every site of the region,
 * and once per Bayer channel (four runs over a quarter of the sites each).
 * Beside a bare pass over the same pixels: every sample of the region of
 * every frame read once and summed, the least any characterisation must do.
 */
#include <cmath>
#include <random>

#include "bench/bench.h"
#include "bench/board_daemon.h"
#include "client/sensor_char.h"

namespace bench
{

namespace
{

constexpr unsigned kW = 1920, kH = 1080, kSteps = 16, kDarks = 4, kRoi = 256;
constexpr double kBlack = 64, kMax = 4095, kGain = 1.0, kRead = 5, kFullWell = 3600;

/* A raw frame at a mean of electrons per pixel inside the region, black
 * outside: Gaussian shot and read noise, a full well, the ADC's clip. */
std::vector<uint8_t> frame(const tc::Region &roi, double electrons, std::mt19937 &rng)
{
	std::vector<uint8_t> f(size_t(kW) * kH * 2);
	for (size_t i = 0; i < f.size(); i += 2)
		f[i] = uint8_t(kBlack);
	std::normal_distribution<double> unit(0, 1);
	for (unsigned y = roi.y; y < roi.y + roi.height; y++)
		for (unsigned x = roi.x; x < roi.x + roi.width; x++) {
			const double e =
				std::fmin(kFullWell, electrons + std::sqrt(electrons) * unit(rng));
			const double dn = kBlack + kGain * (e + kRead * unit(rng));
			const long c = std::lround(std::fmin(std::fmax(dn, 0), kMax));
			uint8_t *b = f.data() + 2 * (size_t(y) * kW + x);
			b[0] = uint8_t(c);
			b[1] = uint8_t(c >> 8);
		}
	return f;
}

tc::PlaneView view(const std::vector<uint8_t> &f)
{
	tc::PlaneView v;
	v.data = f.data();
	v.type = tc::SampleType::Le16;
	v.width = kW;
	v.height = kH;
	v.stride = kW;
	v.clipLow = 0;
	v.clipHigh = kMax;
	return v;
}

/* The bare pass: every sample of the region of every frame, read and summed. */
double barePass(const std::vector<std::vector<uint8_t>> &frames, const tc::Region &roi)
{
	double sum = 0;
	for (const std::vector<uint8_t> &f : frames)
		for (unsigned y = roi.y; y < roi.y + roi.height; y++)
			for (unsigned x = roi.x; x < roi.x + roi.width; x++) {
				const uint8_t *b = f.data() + 2 * (size_t(y) * kW + x);
				sum += double(unsigned(b[0]) | unsigned(b[1]) << 8);
			}
	return sum;
}

} /* namespace */

void runSensor(const Settings &s, Report &r)
{
	progress("sensor: characterisation of a 16-step series");
	const tc::Region roi = { (kW - kRoi) / 2, (kH - kRoi) / 2, kRoi, kRoi };
	std::mt19937 rng(1);
	std::vector<std::vector<uint8_t>> frames;
	frames.reserve(2 * kSteps + kDarks);
	tc::SensorSeries series;
	for (unsigned i = 0; i < kSteps; i++) {
		const double electrons = 1.3 * kFullWell * i / (kSteps - 1);
		frames.push_back(frame(roi, electrons, rng));
		frames.push_back(frame(roi, electrons, rng));
	}
	for (unsigned i = 0; i < kDarks; i++)
		frames.push_back(frame(roi, 0, rng));
	for (unsigned i = 0; i < kSteps; i++) {
		tc::ExposureStep step;
		step.exposure = i;
		step.a = view(frames[2 * i]);
		step.b = view(frames[2 * i + 1]);
		series.steps.push_back(step);
	}
	for (unsigned i = 0; i < kDarks; i++)
		series.darks.push_back(view(frames[2 * kSteps + i]));
	tc::SensorOptions options;
	options.region = roi;

	/* Checked once: the series characterises, on every site and per channel. */
	const tc::SensorFigures once = tc::characteriseSensor(series, options);
	if (!once.ok)
		die("the series did not characterise: " + once.refusal);
	for (const tc::SensorFigures &c : tc::characteriseBayer(series, "GRBG", options))
		if (!c.ok)
			die("a channel did not characterise: " + c.refusal);

	volatile double sink = 0;
	std::vector<double> tAll, tBayer, tBare;
	for (unsigned i = 0; i < s.repeats; i++) {
		tAll.push_back(
			timeIt([&] { sink = tc::characteriseSensor(series, options).gain; }));
		tBayer.push_back(timeIt(
			[&] { sink = tc::characteriseBayer(series, "GRBG", options)[0].gain; }));
		tBare.push_back(timeIt([&] { sink = barePass(frames, roi); }));
	}
	(void)sink;
	const double a = median(tAll), b = median(tBayer), bare = median(tBare);
	r.rows.push_back({ "sensor characterisation, 16 steps + 4 darks, 256x256 of 1920x1080 raw",
			   ms(a), ms(bare), fixed(bare / a, 3), "-", "-",
			   "per sample of the 36 frames: a copy out of the frame; per step a "
			   "difference, a mean and three variances; then two line fits over 16 "
			   "points; reference: a bare pass over the region of every frame" });
	r.rows.push_back({ "the same, per Bayer channel (four runs)", ms(b), ms(bare),
			   fixed(bare / b, 3), "-", "-",
			   "each run reads a quarter of the sites, a row in two; reference: the "
			   "same bare pass" });
	r.notes.push_back("sensor characterisation on the host: " + ms(a) +
			  " over every site of a " +
			  "256x256 region of 36 raw frames of 1920x1080, " + ms(b) +
			  " per Bayer channel (bare pass: " + ms(bare) + "); medians of " +
			  std::to_string(s.repeats) + " runs, one thread; recovered K " +
			  fixed(once.gain, 3) + " DN/e- (truth 1), read noise " +
			  fixed(once.readNoiseE, 2) + " e- (5).");
}

} /* namespace bench */
