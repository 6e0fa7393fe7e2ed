/* SPDX-License-Identifier: MIT */
/*
 * Nonlinear least squares for the calibrations: Levenberg-Marquardt on a
 * vector of residuals, its Jacobian by forward differences.
 *
 * Each step solves (J'J + lambda diag(J'J)) d = -J'r and is taken only when
 * it lowers the sum of squares; lambda falls after a step taken and rises
 * after one refused. The search stops when a step gains less than a part in
 * 10^12 of the sum, when no step is found (lambda beyond 10^12), or after
 * the iterations allowed.
 */
#ifndef CLIENT_CALIB_LEAST_SQUARES_H
#define CLIENT_CALIB_LEAST_SQUARES_H

#include <functional>
#include <vector>

namespace tc
{

/* Fills r with the residuals at x (always as many). */
using Residuals = std::function<void(const std::vector<double> &x, std::vector<double> &r)>;

/* Moves x to a local minimum of the sum of squared residuals; returns that sum. */
double levenbergMarquardt(const Residuals &residuals, std::vector<double> &x,
			  unsigned maxIterations = 200);

} /* namespace tc */

#endif /* CLIENT_CALIB_LEAST_SQUARES_H */
