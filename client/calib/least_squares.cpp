/* SPDX-License-Identifier: MIT */
/*
 * Levenberg-Marquardt with a forward-difference Jacobian (least_squares.h),
 * the normal equations solved by Eigen's Cholesky factorisation.
 */
#include "client/calib/least_squares.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

namespace tc
{

namespace
{

double sumOfSquares(const std::vector<double> &r)
{
	double sum = 0;
	for (double v : r)
		sum += v * v;
	return sum;
}

} /* namespace */

double levenbergMarquardt(const Residuals &residuals, std::vector<double> &x,
			  unsigned maxIterations)
{
	const std::size_t n = x.size();
	std::vector<double> r, shifted, trial(n);
	residuals(x, r);
	double cost = sumOfSquares(r);
	const std::size_t m = r.size();
	if (n == 0 || m == 0)
		return cost;
	Eigen::MatrixXd jacobian(m, n);
	double lambda = 1e-3;
	for (unsigned iteration = 0; iteration < maxIterations; iteration++) {
		for (std::size_t j = 0; j < n; j++) {
			const double h = 1e-7 * std::max(1.0, std::fabs(x[j]));
			std::vector<double> xh = x;
			xh[j] += h;
			residuals(xh, shifted);
			for (std::size_t i = 0; i < m; i++)
				jacobian(long(i), long(j)) = (shifted[i] - r[i]) / h;
		}
		const Eigen::Map<const Eigen::VectorXd> rv(r.data(), long(m));
		const Eigen::MatrixXd normal = jacobian.transpose() * jacobian;
		const Eigen::VectorXd gradient = jacobian.transpose() * rv;
		bool stepped = false;
		while (!stepped && lambda < 1e12) {
			Eigen::MatrixXd damped = normal;
			for (std::size_t j = 0; j < n; j++)
				damped(long(j), long(j)) +=
					lambda * std::max(normal(long(j), long(j)), 1e-12);
			const Eigen::VectorXd step = damped.ldlt().solve(-gradient);
			for (std::size_t j = 0; j < n; j++)
				trial[j] = x[j] + step(long(j));
			residuals(trial, shifted);
			const double trialCost = sumOfSquares(shifted);
			if (std::isfinite(trialCost) && trialCost < cost) {
				const double gain = cost - trialCost;
				x = trial;
				r = shifted;
				cost = trialCost;
				lambda = std::max(lambda / 3, 1e-12);
				stepped = true;
				if (gain <= 1e-12 * cost)
					return cost;
			} else {
				lambda *= 4;
			}
		}
		if (!stepped)
			break;
	}
	return cost;
}

} /* namespace tc */
