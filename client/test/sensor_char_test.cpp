/* SPDX-License-Identifier: MIT */
/*
 * The sensor characterisation against frames synthesised from a
 * photon-transfer model of known truths: Poisson shot noise (a Gaussian of
 * the same variance above 1000 electrons), a full well, Gaussian read noise,
 * a fixed pattern drawn from a seed (an offset per pixel, the DSNU; a gain per
 * pixel, the PRNU), 12-bit quantisation and the ADC's clip. At three settings
 * the conversion gain comes back within 2%, the read noise within 5%, DSNU and
 * PRNU within 10%, the full well within 5%; a soft knee shows in the
 * linearity; shading is removed from the PRNU on request; each Bayer channel
 * measures alone; the figures' JSON and text; and the refusals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "client/calib/sensor_char.h"
#include "client/calib/sensor_report.h"

namespace
{

constexpr unsigned kSize = 256, kSteps = 16, kDarks = 4;
constexpr double kBlack = 64, kCodeMax = 4095;

struct Truth {
	const char *name;
	double gain;	    /* DN per electron */
	double readE;	    /* electrons */
	double dsnuDn;	    /* DN */
	double prnu;	    /* share of the signal */
	double fullWellE;   /* electrons */
	double knee = 0;    /* the response's loss at the full well (0: linear) */
	double shading = 0; /* the light's loss in the corners */
	/* The saturation in electrons: the full well, or the ADC's clip if lower. */
	double saturationE() const { return std::min(fullWellE, (kCodeMax - kBlack) / gain); }
};

/* A sensor of those truths: its fixed pattern, drawn once, and its noise. */
class Sensor
{
public:
	explicit Sensor(const Truth &t, unsigned seed = 7) : t_(t), rng_(seed)
	{
		std::normal_distribution<double> offset(0, t.dsnuDn), gain(1, t.prnu);
		offset_.resize(size_t(kSize) * kSize);
		gain_.resize(offset_.size());
		for (size_t i = 0; i < offset_.size(); i++) {
			offset_[i] = offset(rng_);
			gain_[i] = gain(rng_);
		}
	}

	/* A frame at a mean of electrons per pixel; colour scales the light of
	 * each site of the 2x2 cell. */
	std::vector<uint16_t> frame(double electrons, const double colour[4] = nullptr)
	{
		std::vector<uint16_t> f(offset_.size());
		std::normal_distribution<double> unit(0, 1);
		for (unsigned y = 0; y < kSize; y++)
			for (unsigned x = 0; x < kSize; x++) {
				const size_t i = size_t(y) * kSize + x;
				const double u = 2.0 * x / (kSize - 1) - 1,
					     w = 2.0 * y / (kSize - 1) - 1;
				const double light = (colour ? colour[(y % 2) * 2 + x % 2] : 1) *
						     (1 - t_.shading * (u * u + w * w) / 2);
				const double mu = electrons * light * gain_[i];
				double e =
					mu <= 0 ? 0
					: mu < 1000
						? double(std::poisson_distribution<long>(mu)(rng_))
						: mu + std::sqrt(mu) * unit(rng_);
				e = std::min(e, t_.fullWellE);
				e *= 1 - t_.knee * e / t_.fullWellE;
				const double dn =
					kBlack + offset_[i] + t_.gain * (e + t_.readE * unit(rng_));
				f[i] = uint16_t(std::clamp(std::round(dn), 0.0, kCodeMax));
			}
		return f;
	}

private:
	Truth t_;
	std::mt19937 rng_;
	std::vector<double> offset_, gain_;
};

/* The frames of a series and the views onto them. */
struct Series {
	std::vector<std::vector<uint16_t>> frames;
	tc::SensorSeries series;
};

tc::PlaneView view(const std::vector<uint16_t> &f, unsigned w = kSize, unsigned h = kSize)
{
	tc::PlaneView v;
	v.data = f.data();
	v.type = tc::SampleType::U16;
	v.width = w;
	v.height = h;
	v.stride = w;
	v.clipLow = 0;
	v.clipHigh = kCodeMax;
	return v;
}

