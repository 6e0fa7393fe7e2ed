/* SPDX-License-Identifier: MIT */
/*
 * The chart's matrix fits (see matrix_fit.h): least squares by Eigen's QR,
 * the CIEDE2000 fit by a plain Nelder-Mead search.
 */
#include "client/calib/matrix_fit.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

namespace tc
{

namespace
{

Vec3 times(const Mat3 &m, const Vec3 &v)
{
	return { m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
		 m[6] * v[0] + m[7] * v[1] + m[8] * v[2] };
}

struct Errors {
	double mean, max;
};

Errors errors(const Mat3 &m, const std::vector<Vec3> &rgb, const std::vector<Vec3> &labs)
{
	double sum = 0, max = 0;
	for (std::size_t i = 0; i < rgb.size(); i++) {
		const double e = deltaE2000(xyzToLab(times(m, rgb[i])), labs[i]);
		sum += e;
		max = std::max(max, e);
	}
	return { sum / double(rgb.size()), max };
}

std::vector<Vec3> labsOf(const std::vector<Vec3> &xyz)
{
	std::vector<Vec3> out;
	for (const Vec3 &c : xyz)
		out.push_back(xyzToLab(c));
	return out;
}

} /* namespace */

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

} /* namespace tc */
