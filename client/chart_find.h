/* SPDX-License-Identifier: MIT */
/*
 * Finding the 24-patch chart in a frame, so that a chart step needs no
 * corners, and checking corners that are given against it.
 *
 * The frame is binned to a small RGB picture; its areas of uniform colour
 * (every pixel's gradient below a level set by the picture's own noise) are
 * the candidates, kept when they are about as compact as a square patch.
 * The chart's patches are those of one size that lie on a lattice: the
 * lattice is found from a patch and its nearest neighbours, the patches on
 * it are taken in, and a homography from the chart's grid of 6 x 4 cells to
 * the picture is fitted to their centres (least squares) and refined by
 * taking in the patches it then predicts. The corners are that grid's
 * corners. The chart may lie anywhere in the frame, cover a tenth of its
 * width or more, be turned (up to about 30 degrees) and seen in a little
 * perspective; the black patch, as dark as the surround, need not be seen.
 *
 * The confidence (0..1) is the share of the 24 patches found, times the
 * fit's quality (its residual against a tenth of a cell), halved when the
 * bottom row does not run from light to dark as the six greys do.
 */
#ifndef CLIENT_CHART_FIND_H
#define CLIENT_CHART_FIND_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/chart.h"

namespace tc
{

/* Below this confidence no chart is found. */
constexpr double kChartConfidence = 0.6;
/* Given corners further than this share of the found chart's width from its corners are wrong. */
constexpr double kChartCornerTolerance = 0.04;

struct ChartFind {
	bool found = false;
	double confidence = 0;
	unsigned patches = 0;		 /* of the 24 seen on the grid */
	std::array<double, 8> corners{}; /* x, y from the top left, clockwise; frame pixels */

	ChartCorners chart() const { return chartOfCorners(corners); }
};

/* In a raw frame of 16-bit little-endian samples (bits, Bayer order as frame_stats.h). */
ChartFind findChartRaw(const std::vector<uint8_t> &frame, unsigned width, unsigned height,
		       unsigned bits, const std::string &bayer);

/* In an NV12 frame. */
ChartFind findChartNv12(const std::vector<uint8_t> &frame, unsigned width, unsigned height);

/* "the chart found at x,y x,y x,y x,y (top left, ...; confidence 0.97, 23 of 24 patches)". */
std::string chartFindText(const ChartFind &find);
/* "no chart found (confidence 0.12)" */
std::string noChartText(const ChartFind &find);

/*
 * Given corners (option names them, e.g. "--chart 1,2,3,4") hold the chart
 * found; false with a one-line error naming both when they do not (or none
 * is found).
 */
bool checkChart(const ChartCorners &given, const std::string &option, const ChartFind &find,
		std::string &error);

} /* namespace tc */

#endif /* CLIENT_CHART_FIND_H */
