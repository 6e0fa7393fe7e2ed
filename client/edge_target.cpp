/* SPDX-License-Identifier: MIT */
/*
 * The synthetic edges of edge_target.h. A pixel's value is the blurred step
 * integrated over its square: for one Gaussian of sigma s, the integral of
 * Phi((u cos a - v sin a + d) / s) over the unit square around the centre,
 * which two antiderivatives of Phi give exactly.
 */
#include "client/edge_target.h"

#include <cmath>

namespace tc
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

double phi(double u)
{
	return 0.5 * std::erfc(-u / std::sqrt(2.0));
}

double density(double u)
{
	return std::exp(-0.5 * u * u) / std::sqrt(2 * kPi);
}

/* The first and second antiderivatives of Phi. */
double phi1(double u)
{
	return u * phi(u) + density(u);
}

double phi2(double u)
{
	return 0.5 * (u * u + 1) * phi(u) + 0.5 * u * density(u);
}

double sinc(double x)
{
	return std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

/* The mean of Phi((u cos a - v sin a + d) / s) over the unit square (u, v) around 0. */
double pixelStep(double d, double s, double radians)
{
	const double a = std::cos(radians) / s, b = -std::sin(radians) / s, c = d / s;
	const double reach = 0.5 * (std::fabs(a) + std::fabs(b));
	if (c > reach + 9)
		return 1;
	if (c < -reach - 9)
		return 0;
	if (std::fabs(b) < 1e-6) /* square to the axis: the integral in u alone */
		return (phi1(c + a / 2) - phi1(c - a / 2)) / a;
	return (phi2(c + a / 2 + b / 2) - phi2(c + a / 2 - b / 2) - phi2(c - a / 2 + b / 2) +
		phi2(c - a / 2 - b / 2)) /
	       (a * b);
}

} /* namespace */

double EdgeTarget::profile(double d) const
{
	const double radians = angle * kPi / 180;
	double v = 0;
	for (const Gaussian &g : psf)
		v += g.weight * pixelStep(d, g.sigma, radians);
	return v;
}

double EdgeTarget::mtf(double f) const
{
	const double radians = angle * kPi / 180;
	double v = 0;
	for (const Gaussian &g : psf)
		v += g.weight * std::exp(-2 * kPi * kPi * g.sigma * g.sigma * f * f);
	return v * sinc(f * std::cos(radians)) * sinc(f * std::sin(radians));
}

double EdgeTarget::mtf50() const
{
	double lo = 0, hi = 2;
	for (int i = 0; i < 60; i++) {
		const double mid = 0.5 * (lo + hi);
		(mtf(mid) < 0.5 ? hi : lo) = mid;
	}
	return 0.5 * (lo + hi);
}

double EdgeTarget::overshoot() const
{
	double peak = 1;
	for (double d = 0; d < 20; d += 0.01)
		peak = std::max(peak, profile(d));
	return peak - 1;
}

std::vector<double> renderEdge(const EdgeTarget &t, unsigned width, unsigned height)
{
	std::vector<double> out(size_t(width) * height);
	const double radians = t.angle * kPi / 180;
	const double across = t.lightRight ? 1 : -1;
	for (unsigned r = 0; r < height; r++)
		for (unsigned c = 0; c < width; c++) {
			/* Along x and y of the near-vertical edge (swapped when horizontal). */
			const double x = t.horizontal ? r : c, y = t.horizontal ? c : r;
			const double ex = t.horizontal ? t.y : t.x, ey = t.horizontal ? t.x : t.y;
			const double d =
				(x - ex) * std::cos(radians) - (y - ey) * std::sin(radians);
			out[size_t(r) * width + c] =
				t.dark + (t.light - t.dark) * t.profile(across * d);
		}
	return out;
}

} /* namespace tc */
