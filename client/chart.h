/* SPDX-License-Identifier: MIT */
/*
 * The classic 24-patch colour chart: its published reference values and
 * where its patches lie in a frame.
 *
 * Patches are numbered row by row from the top left, 0 dark skin ... 5
 * bluish green, 6 orange ... 17 cyan, 18 white 9.5 ... 23 black 2 (the
 * bottom row: six greys). Each has its published sRGB 8-bit value (D65) and
 * CIELAB value (D50). The sRGB value is what a camera tuned to sRGB should
 * give back for the patch; the Lab value under D65 computed from it
 * (colour.h) is the reference every verification here compares against, so
 * that a perfect sRGB picture has no colour error.
 *
 * In a frame the chart is given by its corners, x0,y0 (its top-left pixel)
 * and x1,y1 (just past its bottom-right one): a 4 x 6 grid of equal cells,
 * each patch measured over the inner half of its cell, which keeps the
 * measurement clear of the patch borders and of the chart's surround. A
 * chart found in a frame (chart_find.h) may be turned or seen in a little
 * perspective: it is then given by its four corners as well, its grid the
 * one those corners span, and x0,y0,x1,y1 are the box around them.
 */
#ifndef CLIENT_CHART_H
#define CLIENT_CHART_H

#include <array>
#include <cstdint>
#include <string>

#include "client/frame_stats.h"

namespace tc
{

constexpr unsigned kChartPatches = 24, kChartColumns = 6, kChartRows = 4;
constexpr unsigned kFirstGrey = 18; /* patches 18..23: white to black */

struct ChartPatch {
	const char *name;
	uint8_t srgb[3]; /* 8-bit sRGB, D65 */
	double lab[3];	 /* published CIELAB, D50 */
};

extern const ChartPatch kChart[kChartPatches];

inline bool isGrey(unsigned patch)
{
	return patch >= kFirstGrey && patch < kChartPatches;
}

struct ChartCorners {
	unsigned x0 = 0, y0 = 0, x1 = 0, y1 = 0;
	/* With quad: x, y of the top-left, top-right, bottom-right, bottom-left corners. */
	bool quad = false;
	std::array<double, 8> corners{};
};

/* The chart of four corners (x, y of each, from the top left, clockwise). */
ChartCorners chartOfCorners(const std::array<double, 8> &corners);

/* The four corners of a chart as x, y pairs (of x0,y0,x1,y1 without a quad). */
std::array<double, 8> chartCornerPoints(const ChartCorners &chart);

/*
 * "x0,y0,x1,y1" of a chart of at least 12 x 8 pixels inside a width x height
 * frame; false with error.
 */
bool parseChart(const std::string &text, unsigned width, unsigned height, ChartCorners &chart,
		std::string &error);

/*
 * The measured area of each patch: the inner half of its cell, at least one
 * pixel (of a quad: the box of half the cell's size about its centre).
 */
std::array<Region, kChartPatches> chartPatches(const ChartCorners &chart);

} /* namespace tc */

#endif /* CLIENT_CHART_H */
