/* SPDX-License-Identifier: MIT */
/*
 * Verifying a tuning from the processed picture: the colour chart's patches
 * against their references, and the uniformity of a flat field. Free of
 * connections and printing but for the text and JSON formatters at the end.
 *
 * Chart: over each patch's measured area (chart.h) the mean R, G, B of an
 * NV12 frame decoded as BT.601 studio range (picture.h), taken as sRGB,
 * to Lab under D65 and CIEDE2000 against the patch's reference Lab (of the
 * kind asked for, chart_reference.h: measured by default); the mean and largest difference over the
 * 24 patches, and the greys' residual colour: the chroma of each of the six grey patches off its
 * reference's (the distance in a*, b*: the measured greys of a real chart are not neutral; against the
 * published references, nearly their own chroma), mean and largest.
 *
 * Flat field: boxes of a tenth of the frame's width and height at the four
 * corners and the centre; each corner's Y over the centre's, and its colour
 * deviation: the distance in a*, b* of its mean colour from the centre's.
 *
 * The marked picture: each patch's measured area outlined, and in its middle
 * a square of the patch's reference sRGB colour, so that an eye sees the
 * difference at once.
 */
#ifndef CLIENT_CALIB_VERIFY_H
#define CLIENT_CALIB_VERIFY_H

#include <array>
#include <string>
#include <vector>

#include "client/calib/chart.h"
#include "client/calib/chart_limit.h"
#include "client/calib/chart_reference.h"
#include "client/calib/colour.h"
#include "client/core/board_profile.h"
#include "client/core/picture.h"

namespace tc
{

struct PatchCheck {
	Vec3 srgb{}, lab{}, reference{}; /* measured sRGB (0..255), Lab, reference Lab */
	double deltaE = 0;		 /* CIEDE2000 */
};

struct ChartCheck {
	ChartReference reference = ChartReference::Measured;
	std::array<PatchCheck, kChartPatches> patches{};
	double meanDeltaE = 0, maxDeltaE = 0;
	double meanGreyChroma = 0, maxGreyChroma = 0;
};

/*
 * The chart in an NV12 frame of width x height against the references of a
 * kind; false with error (geometry, a short frame).
 */
bool verifyChart(const std::vector<uint8_t> &nv12, unsigned width, unsigned height,
		 const ChartCorners &chart, ChartReference reference, ChartCheck &check,
		 std::string &error);

struct FlatCheck {
	double centreY = 0;
	std::array<double, 4> cornerRatio{}; /* top left, top right, bottom left, bottom right */
	std::array<double, 4> colourShift{}; /* a*, b* distance from the centre's colour */
	double minRatio = 0, maxColourShift = 0;
};

bool verifyFlat(const std::vector<uint8_t> &nv12, unsigned width, unsigned height, FlatCheck &check,
		std::string &error);

/* The check's marks drawn into image (the NV12 frame's picture), of the references of a kind. */
void markChart(Rgb &image, const ChartCorners &chart, ChartReference reference);

/*
 * The verdict on a checked chart: true ("pass", each figure with its bound)
 * when every bound holds, false ("fail: " the figures that failed, each with
 * its bound) when one does not. A bound of 0 is none.
 */
bool judgeChart(const ChartCheck &check, const VerifyLimits &limits, std::string &verdict);

std::string chartCheckText(const ChartCheck &check);
/*
 * The check as JSON, its "reference" named; with limits, also its "verdict"
 * ("pass"/"fail"), "bounds" and "failed"; with limit, the 3x3 "limit"
 * (chart_limit.h) and the gap to it.
 */
std::string chartCheckJson(const ChartCheck &check, const VerifyLimits *limits = nullptr,
			   const ChartLimit *limit = nullptr);
/* "\"verdict\": \"fail\", \"bounds\": {...}, \"failed\": [{figure, value, bound}]" (JSON members).
 */
std::string chartVerdictJson(const ChartCheck &check, const VerifyLimits &limits);
std::string flatCheckText(const FlatCheck &check);
std::string flatCheckJson(const FlatCheck &check);

} /* namespace tc */

#endif /* CLIENT_CALIB_VERIFY_H */
