/* SPDX-License-Identifier: MIT */
/*
 * The white-balance curve and the estimate of a frame's light (wb_curve.h).
 * The nearest point of the curve is found by a scan of 1 mired steps over
 * its length and a golden-section search within the best step either side.
 */
#include "client/calib/wb_curve.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

namespace tc
{

namespace
{

constexpr double kMinKelvin = 1000, kMaxKelvin = 100000;
constexpr unsigned kMaxDegree = 3;

double polynomial(const std::vector<double> &c, double t)
{
	double v = 0;
	for (std::size_t k = c.size(); k-- > 0;)
		v = v * t + c[k];
	return v;
}

double slope(const std::vector<double> &c, double t)
{
	double v = 0;
	for (std::size_t k = c.size(); k-- > 1;)
		v = v * t + double(k) * c[k];
	return v;
}

struct Point {
	double x, y;
};

Point at(const WbCurve &curve, double mired)
{
	const double t = (mired - curve.centre) / 100;
	return { polynomial(curve.x, t), polynomial(curve.y, t) };
}

double squaredDistance(const WbCurve &curve, double mired, const Point &p)
{
	const Point c = at(curve, mired);
	return (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y);
}

/* The mired of the curve's nearest point to p, and p's signed distance from it. */
void nearest(const WbCurve &curve, const Point &p, double &mired, double &distance)
{
	double best = curve.coolMired, bestDistance = squaredDistance(curve, best, p);
	for (double m = curve.coolMired + 1; m <= curve.warmMired; m += 1) {
		const double d = squaredDistance(curve, m, p);
		if (d < bestDistance) {
			best = m;
			bestDistance = d;
		}
	}
	double lo = std::max(curve.coolMired, best - 1), hi = std::min(curve.warmMired, best + 1);
	const double ratio = (std::sqrt(5.0) - 1) / 2;
	for (unsigned i = 0; i < 60; i++) {
		const double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
		if (squaredDistance(curve, a, p) < squaredDistance(curve, b, p))
			hi = b;
		else
			lo = a;
	}
	mired = (lo + hi) / 2;
	if (squaredDistance(curve, best, p) < squaredDistance(curve, mired, p))
		mired = best;
	const Point c = at(curve, mired);
	const double t = (mired - curve.centre) / 100;
	double nx = -slope(curve.y, t), ny = slope(curve.x, t);
	if (nx + ny > 0) { /* the normal towards green: both ratios lower */
		nx = -nx;
		ny = -ny;
	}
	const double dx = p.x - c.x, dy = p.y - c.y;
	distance = std::sqrt(dx * dx + dy * dy);
	if (dx * nx + dy * ny < 0)
		distance = -distance;
}

bool positive(double v)
{
	return std::isfinite(v) && v > 0;
}

bool checkLights(const std::vector<GreyLight> &lights, const WbCurveOptions &options,
		 std::string &error)
{
	if (lights.size() < 2) {
		error = "the white-balance curve needs two lights or more";
		return false;
	}
	if (options.degree < 1 || options.degree > kMaxDegree || !(options.margin >= 0) ||
	    !(options.extendMired >= 0 && options.extendMired <= 1000)) {
		error = "the white-balance curve's degree (1 to 3), margin or reach is out of "
			"range";
		return false;
	}
	for (const GreyLight &light : lights) {
		if (!(light.kelvin >= kMinKelvin && light.kelvin <= kMaxKelvin)) {
			error = "a light's temperature is outside 1000 to 100000 K";
			return false;
		}
		if (light.greys.empty()) {
			error = "a light has no grey patches";
			return false;
		}
		for (const Vec3 &g : light.greys)
			if (!positive(g[0]) || !positive(g[1]) || !positive(g[2])) {
				error = "a grey patch's r, g or b is not above zero";
				return false;
			}
	}
	std::vector<double> kelvins;
	for (const auto &light : lights)
		kelvins.push_back(light.kelvin);
	return apartInMired(kelvins, error);
}

} /* namespace */

bool fitWbCurve(const std::vector<GreyLight> &lights, const WbCurveOptions &options, WbCurve &curve,
		std::string &error)
{
	if (!checkLights(lights, options, error))
		return false;
	const unsigned degree = std::min<unsigned>(options.degree, unsigned(lights.size() - 1));
	curve = WbCurve();
	double warm = 0, cool = 1e9;
	for (const GreyLight &light : lights) {
		curve.centre += mired(light.kelvin) / double(lights.size());
		warm = std::max(warm, mired(light.kelvin));
		cool = std::min(cool, mired(light.kelvin));
	}
	curve.warmMired = warm + options.extendMired;
	curve.coolMired = std::max(cool - options.extendMired, mired(kMaxKelvin));

	/* Each light weighs the same, however many greys it has. */
	std::size_t rows = 0;
	for (const GreyLight &light : lights)
		rows += light.greys.size();
	Eigen::MatrixXd a(long(rows), long(degree + 1));
	Eigen::MatrixXd b(long(rows), 2);
	long row = 0;
	for (const GreyLight &light : lights) {
		const double w = 1 / std::sqrt(double(light.greys.size()));
		const double t = (mired(light.kelvin) - curve.centre) / 100;
		for (const Vec3 &g : light.greys) {
			for (unsigned k = 0; k <= degree; k++)
				a(row, k) = w * std::pow(t, double(k));
			b(row, 0) = w * std::log(g[0] / g[1]);
			b(row, 1) = w * std::log(g[2] / g[1]);
			row++;
		}
	}
	const Eigen::MatrixXd c = a.colPivHouseholderQr().solve(b);
	for (unsigned k = 0; k <= degree; k++) {
		curve.x.push_back(c(k, 0));
		curve.y.push_back(c(k, 1));
	}

	double above = 0, below = 0;
	for (const GreyLight &light : lights)
		for (const Vec3 &g : light.greys) {
			double m, d;
			nearest(curve, { std::log(g[0] / g[1]), std::log(g[2] / g[1]) }, m, d);
			above = std::max(above, d);
			below = std::max(below, -d);
		}
	curve.above = above + options.margin;
	curve.below = below + options.margin;
	return true;
}

void curveRatios(const WbCurve &curve, double kelvin, double &rg, double &bg)
{
	const Point c = at(curve, std::clamp(mired(kelvin), curve.coolMired, curve.warmMired));
	rg = std::exp(c.x);
	bg = std::exp(c.y);
}

CurveProjection projectOnCurve(const WbCurve &curve, double rg, double bg)
{
	CurveProjection projection;
	if (!positive(rg) || !positive(bg))
		return projection;
	double m, d;
	nearest(curve, { std::log(rg), std::log(bg) }, m, d);
	projection.kelvin = 1e6 / m;
	projection.distance = d;
	projection.within = d <= curve.above && -d <= curve.below;
	return projection;
}

bool estimateWb(const WbCurve &curve, const std::vector<WbPoint> &points,
		const std::vector<double> &tableKelvins, WbEstimate &estimate, std::string &error)
{
	std::vector<double> mireds;
	for (double k : tableKelvins) {
		if (!positive(k) || (!mireds.empty() && mired(k) >= mireds.back())) {
			error = "the tables' temperatures are not above zero and rising";
			return false;
		}
		mireds.push_back(mired(k));
	}
	if (mireds.empty()) {
		error = "no tables to blend";
		return false;
	}
	estimate = WbEstimate();
	double sum = 0, weights = 0, sumX = 0, sumY = 0;
	for (const WbPoint &p : points) {
		const CurveProjection c = projectOnCurve(curve, p.rg, p.bg);
		const bool keep = c.within && positive(p.weight);
		estimate.kept.push_back(keep);
		if (!keep)
			continue;
		sum += p.weight * mired(c.kelvin);
		sumX += p.weight * std::log(p.rg);
		sumY += p.weight * std::log(p.bg);
		weights += p.weight;
		estimate.keptCount++;
	}
	if (!estimate.keptCount) {
		error = "no point lies within the white-balance curve's bounds";
		return false;
	}
	estimate.kelvin = 1e6 / (sum / weights);
	double rg, bg;
	curveRatios(curve, estimate.kelvin, rg, bg);
	estimate.gains[0] = 1 / rg;
	estimate.gains[2] = 1 / bg;
	estimate.pointGains[0] = std::exp(-sumX / weights);
	estimate.pointGains[2] = std::exp(-sumY / weights);
	estimate.blend = blendAt(mireds, estimate.kelvin);
	return true;
}

} /* namespace tc */
