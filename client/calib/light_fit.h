/* SPDX-License-Identifier: MIT */
/*
 * Colour matrices across colour temperatures: one 3x3 matrix per
 * calibration light, fitted together, and the matrix at any temperature.
 *
 * Each light gives its temperature (its CCT) and the chart's camera r, g,
 * b white-balanced to it (a perfect white is 1, 1, 1). A matrix takes
 * white-balanced r, g, b to linear sRGB; its rows each sum to one, so the
 * white stays the references' white (six free elements per matrix: the
 * diagonal is one less the row's others). The error of a matrix under a
 * light is CIEDE2000 between the patches it gives (linear sRGB to XYZ to
 * Lab, unclipped) and the chart's references (Lab, D65).
 *
 * The matrices are fitted at once, minimising the sum over the lights of
 * each one's mean CIEDE2000, plus a penalty on the change between
 * neighbouring temperatures: smoothing times the sum over neighbours of
 * every element's change squared over their distance in units of 100
 * mired (the integral of the squared slope of the matrix as a piecewise
 * linear function of 1/T). By Levenberg-Marquardt on the square roots of
 * the errors, from each light's least-squares matrix of the same form.
 *
 * Between the fitted temperatures the matrix is linear in mired, beyond
 * them the nearest one's (temperature.h): a continuous function of the
 * temperature. A calibration also reports, for each light, the error of
 * the matrices fitted without it, interpolated at its temperature.
 */
#ifndef CLIENT_CALIB_LIGHT_FIT_H
#define CLIENT_CALIB_LIGHT_FIT_H

#include <array>
#include <string>
#include <vector>

#include "client/chart.h"
#include "client/colour.h"

namespace tc
{

using Matrix3 = std::array<double, 9>; /* row by row: output r, g, b */
using ChartColours = std::array<Vec3, kChartPatches>;

struct LightChart {
	double kelvin = 0;  /* the light's CCT */
	ChartColours rgb{}; /* white-balanced camera r, g, b */
};

using PatchMask = std::array<bool, kChartPatches>;

inline PatchMask allPatches()
{
	PatchMask mask;
	mask.fill(true);
	return mask;
}

struct MatrixOptions {
	double smoothing = 3.0;
	PatchMask used = allPatches(); /* the patches in the fit (not clipped, lit) */
};

struct TemperatureMatrix {
	double kelvin = 0;
	Matrix3 m{};
};

/* In order of mired, the warmest light first. */
using MatrixSet = std::vector<TemperatureMatrix>;

struct ChartError {
	double mean = 0, max = 0; /* CIEDE2000 over the used patches */
};

struct LightReport {
	double kelvin = 0;
	ChartError fitted;  /* its own matrix, fitted with every light */
	ChartError leftOut; /* the others' fit at its temperature */
};

struct MatrixCalibration {
	MatrixSet matrices;
	std::vector<LightReport> lights; /* in the order of matrices */
};

/* The matrix at a temperature: linear in mired between the set's, clamped. */
Matrix3 matrixAt(const MatrixSet &set, double kelvin);

/* The error of a matrix on white-balanced colours against references in Lab. */
ChartError chartError(const Matrix3 &m, const ChartColours &rgb, const ChartColours &referenceLab,
		      const PatchMask &used = allPatches());

/*
 * The matrices of the lights (one at least, temperatures 1000 to 100000 K
 * at least 1 mired apart, 8 patches or more used); false with error.
 */
bool fitMatrices(const std::vector<LightChart> &lights, const ChartColours &referenceLab,
		 const MatrixOptions &options, MatrixSet &set, std::string &error);

/* fitMatrices over three lights or more, with each one's left-out error. */
bool calibrateMatrices(const std::vector<LightChart> &lights, const ChartColours &referenceLab,
		       const MatrixOptions &options, MatrixCalibration &result, std::string &error);

} /* namespace tc */

#endif /* CLIENT_CALIB_LIGHT_FIT_H */
