/* SPDX-License-Identifier: MIT */
/*
 * The chart's reference values and geometry (see chart.h). The values are
 * the published ones of the classic 24-patch colour checker, the same the
 * simulated camera draws its chart with.
 */
#include "client/chart.h"

#include <algorithm>

namespace tc
{

const ChartPatch kChart[kChartPatches] = {
	{ "dark skin", { 115, 82, 68 }, { 37.54, 14.37, 14.92 } },
	{ "light skin", { 194, 150, 130 }, { 64.66, 19.27, 17.50 } },
	{ "blue sky", { 98, 122, 157 }, { 49.32, -3.82, -22.54 } },
	{ "foliage", { 87, 108, 67 }, { 43.46, -12.74, 22.72 } },
	{ "blue flower", { 133, 128, 177 }, { 54.94, 9.61, -24.79 } },
	{ "bluish green", { 103, 189, 170 }, { 70.48, -32.26, -0.37 } },
	{ "orange", { 214, 126, 44 }, { 62.73, 35.83, 56.50 } },
	{ "purplish blue", { 80, 91, 166 }, { 39.43, 10.75, -45.17 } },
	{ "moderate red", { 193, 90, 99 }, { 50.57, 48.64, 16.67 } },
	{ "purple", { 94, 60, 108 }, { 30.10, 22.54, -20.87 } },
	{ "yellow green", { 157, 188, 64 }, { 71.77, -24.13, 58.19 } },
	{ "orange yellow", { 224, 163, 46 }, { 71.51, 18.24, 67.37 } },
	{ "blue", { 56, 61, 150 }, { 28.37, 15.42, -49.80 } },
	{ "green", { 70, 148, 73 }, { 54.38, -39.72, 32.27 } },
	{ "red", { 175, 54, 60 }, { 42.43, 51.05, 28.62 } },
	{ "yellow", { 231, 199, 31 }, { 81.80, 2.67, 80.41 } },
	{ "magenta", { 187, 86, 149 }, { 50.63, 51.28, -14.12 } },
	{ "cyan", { 8, 133, 161 }, { 49.57, -29.71, -28.32 } },
	{ "white 9.5", { 243, 243, 242 }, { 95.19, -1.03, 2.93 } },
	{ "neutral 8", { 200, 200, 200 }, { 81.29, -0.57, 0.44 } },
	{ "neutral 6.5", { 160, 160, 160 }, { 66.89, -0.75, -0.06 } },
	{ "neutral 5", { 122, 122, 121 }, { 50.76, -0.13, 0.14 } },
	{ "neutral 3.5", { 85, 85, 85 }, { 35.63, -0.46, -0.48 } },
	{ "black 2", { 52, 52, 52 }, { 20.64, 0.07, -0.46 } },
};

bool parseChart(const std::string &text, unsigned width, unsigned height, ChartCorners &chart,
		std::string &error)
{
	/* Four numbers, read as x, y, w, h by the region parser, then taken as the corners. */
	Region r;
	if (!parseRegion(text, r, error)) {
		error = "--chart takes x0,y0,x1,y1, not \"" + text + "\"";
		return false;
	}
	chart = { r.x, r.y, r.width, r.height };
	if (chart.x1 < chart.x0 + 12 || chart.y1 < chart.y0 + 8 || chart.x1 > width ||
	    chart.y1 > height) {
		error = "--chart " + text + " is no chart of at least 12 x 8 pixels inside the " +
			std::to_string(width) + "x" + std::to_string(height) + " frame";
		return false;
	}
	return true;
}

std::array<Region, kChartPatches> chartPatches(const ChartCorners &c)
{
	std::array<Region, kChartPatches> out;
	const unsigned w = c.x1 - c.x0, h = c.y1 - c.y0;
	for (unsigned i = 0; i < kChartPatches; i++) {
		const unsigned col = i % kChartColumns, row = i / kChartColumns;
		const unsigned left = c.x0 + w * col / kChartColumns;
		const unsigned right = c.x0 + w * (col + 1) / kChartColumns;
		const unsigned top = c.y0 + h * row / kChartRows;
		const unsigned bottom = c.y0 + h * (row + 1) / kChartRows;
		Region &cell = out[i];
		cell.x = left + (right - left) / 4;
		cell.y = top + (bottom - top) / 4;
		cell.width = std::max(1u, (right - left) / 2);
		cell.height = std::max(1u, (bottom - top) / 2);
	}
	return out;
}

} /* namespace tc */