/* kSteps steps from 0 to top electrons (top: 1.3 x the saturation unless given). */
Series makeSeries(const Truth &t, double top = 0, double bottom = 0, const double *colour = nullptr)
{
	Sensor sensor(t);
	if (top == 0)
		top = 1.3 * t.saturationE();
	Series s;
	s.frames.reserve(2 * kSteps + kDarks);
	for (unsigned i = 0; i < kSteps; i++) {
		const double electrons = bottom + (top - bottom) * i / (kSteps - 1);
		s.frames.push_back(sensor.frame(electrons, colour));
		s.frames.push_back(sensor.frame(electrons, colour));
	}
	for (unsigned i = 0; i < kDarks; i++)
		s.frames.push_back(sensor.frame(0));
	for (unsigned i = 0; i < kSteps; i++) {
		tc::ExposureStep step;
		step.exposure = bottom / top + double(i) / (kSteps - 1); /* relative */
		step.a = view(s.frames[2 * i]);
		step.b = view(s.frames[2 * i + 1]);
		s.series.steps.push_back(step);
	}
	for (unsigned i = 0; i < kDarks; i++)
		s.series.darks.push_back(view(s.frames[2 * kSteps + i]));
	return s;
}

void expectNear(const char *what, double got, double truth, double share)
{
	EXPECT_NEAR(got, truth, share * truth) << what;
}

TEST(SensorChar, RecoversTheTruthsOfThreeSensors)
{
	/* The third's ADC clips before its full well: its saturation is the clip. */
	const Truth truths[] = {
		{ "K 0.25", 0.25, 3, 1, 0.005, 14000 },
		{ "K 1.0", 1.0, 5, 3, 0.01, 3600 },
		{ "K 3.0", 3.0, 2, 5, 0.02, 1500 },
	};
	for (const Truth &t : truths) {
		SCOPED_TRACE(t.name);
		const Series s = makeSeries(t);
		const tc::SensorFigures f = tc::characteriseSensor(s.series);
		ASSERT_TRUE(f.ok) << f.refusal;
		std::printf(
			"%s: K %.4f DN/e- (%.4f), read noise %.3f e- (%.1f), DSNU %.3f DN (%.1f), "
			"PRNU %.3f%% (%.1f), full well %.0f e- (%.0f), DR %.1f dB %.2f stops, "
			"linearity %.3f%%, fit over %u steps\n",
			t.name, f.gain, t.gain, f.readNoiseE, t.readE, f.dsnuDn, t.dsnuDn, f.prnu,
			100 * t.prnu, f.fullWellE, t.saturationE(), f.dynamicRangeDb,
			f.dynamicRangeStops, f.linearityError, f.fitSteps);
		expectNear("conversion gain", f.gain, t.gain, 0.02);
		expectNear("read noise", f.readNoiseE, t.readE, 0.05);
		expectNear("DSNU", f.dsnuDn, t.dsnuDn, 0.10);
		expectNear("DSNU in electrons", f.dsnuE, t.dsnuDn / t.gain, 0.10);
		expectNear("PRNU", f.prnu, 100 * t.prnu, 0.10);
		expectNear("full well", f.fullWellE, t.saturationE(), 0.05);
		expectNear("dynamic range", f.dynamicRange, t.saturationE() / t.readE, 0.07);
		EXPECT_LT(f.linearityError, 0.5);
		/* The SNR model follows the measured curve over the fit range. */
		for (const tc::StepFigures &step : f.steps)
			if (step.inFit && step.signal > 0)
				expectNear("SNR", step.snr, step.snrModel, 0.03);
	}
}

