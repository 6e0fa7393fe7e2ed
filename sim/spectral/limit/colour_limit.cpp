/* SPDX-License-Identifier: MIT */
/*
 * References and the 3x3 limit (see colour_limit.h). Lab, sRGB and
 * CIEDE2000 are the client's (client/colour.h), least squares Eigen's, the
 * CIEDE2000 fit a plain Nelder-Mead search.
 */
#include "sim/spectral/limit/colour_limit.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "client/colour.h"
#include "sim/spectral/light.h"
#include "sim/spectral/response.h"

namespace spectral
{

namespace
{

/* The sRGB standard's D65 white (that of client/colour.h's Lab). */
constexpr Vec3 kD65{ 0.9504700, 1.0, 1.0888300 };

Vec3 times(const Mat3 &m, const Vec3 &v)
{
	return { m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
		 m[6] * v[0] + m[7] * v[1] + m[8] * v[2] };
}

Mat3 product(const Mat3 &a, const Mat3 &b)
{
	Mat3 c{};
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j < 3; j++)
			for (unsigned k = 0; k < 3; k++)
				c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
	return c;
}

Mat3 inverse(const Mat3 &m)
{
	Eigen::Matrix3d e;
	for (unsigned i = 0; i < 9; i++)
		e(i / 3, i % 3) = m[i];
	const Eigen::Matrix3d inv = e.inverse();
	Mat3 out;
	for (unsigned i = 0; i < 9; i++)
		out[i] = inv(i / 3, i % 3);
	return out;
}

Spectrum d65(const SpectralData &data)
{
	Spectrum light;
	std::string error;
	namedLight(data, "D65", light, error);
	return light;
}

/*
 * XYZ under D65 taken to the sRGB standard's D65 white component by
 * component, so that a perfect white is L 100, a = b = 0 in the client's Lab
 * (the data's white and the standard's differ by a few parts in 10^5).
 */
std::vector<Vec3> toStandardWhite(const SpectralData &data, std::vector<Vec3> xyz)
{
	const Vec3 white = lightXyz(data, d65(data));
	for (Vec3 &c : xyz)
		for (unsigned k = 0; k < 3; k++)
			c[k] *= kD65[k] / white[k];
	return xyz;
}

struct Errors {
	double mean, max;
};

Errors errors(const Mat3 &m, const std::vector<Vec3> &rgb, const std::vector<Vec3> &labs)
{
	double sum = 0, max = 0;
	for (std::size_t i = 0; i < rgb.size(); i++) {
		const double e = tc::deltaE2000(tc::xyzToLab(times(m, rgb[i])), labs[i]);
		sum += e;
		max = std::max(max, e);
	}
	return { sum / double(rgb.size()), max };
}

std::vector<Vec3> labsOf(const std::vector<Vec3> &xyz)
{
	std::vector<Vec3> out;
	for (const Vec3 &c : xyz)
		out.push_back(tc::xyzToLab(c));
	return out;
}

} /* namespace */

std::vector<Reference> chartReferences(const SpectralData &data)
{
	std::vector<Reference> out;
	for (const Vec3 &xyz : toStandardWhite(data, chartXyz(data, d65(data))))
		out.push_back({ xyz, tc::linearToSrgb(tc::xyzToLinear(xyz)), tc::xyzToLab(xyz) });
	return out;
}

std::vector<Vec3> adaptedXyz(const SpectralData &data, const Spectrum &light)
{
	static const Mat3 bradford{ 0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
				    0.0367, 0.0389, -0.0685, 1.0296 };
	const Vec3 from = times(bradford, lightXyz(data, light));
	const Vec3 to = times(bradford, kD65);
	const Mat3 gain{ to[0] / from[0], 0, 0, 0, to[1] / from[1], 0, 0, 0, to[2] / from[2] };
	const Mat3 adapt = product(inverse(bradford), product(gain, bradford));
	std::vector<Vec3> out;
	for (const Vec3 &xyz : chartXyz(data, light))
		out.push_back(times(adapt, xyz));
	return out;
}

std::vector<Vec3> balancedChart(const SpectralData &data, const Camera &camera,
				const Spectrum &light)
{
	const Vec3 white = flatResponse(data.grid, camera, light, 1.0);
	std::vector<Vec3> out = chartResponses(data, camera, light);
	for (Vec3 &c : out)
		for (unsigned k = 0; k < 3; k++)
			c[k] /= white[k];
	return out;
}

