/* SPDX-License-Identifier: MIT */
/*
 * Lights and their correlated colour temperature (see light.h).
 */
#include "sim/spectral/light.h"

#include <cmath>
#include <cstdio>

#include "sim/spectral/response.h"

namespace spectral
{

namespace
{

constexpr double kC2 = 1.4388e-2; /* m K */

std::string nm(double l)
{
	char text[32];
	std::snprintf(text, sizeof text, "%g nm", l);
	return text;
}

std::string kelvin(double k)
{
	char text[32];
	std::snprintf(text, sizeof text, "%g K", k);
	return text;
}

/* The Planckian locus's u, v at 1e6 / mired K. */
void locus(const SpectralData &data, double mired, double &u, double &v)
{
	uvOfXyz(lightXyz(data, planck(data.grid, 1e6 / mired)), u, v);
}

double distance(const SpectralData &data, double mired, double u, double v)
{
	double lu, lv;
	locus(data, mired, lu, lv);
	return std::hypot(u - lu, v - lv);
}

} /* namespace */

Spectrum planck(const Grid &grid, double k)
{
	Spectrum s(grid.count);
	for (unsigned i = 0; i < grid.count; i++) {
		const double l = grid.nm(i) * 1e-9;
		/* Relative: c1 / l^5 / (exp(c2 / l T) - 1), scaled to about 1 near 560 nm. */
		s[i] = std::pow(560e-9 / l, 5) / std::expm1(kC2 / (l * k));
	}
	return s;
}

bool blackbody(const Grid &grid, double k, Spectrum &light, std::string &error)
{
	if (!(k >= kMinBlackbody && k <= kMaxBlackbody)) {
		error = "blackbody " + kelvin(k) + ": the range is 1500 to 20000 K";
		return false;
	}
	light = planck(grid, k);
	return true;
}

void daylightChromaticity(double t, double &x, double &y)
{
	x = t <= 7000 ? -4.6070e9 / (t * t * t) + 2.9678e6 / (t * t) + 0.09911e3 / t + 0.244063
		      : -2.0064e9 / (t * t * t) + 1.9018e6 / (t * t) + 0.24748e3 / t + 0.237040;
	y = -3.000 * x * x + 2.870 * x - 0.275;
}

bool daylight(const SpectralData &data, double t, Spectrum &light, std::string &error)
{
	if (!(t >= kMinDaylight && t <= kMaxDaylight)) {
		error = "daylight " + kelvin(t) + ": the range is 4000 to 25000 K";
		return false;
	}
	double x, y;
	daylightChromaticity(t, x, y);
	const double m = 0.0241 + 0.2562 * x - 0.7341 * y;
	const double m1 = (-1.3515 - 1.7703 * x + 5.9114 * y) / m;
	const double m2 = (0.0300 - 31.4424 * x + 30.0717 * y) / m;
	light.resize(data.grid.count);
	for (unsigned i = 0; i < data.grid.count; i++)
		light[i] = data.s0[i] + m1 * data.s1[i] + m2 * data.s2[i];
	return true;
}

bool namedLight(const SpectralData &data, const std::string &name, Spectrum &light,
		std::string &error)
{
	for (const NamedSpectrum &l : data.lights)
		if (l.name == name) {
			light = l.values;
			return true;
		}
	error = "no light \"" + name + "\" (";
	for (const NamedSpectrum &l : data.lights)
		error += (&l == &data.lights[0] ? "" : ", ") + l.name;
	error += ")";
	return false;
}

bool readLight(const std::string &path, const Grid &grid, Spectrum &light, std::string &error)
{
	Table t;
	if (!readTable(path, t, error))
		return false;
	if (t.names.size() != 1) {
		error = path + ":" + std::to_string(t.headerLine) + ": a light is nm,power, not " +
			std::to_string(t.names.size()) + " columns";
		return false;
	}
	double peak = 0;
	for (std::size_t r = 0; r < t.nm.size(); r++) {
		if (t.columns[0][r] < 0) {
			error = path + ":" + std::to_string(t.lines[r]) +
				": the power is negative at " + nm(t.nm[r]);
			return false;
		}
		peak = std::fmax(peak, t.columns[0][r]);
	}
	light = resample(t, 0, grid, Beyond::Zero);
	double sum = 0;
	for (double p : light)
		sum += p;
	if (peak <= 0 || sum <= 0) {
		error = path + ": the light has no power on " + std::to_string(int(grid.nm(0))) +
			".." + std::to_string(int(grid.nm(grid.count - 1))) + " nm";
		return false;
	}
	return true;
}

void uvOfXyz(const Vec3 &c, double &u, double &v)
{
	const double d = c[0] + 15 * c[1] + 3 * c[2];
	u = 4 * c[0] / d;
	v = 6 * c[1] / d;
}

void uvOfXy(double x, double y, double &u, double &v)
{
	const double d = -2 * x + 12 * y + 3;
	u = 4 * x / d;
	v = 6 * y / d;
}

Whiteness whitenessOfUv(const SpectralData &data, double u, double v)
{
	/* A scan of 1 mired steps over 10..1000 mired, then golden sections around the best. */
	double best = 10, nearest = distance(data, best, u, v);
	for (double m = 11; m <= 1000; m += 1) {
		const double d = distance(data, m, u, v);
		if (d < nearest) {
			nearest = d;
			best = m;
		}
	}
	const double g = (std::sqrt(5.0) - 1) / 2;
	double a = std::fmax(best - 1, 10), b = std::fmin(best + 1, 1000);
	double c = b - g * (b - a), d = a + g * (b - a);
	double fc = distance(data, c, u, v), fd = distance(data, d, u, v);
	while (b - a > 1e-9) {
		if (fc < fd) {
			b = d;
			d = c;
			fd = fc;
			c = b - g * (b - a);
			fc = distance(data, c, u, v);
		} else {
			a = c;
			c = d;
			fc = fd;
			d = a + g * (b - a);
			fd = distance(data, d, u, v);
		}
	}
	const double mired = (a + b) / 2;
	double lu, lv;
	locus(data, mired, lu, lv);
	const double duv = std::hypot(u - lu, v - lv);
	return { 1e6 / mired, v >= lv ? duv : -duv, u, v };
}

Whiteness whiteness(const SpectralData &data, const Spectrum &light)
{
	double u, v;
	uvOfXyz(lightXyz(data, light), u, v);
	return whitenessOfUv(data, u, v);
}

} /* namespace spectral */
