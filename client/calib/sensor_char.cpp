/* SPDX-License-Identifier: MIT */
/*
 * The characterisation of sensor_char.h. Each frame's sites of the region are
 * copied out once (black subtracted, clip codes counted); then, in order:
 *
 *  0. with SensorOptions::maxDefectShare, the sites at a clip code in any
 *     dark marked defective: left out of every frame from then on;
 *  1. the darks: their mean (the dark level), the temporal variance (each
 *     site's variance across the darks, averaged) and the DSNU (the spatial
 *     variance of the darks' mean less the temporal share left in a mean of N);
 *  2. each step: signal, temporal variance var(A - B) / 2, spatial variance of
 *     (A + B) / 2 less half the temporal one and the DSNU's (with the shading
 *     removed, each spatial variance is taken about a quadratic surface in x
 *     and y fitted to the mean image by least squares, not about its mean);
 *  3. saturation: the first step whose signal rises by less than a share of
 *     what a proportional response would add is past it, the one before is
 *     the saturation step and the plateau (the highest signal from there on)
 *     the saturation signal; failing that, the step of the highest temporal
 *     variance (and its signal) once a later one has fallen well below it;
 *  4. the photon-transfer fit, a straight line of the temporal variance
 *     against the signal over the steps up to 70% of saturation: its slope is
 *     K, its intercept the read variance (with the quantisation's);
 *  5. read noise from the darks' temporal variance less the quantisation's
 *     1/12 DN^2 (integer samples), in electrons through K; the PRNU at the
 *     step nearest half of saturation; full well, dynamic range, the SNR curve;
 *  6. linearity: a straight line of signal against exposure between 5% and 95%
 *     of saturation, each step's deviation a percentage of the line's value.
 */
#include "client/calib/sensor_char.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <Eigen/Dense>

namespace tc
{

namespace
{

constexpr unsigned kMinFitSteps = 3;

struct Lattice {
	Region r;
	int cell = -1;
	std::vector<char> defective; /* by site of the lattice: left out (empty: none) */
};

/* The region's sites of v into out (black subtracted); the count at a clip code. */
template <typename Read>
void gatherWith(const PlaneView &v, const Lattice &l, Read read, std::vector<double> &out,
		size_t &clipped)
{
	out.clear();
	clipped = 0;
	size_t site = 0;
	const Region &r = l.r;
	for (unsigned y = r.y; y < r.y + r.height; y++) {
		unsigned x = r.x, step = 1;
		if (l.cell >= 0) {
			if (y % 2 != unsigned(l.cell) / 2)
				continue;
			x += (unsigned(l.cell) + r.x) % 2;
			step = 2;
		} else if (v.quincunx >= 0) {
			x += (unsigned(v.quincunx) + r.x + y) % 2;
			step = 2;
		}
		const size_t row = size_t(y) * v.stride;
		for (; x < r.x + r.width; x += step) {
			if (!l.defective.empty() && l.defective[site++])
				continue;
			const double raw = read(v.data, row + x);
			clipped += raw <= v.clipLow || raw >= v.clipHigh;
			out.push_back(raw - v.black);
		}
	}
}

void gather(const PlaneView &v, const Lattice &l, std::vector<double> &out, size_t &clipped)
{
	gatherWith(
		v, l, [&v](const void *, size_t i) { return sampleAt(v, i); }, out, clipped);
}

/*
 * The sites of the lattice at a clip code in any dark (hot or dead) marked
 * defective in l; their count, or the share's refusal in why.
 */
size_t markDefects(const std::vector<PlaneView> &darks, const SensorOptions &o, Lattice &l,
		   std::string &why)
{
	std::vector<char> defective;
	std::vector<double> v;
	size_t clipped = 0;
	for (const PlaneView &d : darks) {
		gather(d, l, v, clipped);
		defective.resize(v.size(), 0);
		for (size_t k = 0; k < v.size(); k++)
			defective[k] |= v[k] + d.black <= d.clipLow || v[k] + d.black >= d.clipHigh;
	}
	const size_t count = size_t(std::count(defective.begin(), defective.end(), 1));
	if (double(count) > o.maxDefectShare * double(defective.size()))
		why = std::to_string(count) + " sites are at a clip code in the darks, more than " +
		      std::to_string(o.maxDefectShare * 100) + "% of the region's " +
		      std::to_string(defective.size()) + ": raise the black level";
	l.defective = std::move(defective);
	return count;
}

double mean(const std::vector<double> &v)
{
	double s = 0;
	for (double x : v)
		s += x;
	return v.empty() ? 0 : s / double(v.size());
}

/* The unbiased variance of v about its mean m. */
double variance(const std::vector<double> &v, double m)
{
	double s = 0;
	for (double x : v)
		s += (x - m) * (x - m);
	return v.size() < 2 ? 0 : s / double(v.size() - 1);
}

/* Where each site of the lattice sits, from -1 to 1 across the region. */
void siteCoordinates(const PlaneView &v, const Lattice &l, std::vector<double> &u,
		     std::vector<double> &w)
{
	PlaneView index = v;
	index.black = 0;
	std::vector<double> at;
	size_t clipped = 0;
	gatherWith(
		index, l, [](const void *, size_t i) { return double(i); }, at, clipped);
	const double cx = l.r.x + (l.r.width - 1) / 2.0, cy = l.r.y + (l.r.height - 1) / 2.0;
	const double hx = std::max(1.0, l.r.width / 2.0), hy = std::max(1.0, l.r.height / 2.0);
	u.resize(at.size());
	w.resize(at.size());
	for (size_t k = 0; k < at.size(); k++) {
		const size_t i = size_t(at[k]);
		u[k] = (double(i % v.stride) - cx) / hx;
		w[k] = (double(i / v.stride) - cy) / hy;
	}
}

/*
 * The smooth surfaces (quadratics in u, w) over the sites of one lattice:
 * the normal equations depend on where the sites are alone, so they are
 * formed and factorised once, and each image costs one pass for its fit
 * and one for its residuals.
 */
class Surfaces
{
public:
	static constexpr int kTerms = 6;
	using Vector = Eigen::Matrix<double, kTerms, 1>;

