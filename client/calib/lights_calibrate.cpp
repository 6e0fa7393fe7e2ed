/* SPDX-License-Identifier: MIT */
/* One calibration under several lights: the tables per colour temperature (lights_calibrate.h). */
#include "client/calib/lights_calibrate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "client/calib/colour_calibrate.h"
#include "client/calib/frame_checks.h"
#include "client/calib/temperature.h"

namespace tc
{
namespace
{

constexpr unsigned kTableCols = 11, kTableRows = 9; /* the lsc colour tables' grid */
constexpr unsigned kCurvePoints = 8, kMostLsc = 3, kMostCcm = 6;
constexpr double kBoundShare = 0.05; /* the bounds' margin, of a grey's |(r/g, b/g)| */

/* Channel ch of a 4 x kGridRows x kGridCols grid, bilinear at grid coordinates (gx, gy). */
double gridAt(const std::vector<double> &grid, unsigned ch, double gx, double gy)
{
	const unsigned col = std::min(unsigned(gx), kGridCols - 2);
	const unsigned row = std::min(unsigned(gy), kGridRows - 2);
	const double fx = gx - col, fy = gy - row;
	const double *g = grid.data() + ch * kGridPoints;
	auto at = [g](unsigned r, unsigned c) { return g[r * kGridCols + c]; };
	return (at(row, col) * (1 - fx) + at(row, col + 1) * fx) * (1 - fy) +
	       (at(row + 1, col) * (1 - fx) + at(row + 1, col + 1) * fx) * fy;
}

/* The camera colours of the chart under a shading grid (awb 1); false with error. */
bool cameraUnder(const LightCapture &light, const StatsRequest &geometry, const double black[4],
		 const std::vector<double> &lsc, ChartCamera &camera, std::string &error)
{
	RawPipeline pipeline;
	std::copy(black, black + 4, pipeline.black);
	pipeline.lsc = lsc;
	if (!chartCamera(light.chart, geometry, light.corners, pipeline, camera, error)) {
		error = light.name + ": " + error;
		return false;
	}
	return true;
}

/* Per channel, the reference greys' linear level over the camera's (through the origin). */
bool greyLevels(const ChartCamera &camera, ChartReference reference, Vec3 &level)
{
	for (unsigned k = 0; k < 3; k++) {
		double tc = 0, cc = 0;
		for (unsigned p = kFirstGrey; p < kChartPatches; p++) {
			if (!patchUsable(camera[p]))
				continue;
			const double c = camera[p].rgb[k];
			tc += referenceLinear(p, reference)[k] * c;
			cc += c * c;
		}
		if (!(cc > 0))
			return false;
		level[k] = tc / cc;
	}
	return true;
}

Calibration field(const char *module, const std::string &name, std::vector<double> values)
{
	return { module, name, std::move(values), "" };
}

std::string at(const char *name, unsigned i)
{
	return std::string(name) + "[" + std::to_string(i) + "]";
}

/* Up to kMostLsc of n lights warmest first: all, or the warmest, the middle one, the coolest. */
std::vector<unsigned> lscLights(unsigned n, unsigned middle)
{
	if (n <= kMostLsc) {
		std::vector<unsigned> all(n);
		std::iota(all.begin(), all.end(), 0u);
		return all;
	}
	return { 0, std::clamp(middle, 1u, n - 2), n - 1 };
}

} /* namespace */

double curveDistance(const std::vector<double> &rg, const std::vector<double> &bg, double x,
		     double y)
{
	double best = INFINITY, signedBest = 0;
	for (std::size_t i = 0; i + 1 < rg.size(); i++) {
		const double dx = rg[i + 1] - rg[i], dy = bg[i + 1] - bg[i];
		const double px = x - rg[i], py = y - bg[i], len2 = dx * dx + dy * dy;
		const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0;
		const double d = std::hypot(px - dx * t, py - dy * t);
		if (d >= best)
			continue;
		best = d;
		const double cross = dx * py - dy * px, origin = dy * rg[i] - dx * bg[i];
		signedBest = (cross < 0) == (origin < 0) && cross != 0 ? -d : d;
	}
	return signedBest;
}

bool calibrateLights(const BoardProfile *profile, const std::vector<LightCapture> &unordered,
		     const StatsRequest &geometry, const double black[4],
		     const LightsOptions &options, LightsCalibration &result, std::string &error)
{
	if (unordered.size() < 3 || unordered.size() > kMostCcm) {
		error = "the calibration across lights takes 3 to " + std::to_string(kMostCcm) +
			" lights, not " + std::to_string(unordered.size());
		return false;
	}
	std::vector<double> kelvins;
	for (const LightCapture &l : unordered)
		kelvins.push_back(l.kelvin);
	if (!apartInMired(kelvins, error))
		return false;
	/* Warmest first, as the tables and the matrix set are held. */
	std::vector<const LightCapture *> lights;
	for (const LightCapture &l : unordered)
		lights.push_back(&l);
	std::sort(lights.begin(), lights.end(), [](const LightCapture *a, const LightCapture *b) {
		return a->kelvin < b->kelvin;
	});
	const unsigned n = unsigned(lights.size());

	/* Each light's flat: its four grids. */
	std::vector<std::vector<double>> grids;
	for (const LightCapture *l : lights) {
		Calibration lsc;
		if (!checkFlat(l->flat, geometry, black, error) ||
		    !lensShading(profile, l->flat, geometry, black, lsc, error)) {
			error = l->name + "'s flat: " + error;
			return false;
		}
		grids.push_back(lsc.values);
	}
	const double midMired = (mired(lights.front()->kelvin) + mired(lights.back()->kelvin)) / 2;
	unsigned middle = 0;
	for (unsigned i = 1; i < n; i++)
		if (std::fabs(mired(lights[i]->kelvin) - midMired) <
		    std::fabs(mired(lights[middle]->kelvin) - midMired))
			middle = i;
	const std::vector<double> &lum = grids[middle];
	result.lumLight = unsigned(lights[middle] - unordered.data());

	/* The greys as the statistics see them, and each light's chart through its own shading. */
	std::vector<GreyLight> greyLights;
	std::vector<LightChart> charts;
	std::vector<double> greenLevel;
	PatchMask used = allPatches();
	for (unsigned i = 0; i < n; i++) {
		const LightCapture &l = *lights[i];
		ChartCamera plain, own;
		std::vector<double> shading = lum; /* r and b: this light's; gr, gb: the grid's */
		std::copy_n(grids[i].begin(), kGridPoints, shading.begin());
		std::copy_n(grids[i].begin() + 3 * kGridPoints, kGridPoints,
			    shading.begin() + 3 * kGridPoints);
		if (!checkChartPatches(l.chart, geometry, l.corners, black, error) ||
		    !cameraUnder(l, geometry, black, lum, plain, error) ||
		    !cameraUnder(l, geometry, black, shading, own, error))
			return false;
		GreyLight grey{ l.kelvin, {} };
		for (unsigned p = kFirstGrey; p < kChartPatches; p++)
			if (patchUsable(plain[p]))
				grey.greys.push_back(plain[p].rgb);
		Vec3 level{};
		if (grey.greys.size() < 2 || !greyLevels(own, options.reference, level)) {
			error = l.name + ": fewer than two grey patches neither clipped nor dark";
			return false;
		}
		greyLights.push_back(grey);
		LightChart chart;
		chart.kelvin = l.kelvin;
		for (unsigned p = 0; p < kChartPatches; p++) {
			used[p] = used[p] && patchUsable(own[p]);
			for (unsigned k = 0; k < 3; k++)
				chart.rgb[p][k] = own[p].rgb[k] * level[k];
		}
		charts.push_back(chart);
		greenLevel.push_back(level[1]);
	}

	WbCurve &curve = result.curve;
	if (!fitWbCurve(greyLights, WbCurveOptions(), curve, error))
		return false;
	MatrixOptions matrixOptions;
	matrixOptions.smoothing = options.smoothing;
	matrixOptions.used = used;
	ChartColours referenceLabs;
	for (unsigned p = 0; p < kChartPatches; p++)
		referenceLabs[p] = referenceLab(p, options.reference);
	if (!calibrateMatrices(charts, referenceLabs, matrixOptions, result.matrices, error))
		return false;
	result.names.clear();
	for (const LightCapture *l : lights)
		result.names.push_back(l->name);

	std::vector<Calibration> &out = result.fields;
	out.clear();
	/* lsc: the luminance grid and the colour tables. */
	out.push_back(field("lsc", "gain", lum));
	const std::vector<unsigned> tables = lscLights(n, middle);
	for (unsigned t = 0; t < tables.size(); t++) {
		const unsigned i = tables[t];
		std::vector<double> r, b;
		for (unsigned row = 0; row < kTableRows; row++)
			for (unsigned col = 0; col < kTableCols; col++) {
				const double gx = col * double(kGridCols - 1) / (kTableCols - 1);
				const double gy = row * double(kGridRows - 1) / (kTableRows - 1);
				const double g = gridAt(lum, 1, gx, gy);
				r.push_back(gridAt(grids[i], 0, gx, gy) / g);
				b.push_back(gridAt(grids[i], 3, gx, gy) / g);
			}
		out.push_back(
			field("lsc", at("table.kelvin", t), { std::round(lights[i]->kelvin) }));
		out.push_back(field("lsc", at("table.r", t), r));
		out.push_back(field("lsc", at("table.b", t), b));
	}
	out.push_back(field("lsc", "table.count", { double(tables.size()) }));

	/* awb: the curve's points, warmest first, and its bounds. */
	std::vector<double> pointK, rg(kCurvePoints), bg(kCurvePoints);
	for (unsigned i = 0; i < kCurvePoints; i++) {
		const double m = curve.warmMired +
				 (curve.coolMired - curve.warmMired) * i / (kCurvePoints - 1);
		pointK.push_back(std::clamp(std::round(1e6 / m), 1000.0, 20000.0));
		curveRatios(curve, pointK.back(), rg[i], bg[i]);
		rg[i] = std::round(rg[i] * 4096) / 4096;
		bg[i] = std::round(bg[i] * 4096) / 4096;
	}
	double side[2] = { 0, 0 };
	for (const GreyLight &g : greyLights)
		for (const Vec3 &grey : g.greys) {
			const double x = grey[0] / grey[1], y = grey[2] / grey[1];
			const double d = curveDistance(rg, bg, x, y);
			const double margin = kBoundShare * std::hypot(x, y);
			side[d < 0 ? 0 : 1] = std::max(side[d < 0 ? 0 : 1], std::fabs(d) + margin);
			side[d < 0 ? 1 : 0] = std::max(side[d < 0 ? 1 : 0], margin);
		}
	std::copy(side, side + 2, result.bound);
	out.push_back(field("awb", "curve.kelvin", pointK));
	out.push_back(field("awb", "curve.rg", rg));
	out.push_back(field("awb", "curve.bg", bg));
	out.push_back(field("awb", "curve.count", { double(kCurvePoints) }));
	out.push_back(field("awb", "bound.side", { side[0], side[1] }));
	out.push_back(field("awb", "bound.kelvin", { pointK.front(), pointK.back() }));
	out.push_back(field("awb", "kelvin", { 0 }));
	out.push_back(field("awb", "mode", { 2 }));

	/* ccm: a matrix per light, times its green level; the offset 0. */
	for (unsigned i = 0; i < n; i++) {
		std::vector<double> m(9);
		for (unsigned e = 0; e < 9; e++)
			m[e] = result.matrices.matrices[i].m[e] * greenLevel[i];
		out.push_back(
			field("ccm", at("table.kelvin", i), { std::round(lights[i]->kelvin) }));
		out.push_back(field("ccm", at("table.m", i), m));
		if (i == middle)
			out.push_back(field("ccm", "matrix", m));
	}
	out.push_back(field("ccm", "table.count", { double(n) }));
	out.push_back(field("ccm", "offset", { 0, 0, 0 }));
	std::vector<Calibration> gamma;
	if (!srgbGamma(profile, gamma, error))
		return false;
	out.insert(out.end(), gamma.begin(), gamma.end());
	for (Calibration &c : out)
		if (!quantiseCalibration(profile, c, error))
			return false;

	char line[256];
	std::string &text = result.text;
	std::snprintf(line, sizeof(line), "lsc: luminance grid from %s's flat; colour tables at",
		      lights[middle]->name.c_str());
	text = line;
	for (unsigned i : tables)
		text += " " + std::to_string(long(std::lround(lights[i]->kelvin))) + " K";
	std::snprintf(line, sizeof(line),
		      "\nawb: mode 2; curve %u points, %.0f to %.0f K; bounds green %.4f, magenta "
		      "%.4f\nccm: %u matrices (smoothing %g)\n",
		      kCurvePoints, pointK.front(), pointK.back(), side[0], side[1], n,
		      options.smoothing);
	text += line;
	return true;
}

} /* namespace tc */
