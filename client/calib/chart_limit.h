/* SPDX-License-Identifier: MIT */
/*
 * The 3x3 limit of a camera, measured: from the patches' camera r, g, b of
 * a raw chart (colour_calibrate.h's chartCamera, over the board's black
 * level, shading and white-balance gains), the best any 3x3 colour matrix
 * does for this camera under this light, on a real board as well as a
 * simulated one.
 *
 * The usable patches (patchUsable: neither clipped nor too dark), at
 * least 8 and 2 of them grey, are balanced on the greys (each channel
 * times the greys' summed reference Y over their summed channel, so that
 * the greys come out neutral at their reference level) and the
 * least-squares and least-CIEDE2000 matrices (matrix_fit.h) fitted from
 * them to the references' XYZ. A free 3x3 matrix absorbs any channel gain,
 * so the balance changes no figure: it only starts the search near the
 * answer. The gap of a verification is its mean CIEDE2000 less the
 * least-squares limit's.
 */
#ifndef CLIENT_CALIB_CHART_LIMIT_H
#define CLIENT_CALIB_CHART_LIMIT_H

#include <string>

#include "client/calib/chart_reference.h"
#include "client/calib/colour_calibrate.h"
#include "client/calib/matrix_fit.h"

namespace tc
{

struct ChartLimit {
	ChartReference reference = ChartReference::Measured;
	Limit fits;
	unsigned patches = 0; /* the usable ones fitted */
	Vec3 balance{};	      /* the grey balance's gains, r, g, b */
};

/* The limit of the chart's camera colours; false with error (too few usable patches or greys). */
bool chartLimit(const ChartCamera &camera, ChartReference reference, ChartLimit &limit,
		std::string &error);

/*
 * "3x3 limit: mean 0.95 max 2.80 (least squares), mean 0.81 max 2.41 (least
 * CIEDE2000); gap to it: mean +0.12" (the gap of a verification's mean).
 */
std::string chartLimitText(const ChartLimit &limit, double verifiedMean);
/* {"reference", "patches", "least_squares": {mean, max, matrix}, "least_de2000": ..., "gap_mean"}
 */
std::string chartLimitJson(const ChartLimit &limit, double verifiedMean);

} /* namespace tc */

#endif /* CLIENT_CALIB_CHART_LIMIT_H */