TEST(SensorChar, TheFiguresAsJsonAndText)
{
	const Truth t = { "report", 1.0, 5, 2, 0.01, 3600 };
	const tc::SensorFigures f = tc::characteriseSensor(makeSeries(t).series);
	ASSERT_TRUE(f.ok) << f.refusal;
	const nlohmann::json j = nlohmann::json::parse(tc::sensorJson(f));
	EXPECT_NEAR(j["conversion_gain"].get<double>(), f.gain, 1e-5 * f.gain);
	EXPECT_NEAR(j["full_well_e"].get<double>(), f.fullWellE, 1e-5 * f.fullWellE);
	ASSERT_EQ(j["steps"].size(), f.steps.size());
	EXPECT_EQ(j["steps"][3]["in_fit"], f.steps[3].inFit);
	EXPECT_NEAR(j["steps"][3]["signal"].get<double>(), f.steps[3].signal,
		    1e-5 * f.steps[3].signal);
	const std::string text = tc::sensorText(f);
	EXPECT_NE(text.find("conversion gain"), std::string::npos);
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(9 + f.steps.size()));
}

TEST(SensorChar, ASoftKneeShowsInTheLinearity)
{
	Truth t = { "knee", 1.0, 5, 2, 0.01, 3600 };
	t.knee = 0.15;
	const tc::SensorFigures f = tc::characteriseSensor(makeSeries(t).series);
	ASSERT_TRUE(f.ok) << f.refusal;
	std::printf("knee of 15%%: linearity %.2f%%\n", f.linearityError);
	EXPECT_GT(f.linearityError, 3);
}

TEST(SensorChar, ShadingIsRemovedFromThePrnuWhenAsked)
{
	Truth t = { "shading", 1.0, 5, 2, 0.01, 3600 };
	t.shading = 0.2;
	const Series s = makeSeries(t);
	tc::SensorOptions o;
	const tc::SensorFigures raw = tc::characteriseSensor(s.series, o);
	o.removeShading = true;
	const tc::SensorFigures flat = tc::characteriseSensor(s.series, o);
	ASSERT_TRUE(raw.ok && flat.ok) << raw.refusal << flat.refusal;
	std::printf("shading of 20%%: PRNU %.2f%%, %.3f%% with the shading removed (1.0)\n",
		    raw.prnu, flat.prnu);
	EXPECT_GT(raw.prnu, 3 * 100 * t.prnu);
	expectNear("PRNU", flat.prnu, 100 * t.prnu, 0.10);
	expectNear("DSNU", flat.dsnuDn, t.dsnuDn, 0.10);
	expectNear("conversion gain", flat.gain, t.gain, 0.02);
}

TEST(SensorChar, WithoutAPlateauSaturationIsTheVariancePeak)
{
	/* Planes of doubles (no quantisation): the signal rises proportionally
	 * to step 11 (K 1, read variance 4), then creeps on while its variance
	 * falls away. */
	constexpr unsigned kSide = 64, kPeak = 10;
	std::mt19937 rng(3);
	std::normal_distribution<double> unit(0, 1);
	std::vector<std::vector<double>> planes;
	auto plane = [&](double mean, double var) {
		std::vector<double> p(kSide * kSide);
		for (double &v : p)
			v = mean + std::sqrt(var) * unit(rng);
		planes.push_back(std::move(p));
	};
	for (unsigned i = 0; i < kSteps; i++) {
		const double mean = i <= kPeak ? 500.0 * i : 500.0 * kPeak + 150 * (i - kPeak);
		const double var =
			i <= kPeak ? mean + 4 : (500.0 * kPeak + 4) * std::pow(0.3, i - kPeak);
		plane(mean, var);
		plane(mean, var);
	}
	plane(0, 4);
	plane(0, 4);
	tc::SensorSeries s;
	for (unsigned i = 0; i < kSteps; i++)
		s.steps.push_back({ double(i), tc::doublePlane(planes[2 * i], kSide, kSide),
				    tc::doublePlane(planes[2 * i + 1], kSide, kSide) });
	s.darks = { tc::doublePlane(planes[2 * kSteps], kSide, kSide),
		    tc::doublePlane(planes[2 * kSteps + 1], kSide, kSide) };
	const tc::SensorFigures f = tc::characteriseSensor(s);
	ASSERT_TRUE(f.ok) << f.refusal;
	EXPECT_EQ(f.saturationStep, kPeak);
	EXPECT_EQ(f.quantisationVariance, 0);
	expectNear("conversion gain", f.gain, 1, 0.05);
	expectNear("read noise", f.readNoiseE, 2, 0.05);
}

