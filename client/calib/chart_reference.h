/* SPDX-License-Identifier: MIT */
/*
 * The chart's reference colours, of two kinds a user picks by name:
 *
 *   measured   the patches' measured reflectances (the average of 30 charts)
 *              under CIE D65 with the CIE 1931 2-degree observer: what a
 *              camera white-balanced to any light should show. XYZ at the
 *              sRGB standard's D65 white (Y = 1), CIELAB (D65) and 8-bit
 *              sRGB (clipped: the cyan lies outside sRGB). The default.
 *   published  the chart's published 8-bit sRGB values (chart.h), decoded to
 *              linear light: a perfect sRGB picture of them has no error.
 *
 * The measured table (chart_measured.cpp) is written by the simulator's
 * tool ('spectral-limits --write-table FILE') from the spectra, and a test
 * checks that it still equals what they give; the client loads no data.
 * The two lie at mean 1.28, max 2.64 CIEDE2000 apart (light skin and cyan
 * furthest).
 */
#ifndef CLIENT_CALIB_CHART_REFERENCE_H
#define CLIENT_CALIB_CHART_REFERENCE_H

#include <string>

#include "client/calib/chart.h"
#include "client/calib/colour.h"

namespace tc
{

enum class ChartReference {
	Measured,
	Published
};

/* "measured" or "published". */
const char *chartReferenceName(ChartReference reference);
/* A name of chartReferenceName's; false with error naming both. */
bool parseChartReference(const std::string &text, ChartReference &reference, std::string &error);

struct MeasuredPatch {
	double xyz[3];	/* white Y = 1 */
	double lab[3];	/* D65 */
	double srgb[3]; /* 8-bit, clipped to 0..255 */
};

/* Patch by patch, as kChart (written by spectral-limits --write-table). */
extern const MeasuredPatch kChartMeasured[kChartPatches];

/* A patch's reference of a kind as XYZ (white Y = 1), Lab (D65), 8-bit sRGB, linear sRGB. */
Vec3 referenceXyz(unsigned patch, ChartReference reference);
Vec3 referenceLab(unsigned patch, ChartReference reference);
Vec3 referenceSrgb(unsigned patch, ChartReference reference);
/* Linear light, not clipped (measured: of its XYZ, so the cyan's red is below 0). */
Vec3 referenceLinear(unsigned patch, ChartReference reference);

} /* namespace tc */

#endif /* CLIENT_CALIB_CHART_REFERENCE_H */
