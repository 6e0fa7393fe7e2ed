/* SPDX-License-Identifier: MIT */
/*
 * Colour matrices across colour temperatures (light_fit.h).
 *
 * The unknowns are each matrix's six off-diagonal elements, the matrices
 * in order of mired. The residuals are, per light and used patch,
 * sqrt((CIEDE2000 + e^2) / patches), so that their squares sum to the mean
 * error plus a constant (e = 0.05 keeps the root smooth where an error
 * nears zero), and per pair of neighbours and element sqrt(smoothing * 100
 * / their distance in mired) times the element's change.
 */
#include "client/calib/light_fit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <Eigen/Dense>
#include <lcms2.h>

#include "client/calib/least_squares.h"
#include "client/calib/temperature.h"

namespace tc
{

namespace
{

constexpr double kRootFloor = 0.05 * 0.05;
constexpr unsigned kMinPatches = 8;
constexpr double kMinKelvin = 1000, kMaxKelvin = 100000;

/* The white of client/calib/colour.h's Lab (the sRGB standard's D65). */
constexpr cmsCIEXYZ kD65 = { 0.9504700, 1.0000000, 1.0888300 };

Vec3 times(const Matrix3 &m, const Vec3 &v)
{
	return { m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
		 m[6] * v[0] + m[7] * v[1] + m[8] * v[2] };
}

Vec3 labToXyz(const Vec3 &lab)
{
	const cmsCIELab in = { lab[0], lab[1], lab[2] };
	cmsCIEXYZ out;
	cmsLab2XYZ(&kD65, &out, &in);
	return { out.X, out.Y, out.Z };
}

/* The six off-diagonal elements, row by row, and the matrix they make. */
constexpr unsigned kFree = 6;
constexpr unsigned kOffDiagonal[kFree] = { 1, 2, 3, 5, 6, 7 };

Matrix3 matrixOf(const double *free)
{
	Matrix3 m{};
	for (unsigned k = 0; k < kFree; k++)
		m[kOffDiagonal[k]] = free[k];
	for (unsigned row = 0; row < 3; row++)
		m[4 * row] = 1 - (m[3 * row] + m[3 * row + 1] + m[3 * row + 2]);
	return m;
}

double deltaE(const Matrix3 &m, const Vec3 &rgb, const Vec3 &lab)
{
	return deltaE2000(xyzToLab(linearToXyz(times(m, rgb))), lab);
}

/*
 * Each row m of M: minimise |C m - t|^2 with m . (1, 1, 1) = 1, C the used
 * patches' colours, t the row's channel of their references in linear sRGB
 * (the KKT system of the equality-constrained problem, for three rows at once).
 */
Matrix3 leastSquares(const ChartColours &rgb, const ChartColours &referenceLinear,
		     const PatchMask &used)
{
	Eigen::Matrix4d kkt = Eigen::Matrix4d::Zero();
	Eigen::Matrix<double, 4, 3> rhs = Eigen::Matrix<double, 4, 3>::Zero();
	for (unsigned p = 0; p < kChartPatches; p++) {
		if (!used[p])
			continue;
		for (unsigned i = 0; i < 3; i++) {
			for (unsigned j = 0; j < 3; j++)
				kkt(i, j) += 2 * rgb[p][i] * rgb[p][j];
			for (unsigned row = 0; row < 3; row++)
				rhs(i, row) += 2 * rgb[p][i] * referenceLinear[p][row];
		}
	}
	for (unsigned i = 0; i < 3; i++)
		kkt(i, 3) = kkt(3, i) = 1;
	rhs.row(3).setOnes();
	const Eigen::Matrix<double, 4, 3> solution = kkt.fullPivLu().solve(rhs);
	Matrix3 m;
	for (unsigned row = 0; row < 3; row++)
		for (unsigned col = 0; col < 3; col++)
			m[3 * row + col] = solution(col, row);
	return m;
}

bool checkLights(const std::vector<LightChart> &lights, const PatchMask &used, std::string &error)
{
	if (lights.empty()) {
		error = "no lights to fit the colour matrices to";
		return false;
	}
	if (std::count(used.begin(), used.end(), true) < long(kMinPatches)) {
		error = "fewer than 8 patches to fit the colour matrices to";
		return false;
	}
	for (const LightChart &light : lights) {
		if (!(light.kelvin >= kMinKelvin && light.kelvin <= kMaxKelvin)) {
			error = "a light's temperature is outside 1000 to 100000 K";
			return false;
		}
		for (unsigned p = 0; p < kChartPatches; p++)
			for (double v : light.rgb[p])
				if (used[p] && !std::isfinite(v)) {
					error = "a patch's colour is not a number";
					return false;
				}
	}
	std::vector<double> kelvins;
	for (const auto &light : lights)
		kelvins.push_back(light.kelvin);
	return apartInMired(kelvins, error);
}

std::vector<LightChart> warmestFirst(std::vector<LightChart> lights)
{
	std::sort(lights.begin(), lights.end(),
		  [](const LightChart &a, const LightChart &b) { return a.kelvin < b.kelvin; });
	return lights;
}

} /* namespace */

Matrix3 matrixAt(const MatrixSet &set, double kelvin)
{
	if (set.empty())
		return { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
	std::vector<double> mireds;
	for (const TemperatureMatrix &t : set)
		mireds.push_back(mired(t.kelvin));
	const Blend blend = blendAt(mireds, kelvin);
	Matrix3 m;
	for (unsigned k = 0; k < 9; k++)
		m[k] = blend.lowerWeight * set[blend.lower].m[k] +
		       blend.upperWeight * set[blend.upper].m[k];
	return m;
}

ChartError chartError(const Matrix3 &m, const ChartColours &rgb, const ChartColours &referenceLab,
		      const PatchMask &used)
{
	ChartError e;
	unsigned count = 0;
	for (unsigned p = 0; p < kChartPatches; p++) {
		if (!used[p])
			continue;
		const double d = deltaE(m, rgb[p], referenceLab[p]);
		e.mean += d;
		e.max = std::max(e.max, d);
		count++;
	}
	if (count)
		e.mean /= count;
	return e;
}

bool fitMatrices(const std::vector<LightChart> &unordered, const ChartColours &referenceLab,
		 const MatrixOptions &options, MatrixSet &set, std::string &error)
{
	if (!checkLights(unordered, options.used, error))
		return false;
	if (!(options.smoothing >= 0 && std::isfinite(options.smoothing))) {
		error = "the smoothing of the colour matrices is negative";
		return false;
	}
	const std::vector<LightChart> lights = warmestFirst(unordered);
	const std::size_t n = lights.size();
	ChartColours referenceLinear;
	for (unsigned p = 0; p < kChartPatches; p++)
		referenceLinear[p] = xyzToLinear(labToXyz(referenceLab[p]));

	std::vector<double> x(kFree * n);
	for (std::size_t i = 0; i < n; i++) {
		const Matrix3 m = leastSquares(lights[i].rgb, referenceLinear, options.used);
		for (unsigned k = 0; k < kFree; k++)
			x[kFree * i + k] = m[kOffDiagonal[k]];
	}
	const double patches = double(std::count(options.used.begin(), options.used.end(), true));
	std::vector<double> pairWeight;
	for (std::size_t i = 0; i + 1 < n; i++)
		pairWeight.push_back(
			std::sqrt(options.smoothing * 100 /
				  (mired(lights[i].kelvin) - mired(lights[i + 1].kelvin))));
	const Residuals residuals = [&](const std::vector<double> &v, std::vector<double> &r) {
		r.clear();
		std::vector<Matrix3> m;
		for (std::size_t i = 0; i < n; i++)
			m.push_back(matrixOf(&v[kFree * i]));
		for (std::size_t i = 0; i < n; i++)
			for (unsigned p = 0; p < kChartPatches; p++)
				if (options.used[p])
					r.push_back(std::sqrt(
						(deltaE(m[i], lights[i].rgb[p], referenceLab[p]) +
						 kRootFloor) /
						patches));
		for (std::size_t i = 0; i + 1 < n; i++)
			for (unsigned k = 0; k < 9; k++)
				r.push_back(pairWeight[i] * (m[i + 1][k] - m[i][k]));
	};
	levenbergMarquardt(residuals, x);

	set.clear();
	for (std::size_t i = 0; i < n; i++)
		set.push_back({ lights[i].kelvin, matrixOf(&x[kFree * i]) });
	return true;
}

bool calibrateMatrices(const std::vector<LightChart> &unordered, const ChartColours &referenceLab,
		       const MatrixOptions &options, MatrixCalibration &result, std::string &error)
{
	if (unordered.size() < 3) {
		error = "the colour matrices across lights need three lights or more";
		return false;
	}
	if (!fitMatrices(unordered, referenceLab, options, result.matrices, error))
		return false;
	const std::vector<LightChart> lights = warmestFirst(unordered);
	result.lights.clear();
	for (std::size_t i = 0; i < lights.size(); i++) {
		std::vector<LightChart> others = lights;
		others.erase(others.begin() + long(i));
		MatrixSet without;
		if (!fitMatrices(others, referenceLab, options, without, error))
			return false;
		LightReport report;
		report.kelvin = lights[i].kelvin;
		report.fitted =
			chartError(result.matrices[i].m, lights[i].rgb, referenceLab, options.used);
		report.leftOut = chartError(matrixAt(without, lights[i].kelvin), lights[i].rgb,
					    referenceLab, options.used);
		result.lights.push_back(report);
	}
	return true;
}

} /* namespace tc */