	Surfaces(std::vector<double> u, std::vector<double> w) : u_(std::move(u)), w_(std::move(w))
	{
		Eigen::Matrix<double, kTerms, kTerms> normal =
			Eigen::Matrix<double, kTerms, kTerms>::Zero();
		for (size_t k = 0; k < u_.size(); k++)
			normal.selfadjointView<Eigen::Lower>().rankUpdate(terms(k));
		ldlt_.compute(normal.selfadjointView<Eigen::Lower>());
	}

	/* The variance of v (one value a site) about the surface fitted to it. */
	double variance(const std::vector<double> &v) const
	{
		double rhs[kTerms] = {};
		for (size_t k = 0; k < v.size(); k++) {
			const double a = u_[k], b = w_[k], x = v[k];
			rhs[0] += x;
			rhs[1] += a * x;
			rhs[2] += b * x;
			rhs[3] += a * a * x;
			rhs[4] += a * b * x;
			rhs[5] += b * b * x;
		}
		const Vector c = ldlt_.solve(Eigen::Map<const Vector>(rhs));
		double s = 0;
		for (size_t k = 0; k < v.size(); k++) {
			const double a = u_[k], b = w_[k];
			const double r = v[k] - (c[0] + c[1] * a + c[2] * b + c[3] * a * a +
						 c[4] * a * b + c[5] * b * b);
			s += r * r;
		}
		return v.size() <= size_t(kTerms) ? 0 : s / double(v.size() - kTerms);
	}

private:
	Vector terms(size_t k) const
	{
		Vector t;
		t << 1, u_[k], w_[k], u_[k] * u_[k], u_[k] * w_[k], w_[k] * w_[k];
		return t;
	}
	std::vector<double> u_, w_;
	Eigen::LDLT<Eigen::Matrix<double, kTerms, kTerms>> ldlt_;
};

struct LineFit {
	double slope = 0, intercept = 0;
};

/* Least squares of y against x over the indices in use. */
LineFit fitLine(const std::vector<double> &x, const std::vector<double> &y,
		const std::vector<unsigned> &use)
{
	double sx = 0, sy = 0;
	for (unsigned i : use) {
		sx += x[i];
		sy += y[i];
	}
	const double n = double(use.size()), mx = sx / n, my = sy / n;
	double sxx = 0, sxy = 0;
	for (unsigned i : use) {
		sxx += (x[i] - mx) * (x[i] - mx);
		sxy += (x[i] - mx) * (y[i] - my);
	}
	LineFit f;
	f.slope = sxx > 0 ? sxy / sxx : 0;
	f.intercept = my - f.slope * mx;
	return f;
}

/*
 * The saturation step, and in satDn its signal: the step before the first whose
 * signal stalls (the plateau's highest signal), else the variance's peak once
 * a later variance has fallen under its share of it. -1: neither.
 */
int saturation(const std::vector<double> &exposure, const std::vector<double> &signal,
	       const std::vector<double> &temporal, const SensorOptions &o, double &satDn)
{
	const size_t n = signal.size();
	for (size_t i = 1; i < n; i++) {
		if (exposure[i - 1] <= 0 || signal[i - 1] <= 0)
			continue;
		const double proportional =
			signal[i - 1] / exposure[i - 1] * (exposure[i] - exposure[i - 1]);
		if (signal[i] - signal[i - 1] < o.stalledRise * proportional) {
			satDn = *std::max_element(signal.begin() + long(i) - 1, signal.end());
			return int(i - 1);
		}
	}
	const size_t peak =
		size_t(std::max_element(temporal.begin(), temporal.end()) - temporal.begin());
	for (size_t j = peak + 1; j < n; j++)
		if (temporal[j] < o.varianceFall * temporal[peak]) {
			satDn = signal[peak];
			return int(peak);
		}
	return -1;
}

std::string size(const PlaneView &v)
{
	return std::to_string(v.width) + "x" + std::to_string(v.height);
}

std::string percent(double share)
{
	return std::to_string(long(std::lround(share * 100))) + "%";
}

SensorFigures refuse(const std::string &why)
{
	SensorFigures f;
	f.refusal = why;
	return f;
}

/* Why the frames cannot be read together, or empty. */
std::string checkFrames(const SensorSeries &s, const SensorOptions &o, Lattice &l)
{
	const PlaneView &ref = s.steps[0].a;
	auto bad = [&](const PlaneView &v, const std::string &name) -> std::string {
		if (!v.data || v.width == 0 || v.height == 0 || v.stride < v.width)
			return name + " holds no frame of samples";
		if (v.width != ref.width || v.height != ref.height)
			return "frames of different sizes: " + name + " is " + size(v) +
			       ", step 1's first is " + size(ref);
		return "";
	};
	for (size_t i = 0; i < s.steps.size(); i++) {
		const std::string step = "step " + std::to_string(i + 1) + "'s ";
		for (const std::string &why : { bad(s.steps[i].a, step + "first frame"),
						bad(s.steps[i].b, step + "second frame") })
			if (!why.empty())
				return why;
		if (!std::isfinite(s.steps[i].exposure) || s.steps[i].exposure < 0)
			return step + "exposure is not a number of zero or more";
		if (i > 0 && !(s.steps[i].exposure > s.steps[i - 1].exposure))
			return "the exposures do not rise: " + step + "is not above step " +
			       std::to_string(i) + "'s";
	}
	for (size_t i = 0; i < s.darks.size(); i++) {
		const std::string why = bad(s.darks[i], "dark frame " + std::to_string(i + 1));
		if (!why.empty())
			return why;
	}
	if (!(o.fitTop > 0 && o.fitTop <= 1 && o.linearLow >= 0 && o.linearLow < o.linearHigh &&
	      o.linearHigh <= 1 && o.stalledRise > 0 && o.stalledRise < 1 && o.varianceFall > 0 &&
	      o.varianceFall < 1 && o.maxClippedShare >= 0 && o.maxDefectShare >= 0 &&
	      o.maxDefectShare < 1))
		return "the options' shares of saturation, rise or fall lie outside 0 to 1";
	if (o.cell < -1 || o.cell > 3)
		return "the cell site " + std::to_string(o.cell) + " is not one of -1, 0, 1, 2, 3";
	l.cell = o.cell;
	l.r = o.region;
	if (l.r.width == 0) {
		l.r = Region();
		l.r.width = ref.width;
		l.r.height = ref.height;
	}
	if (l.r.height == 0 || l.r.x >= ref.width || l.r.y >= ref.height ||
	    l.r.width > ref.width - l.r.x || l.r.height > ref.height - l.r.y)
		return "the region " + std::to_string(l.r.x) + "," + std::to_string(l.r.y) + "," +
		       std::to_string(l.r.width) + "," + std::to_string(l.r.height) +
		       " does not lie in the " + size(ref) + " frame";
	return "";
}

} /* namespace */

SensorFigures characteriseSensor(const SensorSeries &series, const SensorOptions &o)
{
	const size_t n = series.steps.size();
	if (n < std::max(o.minSteps, kMinFitSteps))
		return refuse("too few exposure steps: " + std::to_string(n) + ", at least " +
			      std::to_string(std::max(o.minSteps, kMinFitSteps)) + " are needed");
	if (series.darks.size() < 2)
		return refuse("too few dark frames: " + std::to_string(series.darks.size()) +
			      ", two or more are needed");
	Lattice l;
	const std::string bad = checkFrames(series, o, l);
	if (!bad.empty())
		return refuse(bad);

	SensorFigures f;
	if (o.maxDefectShare > 0) {
		std::string why;
		f.defects = markDefects(series.darks, o, l, why);
		if (!why.empty())
			return refuse(why);
	}
	f.quantisationVariance = series.steps[0].a.type == SampleType::F64 ? 0 : 1.0 / 12;

	/* 1. The darks. */
	std::vector<double> v, first, sum, sumSq;
	size_t clipped = 0;
	const size_t nd = series.darks.size();
	for (size_t i = 0; i < nd; i++) {
		gather(series.darks[i], l, v, clipped);
		if (i == 0) {
			if (v.size() < o.minSites)
				return refuse("the region holds " + std::to_string(v.size()) +
					      " sites, at least " + std::to_string(o.minSites) +
					      " are needed");
			first = v;
			sum.assign(v.size(), 0);
			sumSq.assign(v.size(), 0);
		}
		if (double(clipped) > o.maxClippedShare * double(v.size()))
			return refuse("dark frame " + std::to_string(i + 1) + " has " +
				      std::to_string(clipped) + " sites at a clip code");
		/* Sums about the first dark, so that squares do not swamp the variance. */
		for (size_t k = 0; k < v.size(); k++) {
			const double d = v[k] - first[k];
			sum[k] += d;
			sumSq[k] += d * d;
		}
	}
	f.sites = sum.size();
	/* The spatial variance of a mean image: about its mean, or about its shading. */
	std::optional<Surfaces> surfaces;
	if (o.removeShading) {
		std::vector<double> u, w;
		siteCoordinates(series.darks[0], l, u, w);
		surfaces.emplace(std::move(u), std::move(w));
	}
	auto spatial = [&](const std::vector<double> &image, double m) {
		return surfaces ? surfaces->variance(image) : variance(image, m);
	};
	std::vector<double> darkMean(f.sites);
	double temporal = 0;
	for (size_t k = 0; k < f.sites; k++) {
		const double m = sum[k] / double(nd);
		darkMean[k] = first[k] + m;
		temporal += std::max(0.0, (sumSq[k] - sum[k] * m) / double(nd - 1));
	}
	f.darkTemporalVariance = temporal / double(f.sites);
	f.darkLevel = mean(darkMean);
	const double dsnuVar =
		std::max(0.0, spatial(darkMean, f.darkLevel) - f.darkTemporalVariance / double(nd));
	f.dsnuDn = std::sqrt(dsnuVar);
	f.offset = o.black ? *o.black : f.darkLevel;

	/* 2. The steps. */
	std::vector<double> a, b, exposure(n), signal(n), rawTemporal(n);
	f.steps.resize(n);
	for (size_t i = 0; i < n; i++) {
		StepFigures &s = f.steps[i];
		size_t ca = 0, cb = 0;
		gather(series.steps[i].a, l, a, ca);
		gather(series.steps[i].b, l, b, cb);
		const double ma = mean(a), mb = mean(b);
		for (size_t k = 0; k < a.size(); k++) {
			const double d = a[k] - b[k], m = (a[k] + b[k]) / 2;
			a[k] = d; /* the difference */
			b[k] = m; /* the mean */
		}
		s.exposure = exposure[i] = series.steps[i].exposure;
		s.clipped = ca + cb;
		s.signal = signal[i] = (ma + mb) / 2 - f.offset;
		rawTemporal[i] = variance(a, ma - mb) / 2;
		s.temporalVariance = rawTemporal[i] - f.darkTemporalVariance;
		s.spatialVariance = spatial(b, (ma + mb) / 2) - rawTemporal[i] / 2 - dsnuVar;
	}

	if (std::all_of(rawTemporal.begin(), rawTemporal.end(), [](double t) { return t == 0; }))
		return refuse("the two frames of every pair are the same: no temporal noise to "
			      "measure (a camera that repeats its noise?)");

	/* 3. Saturation. */
	const int sat = saturation(exposure, signal, rawTemporal, o, f.saturationDn);
	if (sat < 0)
		return refuse("the series never saturates: the signal keeps rising and its "
			      "variance never falls");
	f.saturationStep = unsigned(sat);
	if (f.saturationDn <= 0)
		return refuse("no linear range: the signal at saturation is not above the dark");

	/* 4. The photon-transfer fit. */
	std::vector<unsigned> fit, linear;
	for (unsigned i = 0; i <= f.saturationStep; i++) {
		if (signal[i] <= o.fitTop * f.saturationDn)
			fit.push_back(i);
		if (signal[i] >= o.linearLow * f.saturationDn &&
		    signal[i] <= o.linearHigh * f.saturationDn)
			linear.push_back(i);
	}
	if (fit.size() < kMinFitSteps)
		return refuse("no linear range: " + std::to_string(fit.size()) + " steps below " +
			      percent(o.fitTop) + " of saturation, at least " +
			      std::to_string(kMinFitSteps) + " are needed");
	for (unsigned i : fit)
		if (double(f.steps[i].clipped) > o.maxClippedShare * 2 * double(f.sites))
			return refuse("clipped frames in the fit range: step " +
				      std::to_string(i + 1) + " has " +
				      std::to_string(f.steps[i].clipped) + " sites at a clip code");
	const LineFit ptc = fitLine(signal, rawTemporal, fit);
	if (!(ptc.slope > 0))
		return refuse(
			"no linear range: the temporal variance does not rise with the signal");
	f.fitSteps = unsigned(fit.size());
	f.gain = ptc.slope;
	f.electronsPerDn = 1 / ptc.slope;
	f.fitReadVariance = ptc.intercept;

	/* 5. The figures in electrons. */
	f.readNoiseDn = std::sqrt(std::max(0.0, f.darkTemporalVariance - f.quantisationVariance));
	f.readNoiseE = f.readNoiseDn / f.gain;
	f.dsnuE = f.dsnuDn / f.gain;
	f.fullWellE = f.saturationDn / f.gain;
	if (f.readNoiseE > 0) {
		f.dynamicRange = f.fullWellE / f.readNoiseE;
		f.dynamicRangeDb = 20 * std::log10(f.dynamicRange);
		f.dynamicRangeStops = std::log2(f.dynamicRange);
	}
	double nearest = 1e300;
	for (unsigned i = 0; i <= f.saturationStep; i++) {
		const double d = std::fabs(signal[i] - f.saturationDn / 2);
		if (d < nearest && signal[i] > 0) {
			nearest = d;
			f.prnuStep = i;
		}
	}
	const StepFigures &half = f.steps[f.prnuStep];
	f.prnu = 100 * std::sqrt(std::max(0.0, half.spatialVariance)) / half.signal;
	for (unsigned i : fit)
		f.steps[i].inFit = true;
	for (size_t i = 0; i < n; i++) {
		StepFigures &s = f.steps[i];
		s.snr = rawTemporal[i] > 0 ? s.signal / std::sqrt(rawTemporal[i]) : 0;
		const double electrons = std::max(0.0, s.signal / f.gain);
		const double noise =
			std::sqrt(f.readNoiseE * f.readNoiseE +
				  f.quantisationVariance / (f.gain * f.gain) + electrons);
		s.snrModel = noise > 0 ? electrons / noise : 0;
	}

	/* 6. Linearity. */
	if (linear.size() < kMinFitSteps)
		return refuse("no linear range: " + std::to_string(linear.size()) +
			      " steps between " + percent(o.linearLow) + " and " +
			      percent(o.linearHigh) + " of saturation, at least " +
			      std::to_string(kMinFitSteps) + " are needed");
	const LineFit line = fitLine(exposure, signal, linear);
	f.linearitySteps = unsigned(linear.size());
	for (unsigned i : linear) {
		StepFigures &s = f.steps[i];
		const double expected = line.intercept + line.slope * s.exposure;
		s.inLinearity = true;
		s.linearityDeviation = expected > 0 ? 100 * (s.signal - expected) / expected : 0;
		f.linearityError = std::max(f.linearityError, std::fabs(s.linearityDeviation));
	}
	f.ok = true;
	return f;
}

std::array<SensorFigures, 4> characteriseBayer(const SensorSeries &series, const std::string &bayer,
					       const SensorOptions &options)
{
	std::array<SensorFigures, 4> out;
	unsigned channel[4];
	if (!bayerChannels(bayer, channel)) {
		for (SensorFigures &f : out)
			f = refuse("unknown Bayer order \"" + bayer + "\"");
		return out;
	}
	for (int site = 0; site < 4; site++) {
		SensorOptions o = options;
		o.cell = site;
		out[channel[site]] = characteriseSensor(series, o);
	}
	return out;
}

} /* namespace tc */
