/* SPDX-License-Identifier: MIT */
/*
 * 3x3 colour matrices fitted to the chart: how close a matrix taking a
 * camera's balanced r, g, b to XYZ (white Y = 1, D65) brings the patches to
 * their target colours. The error is CIEDE2000 (colour.h) over the patches
 * given, mean and largest. Two fits: the least-squares matrix in XYZ
 * (Eigen's QR), and the matrix of least mean CIEDE2000 (a Nelder-Mead
 * search from a start, restarted with a fresh simplex from the best point
 * until a round gains nothing). Their pair is the limit of a 3x3 matrix for
 * that camera under that light: no matrix does better (the least-squares
 * one in XYZ, the other in CIEDE2000 within the search's reach).
 */
#ifndef CLIENT_CALIB_MATRIX_FIT_H
#define CLIENT_CALIB_MATRIX_FIT_H

#include <array>
#include <vector>

#include "client/calib/colour.h"

namespace tc
{

using Mat3 = std::array<double, 9>; /* row by row */

struct MatrixFit {
	Mat3 m{};
	double mean = 0, max = 0; /* CIEDE2000 over the patches */
};

/* The error of a matrix taking rgb to the target XYZ. */
MatrixFit assess(const Mat3 &m, const std::vector<Vec3> &rgb, const std::vector<Vec3> &target);
/* The least-squares matrix (in XYZ), and its error. */
MatrixFit fitLeastSquares(const std::vector<Vec3> &rgb, const std::vector<Vec3> &target);
/* The matrix of least mean CIEDE2000 (Nelder-Mead from start), and its error. */
MatrixFit fitDeltaE(const std::vector<Vec3> &rgb, const std::vector<Vec3> &target,
		    const Mat3 &start);

struct Limit {
	MatrixFit leastSquares, deltaE;
};

/* Both fits, the CIEDE2000 one started from the least-squares one. */
Limit colourLimit(const std::vector<Vec3> &rgb, const std::vector<Vec3> &target);

} /* namespace tc */

#endif /* CLIENT_CALIB_MATRIX_FIT_H */