TEST(SensorChar, MeasuresEachBayerChannelAlone)
{
	/* GRBG: the cell's sites see r 0.5, greens 1, b 0.7 of the light. */
	const double colour[4] = { 1, 0.5, 0.7, 1 };
	const Truth t = { "bayer", 1.0, 5, 2, 0.01, 3600 };
	const Series s = makeSeries(t, 2.6 * t.fullWellE, 0, colour);
	const std::array<tc::SensorFigures, 4> f = tc::characteriseBayer(s.series, "GRBG");
	for (const tc::SensorFigures &c : f) {
		ASSERT_TRUE(c.ok) << c.refusal;
		EXPECT_EQ(c.sites, size_t(kSize) * kSize / 4);
		expectNear("conversion gain", c.gain, t.gain, 0.02);
		expectNear("full well", c.fullWellE, t.fullWellE, 0.05);
	}
	/* r saturates at the highest exposure of the four, and b before it. */
	EXPECT_GT(f[0].steps[f[0].saturationStep].exposure,
		  f[3].steps[f[3].saturationStep].exposure);
	EXPECT_GT(f[3].steps[f[3].saturationStep].exposure,
		  f[1].steps[f[1].saturationStep].exposure);
	EXPECT_FALSE(tc::characteriseBayer(s.series, "RGBW")[0].ok);
}

TEST(SensorChar, DefectiveSitesAreLeftOutWhenAsked)
{
	/* Hot and dead sites, stuck in every frame, spoil every figure of the fixed pattern
	 * unless the sites a dark shows at a clip code are left out. */
	const Truth t = { "defects", 1.0, 5, 2, 0.01, 3600 };
	Series s = makeSeries(t);
	constexpr size_t kDefects = 40;
	for (std::vector<uint16_t> &frame : s.frames)
		for (size_t k = 0; k < kDefects; k++)
			frame[(k * 7919 + 11) % frame.size()] = k % 2 ? 0 : uint16_t(kCodeMax);
	tc::SensorOptions o;
	EXPECT_EQ(tc::characteriseSensor(s.series, o).refusal.rfind("dark frame 1 has 40 sites", 0),
		  0u);
	o.maxDefectShare = 0.001;
	const tc::SensorFigures f = tc::characteriseSensor(s.series, o);
	ASSERT_TRUE(f.ok) << f.refusal;
	EXPECT_EQ(f.defects, kDefects);
	EXPECT_EQ(f.sites, size_t(kSize) * kSize - kDefects);
	expectNear("conversion gain", f.gain, t.gain, 0.02);
	expectNear("DSNU", f.dsnuDn, t.dsnuDn, 0.10);
	expectNear("PRNU", f.prnu, 100 * t.prnu, 0.10);
	o.maxDefectShare = 0.0005; /* 33 of the 65536 sites */
	EXPECT_EQ(tc::characteriseSensor(s.series, o)
			  .refusal.rfind("40 sites are at a clip code in the darks", 0),
		  0u);
}