MatrixFit assess(const Mat3 &m, const std::vector<Vec3> &rgb, const std::vector<Vec3> &target)
{
	const Errors e = errors(m, rgb, labsOf(target));
	return { m, e.mean, e.max };
}

MatrixFit fitLeastSquares(const std::vector<Vec3> &rgb, const std::vector<Vec3> &target)
{
	Eigen::MatrixXd a(rgb.size(), 3), b(rgb.size(), 3);
	for (std::size_t i = 0; i < rgb.size(); i++)
		for (unsigned k = 0; k < 3; k++) {
			a(i, k) = rgb[i][k];
			b(i, k) = target[i][k];
		}
	/* a m^T = b */
	const Eigen::MatrixXd mt = a.colPivHouseholderQr().solve(b);
	Mat3 m;
	for (unsigned i = 0; i < 9; i++)
		m[i] = mt(i % 3, i / 3);
	return assess(m, rgb, target);
}

MatrixFit fitDeltaE(const std::vector<Vec3> &rgb, const std::vector<Vec3> &target,
		    const Mat3 &start)
{
	const std::vector<Vec3> labs = labsOf(target);
	auto cost = [&](const Mat3 &m) { return errors(m, rgb, labs).mean; };
	constexpr unsigned n = 9;
	Mat3 best = start;
	/* Restarts from the best point found, each with a fresh simplex, until none gains. */
	for (unsigned round = 0; round < 8; round++) {
		std::array<Mat3, n + 1> p;
		std::array<double, n + 1> f;
		for (unsigned i = 0; i <= n; i++) {
			p[i] = best;
			if (i > 0)
				p[i][i - 1] += 0.05 * std::max(0.1, std::fabs(best[i - 1]));
			f[i] = cost(p[i]);
		}
		const double before = f[0];
		for (unsigned step = 0; step < 4000; step++) {
			std::array<unsigned, n + 1> order;
			for (unsigned i = 0; i <= n; i++)
				order[i] = i;
			std::sort(order.begin(), order.end(),
				  [&](unsigned a, unsigned b) { return f[a] < f[b]; });
			const unsigned lo = order[0], hi = order[n], next = order[n - 1];
			if (f[hi] - f[lo] < 1e-10)
				break;
			Mat3 centre{};
			for (unsigned i = 0; i <= n; i++)
				if (i != hi)
					for (unsigned k = 0; k < n; k++)
						centre[k] += p[i][k] / n;
			auto along = [&](double t) {
				Mat3 q;
				for (unsigned k = 0; k < n; k++)
					q[k] = centre[k] + t * (p[hi][k] - centre[k]);
				return q;
			};
			const Mat3 r = along(-1);
			const double fr = cost(r);
			if (fr < f[lo]) {
				const Mat3 e = along(-2);
				const double fe = cost(e);
				p[hi] = fe < fr ? e : r;
				f[hi] = std::min(fe, fr);
			} else if (fr < f[next]) {
				p[hi] = r;
				f[hi] = fr;
			} else {
				const Mat3 c = fr < f[hi] ? along(-0.5) : along(0.5);
				const double fc = cost(c);
				if (fc < std::min(fr, f[hi])) {
					p[hi] = c;
					f[hi] = fc;
				} else {
					for (unsigned i = 0; i <= n; i++)
						if (i != lo) {
							for (unsigned k = 0; k < n; k++)
								p[i][k] =
									p[lo][k] +
									0.5 * (p[i][k] - p[lo][k]);
							f[i] = cost(p[i]);
						}
				}
			}
		}
		const unsigned lo = unsigned(std::min_element(f.begin(), f.end()) - f.begin());
		best = p[lo];
		if (before - f[lo] < 1e-6)
			break;
	}
	return assess(best, rgb, target);
}

Limit colourLimit(const std::vector<Vec3> &rgb, const std::vector<Vec3> &target)
{
	Limit limit;
	limit.leastSquares = fitLeastSquares(rgb, target);
	limit.deltaE = fitDeltaE(rgb, target, limit.leastSquares.m);
	return limit;
}

} /* namespace spectral */
