/* SPDX-License-Identifier: MIT */
/*
 * The chart's reference values and geometry (see chart.h). The values are
 * the published ones of the classic 24-patch colour checker, the same the
 * simulated camera draws its chart with.
 */
#include "client/chart.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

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

ChartCorners chartOfCorners(const std::array<double, 8> &corners)
{
	ChartCorners c;
	c.quad = true;
	c.corners = corners;
	double x0 = corners[0], x1 = x0, y0 = corners[1], y1 = y0;
	for (int i = 1; i < 4; i++) {
		x0 = std::min(x0, corners[2 * i]);
		x1 = std::max(x1, corners[2 * i]);
		y0 = std::min(y0, corners[2 * i + 1]);
		y1 = std::max(y1, corners[2 * i + 1]);
	}
	c.x0 = unsigned(std::lround(std::max(0.0, x0)));
	c.y0 = unsigned(std::lround(std::max(0.0, y0)));
	c.x1 = unsigned(std::lround(std::max(0.0, x1)));
	c.y1 = unsigned(std::lround(std::max(0.0, y1)));
	return c;
}

std::array<double, 8> chartCornerPoints(const ChartCorners &c)
{
	if (c.quad)
		return c.corners;
	return { double(c.x0), double(c.y0), double(c.x1), double(c.y0),
		 double(c.x1), double(c.y1), double(c.x0), double(c.y1) };
}

namespace
{

/* The homography taking the unit square's corners (0,0), (1,0), (1,1), (0,1) to a quad's. */
Eigen::Matrix3d squareToQuad(const std::array<double, 8> &q)
{
	Eigen::Matrix<double, 8, 8> a;
	Eigen::Matrix<double, 8, 1> b;
	const double u[4] = { 0, 1, 1, 0 }, v[4] = { 0, 0, 1, 1 };
	for (int i = 0; i < 4; i++) {
		const double x = q[2 * i], y = q[2 * i + 1];
		a.row(2 * i) << u[i], v[i], 1, 0, 0, 0, -u[i] * x, -v[i] * x;
		a.row(2 * i + 1) << 0, 0, 0, u[i], v[i], 1, -u[i] * y, -v[i] * y;
		b(2 * i) = x;
		b(2 * i + 1) = y;
	}
	const Eigen::Matrix<double, 8, 1> h = a.fullPivLu().solve(b);
	Eigen::Matrix3d m;
	m << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), 1;
	return m;
}

std::array<Region, kChartPatches> quadPatches(const ChartCorners &c)
{
	std::array<Region, kChartPatches> out;
	const Eigen::Matrix3d h = squareToQuad(c.corners);
	auto at = [&](double col, double row) {
		const Eigen::Vector3d p =
			h * Eigen::Vector3d(col / kChartColumns, row / kChartRows, 1);
		return Eigen::Vector2d(p(0) / p(2), p(1) / p(2));
	};
	for (unsigned i = 0; i < kChartPatches; i++) {
		const double col = i % kChartColumns + 0.5, row = i / kChartColumns + 0.5;
		const Eigen::Vector2d centre = at(col, row);
		const double w = (at(col + 0.5, row) - at(col - 0.5, row)).norm();
		const double hgt = (at(col, row + 0.5) - at(col, row - 0.5)).norm();
		Region &r = out[i];
		r.width = unsigned(std::max(1.0, std::floor(w / 2)));
		r.height = unsigned(std::max(1.0, std::floor(hgt / 2)));
		r.x = unsigned(std::max(0L, std::lround(centre(0) - r.width / 2.0)));
		r.y = unsigned(std::max(0L, std::lround(centre(1) - r.height / 2.0)));
	}
	return out;
}

} /* namespace */

std::array<Region, kChartPatches> chartPatches(const ChartCorners &c)
{
	if (c.quad)
		return quadPatches(c);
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
