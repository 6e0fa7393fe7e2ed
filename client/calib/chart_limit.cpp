/* SPDX-License-Identifier: MIT */
/*
 * The measured 3x3 limit (see chart_limit.h): the usable patches balanced
 * on the greys, then both fits of matrix_fit.h.
 */
#include "client/calib/chart_limit.h"

#include <cstdio>
#include <vector>

namespace tc
{

namespace
{

constexpr unsigned kMinPatches = 8, kMinGreys = 2;

std::string fitJson(const MatrixFit &f)
{
	char text[320];
	std::snprintf(text, sizeof text,
		      "{\"mean\": %.4f, \"max\": %.4f, \"matrix\": [%.5f, %.5f, %.5f, %.5f, %.5f, "
		      "%.5f, %.5f, %.5f, %.5f]}",
		      f.mean, f.max, f.m[0], f.m[1], f.m[2], f.m[3], f.m[4], f.m[5], f.m[6], f.m[7],
		      f.m[8]);
	return text;
}

} /* namespace */

bool chartLimit(const ChartCamera &camera, ChartReference reference, ChartLimit &limit,
		std::string &error)
{
	limit = ChartLimit();
	limit.reference = reference;
	std::vector<unsigned> used;
	unsigned greys = 0;
	Vec3 channel{}, level{};
	for (unsigned i = 0; i < kChartPatches; i++) {
		if (!patchUsable(camera[i]))
			continue;
		used.push_back(i);
		if (!isGrey(i))
			continue;
		greys++;
		for (unsigned k = 0; k < 3; k++) {
			channel[k] += camera[i].rgb[k];
			level[k] += referenceXyz(i, reference)[1];
		}
	}
	if (used.size() < kMinPatches || greys < kMinGreys) {
		error = "only " + std::to_string(used.size()) + " of the chart's patches (" +
			std::to_string(greys) + " grey) are unclipped and lit (" +
			std::to_string(kMinPatches) + ", " + std::to_string(kMinGreys) +
			" grey, needed for the 3x3 limit)";
		return false;
	}
	for (unsigned k = 0; k < 3; k++)
		limit.balance[k] = level[k] / channel[k];
	std::vector<Vec3> rgb, target;
	for (unsigned i : used) {
		Vec3 c;
		for (unsigned k = 0; k < 3; k++)
			c[k] = camera[i].rgb[k] * limit.balance[k];
		rgb.push_back(c);
		target.push_back(referenceXyz(i, reference));
	}
	limit.fits = colourLimit(rgb, target);
	limit.patches = unsigned(used.size());
	return true;
}

std::string chartLimitText(const ChartLimit &l, double verifiedMean)
{
	char text[240];
	std::snprintf(text, sizeof text,
		      "3x3 limit: mean %.2f max %.2f (least squares), mean %.2f max %.2f (least "
		      "CIEDE2000); gap to it: mean %+.2f\n",
		      l.fits.leastSquares.mean, l.fits.leastSquares.max, l.fits.deltaE.mean,
		      l.fits.deltaE.max, verifiedMean - l.fits.leastSquares.mean);
	return text;
}

std::string chartLimitJson(const ChartLimit &l, double verifiedMean)
{
	char text[120];
	std::snprintf(text, sizeof text, ", \"gap_mean\": %.4f}",
		      verifiedMean - l.fits.leastSquares.mean);
	return std::string("{\"reference\": \"") + chartReferenceName(l.reference) +
	       "\", \"patches\": " + std::to_string(l.patches) +
	       ", \"least_squares\": " + fitJson(l.fits.leastSquares) +
	       ", \"least_de2000\": " + fitJson(l.fits.deltaE) + text;
}

} /* namespace tc */