TEST(SensorChar, Refusals)
{
	const Truth t = { "refusals", 1.0, 5, 2, 0.01, 3600 };
	const Series good = makeSeries(t);
	const Series unsaturated = makeSeries(t, 0.6 * t.fullWellE);
	const Series allSaturated = makeSeries(t, 2 * t.fullWellE, 0.9 * t.fullWellE);
	const std::vector<uint16_t> small(128 * 128, 100);
	const struct {
		const char *name;
		std::function<void(tc::SensorSeries &, tc::SensorOptions &)> change;
		const tc::SensorSeries *series;
		const char *refusal; /* its opening */
	} cases[] = {
		{ "too few steps",
		  [](tc::SensorSeries &s, tc::SensorOptions &) { s.steps.resize(4); }, &good.series,
		  "too few exposure steps: 4" },
		{ "one dark", [](tc::SensorSeries &s, tc::SensorOptions &) { s.darks.resize(1); },
		  &good.series, "too few dark frames: 1" },
		{ "a smaller frame",
		  [&](tc::SensorSeries &s, tc::SensorOptions &) {
			  s.steps[3].b = view(small, 128, 128);
		  },
		  &good.series, "frames of different sizes: step 4's second frame is 128x128" },
		{ "a smaller dark",
		  [&](tc::SensorSeries &s, tc::SensorOptions &) {
			  s.darks[1] = view(small, 128, 128);
		  },
		  &good.series, "frames of different sizes: dark frame 2 is 128x128" },
		{ "exposures out of order",
		  [](tc::SensorSeries &s, tc::SensorOptions &) {
			  std::swap(s.steps[5].exposure, s.steps[6].exposure);
		  },
		  &good.series, "the exposures do not rise: step 7" },
		{ "a region outside the frame",
		  [](tc::SensorSeries &, tc::SensorOptions &o) {
			  o.region = { 200, 0, 100, 100 };
		  },
		  &good.series, "the region 200,0,100,100 does not lie in the 256x256 frame" },
		{ "clipped in the fit range",
		  [](tc::SensorSeries &s, tc::SensorOptions &) {
			  for (tc::ExposureStep &e : s.steps)
				  e.a.clipHigh = e.b.clipHigh = 1800;
		  },
		  &good.series, "clipped frames in the fit range: step " },
		{ "darks at the clip",
		  [](tc::SensorSeries &s, tc::SensorOptions &) { s.darks[0].clipLow = 70; },
		  &good.series, "dark frame 1 has " },
		{ "pairs of the same frame",
		  [](tc::SensorSeries &s, tc::SensorOptions &) {
			  for (tc::ExposureStep &e : s.steps)
				  e.b = e.a;
		  },
		  &good.series, "the two frames of every pair are the same" },
		{ "never saturates", [](tc::SensorSeries &, tc::SensorOptions &) {},
		  &unsaturated.series, "the series never saturates" },
		{ "saturated throughout", [](tc::SensorSeries &, tc::SensorOptions &) {},
		  &allSaturated.series, "no linear range: 0 steps below 70% of saturation" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		tc::SensorSeries s = *c.series;
		tc::SensorOptions o;
		c.change(s, o);
		const tc::SensorFigures f = tc::characteriseSensor(s, o);
		EXPECT_FALSE(f.ok);
		EXPECT_EQ(f.refusal.rfind(c.refusal, 0), 0u) << f.refusal;
		EXPECT_EQ(f.refusal.find('\n'), std::string::npos);
	}
	/* A refusal's JSON holds it, quotes and all. */
	tc::SensorFigures refused;
	refused.refusal = "unknown Bayer order \"RGBW\"";
	const nlohmann::json j = nlohmann::json::parse(tc::sensorJson(refused));
	EXPECT_EQ(j["ok"], false);
	EXPECT_EQ(j["refusal"], refused.refusal);

	/* The black level given in place of the darks' mean: the same gain. */
	tc::SensorOptions o;
	o.black = kBlack;
	const tc::SensorFigures f = tc::characteriseSensor(good.series, o);
	ASSERT_TRUE(f.ok) << f.refusal;
	EXPECT_EQ(f.offset, kBlack);
	expectNear("conversion gain", f.gain, t.gain, 0.02);
}

} /* namespace */
