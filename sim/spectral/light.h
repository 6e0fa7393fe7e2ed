/* SPDX-License-Identifier: MIT */
/*
 * Lights as spectra, and where a light lies against the blackbody locus.
 *
 * A blackbody from Planck's law (c2 = 1.4388e-2 m K, ITS-90), 1500 to
 * 20000 K; CIE daylight of a correlated colour temperature of 4000 to
 * 25000 K from S0, S1, S2 (CIE 15: xD from the temperature, yD from xD, the
 * weights M1, M2 from both); each light of illuminants_cie.csv by name; any
 * nm,power CSV. Lights are relative: only their shape matters.
 *
 * The correlated colour temperature is that of the nearest point of the
 * Planckian locus in the CIE 1960 uv diagram, found by a scan in reciprocal
 * temperature and a golden-section search (Ohno's search, without its
 * approximations: the locus is worked out from Planck's law each time),
 * between 1000 and 100000 K; Duv is the distance to it, positive above the
 * locus (towards green), negative below.
 */
#ifndef SIM_SPECTRAL_LIGHT_H
#define SIM_SPECTRAL_LIGHT_H

#include <string>

#include "sim/spectral/measured_data.h"

namespace spectral
{

constexpr double kMinBlackbody = 1500, kMaxBlackbody = 20000;
constexpr double kMinDaylight = 4000, kMaxDaylight = 25000;

/* Planck's law on the grid, whatever the temperature (> 0). */
Spectrum planck(const Grid &grid, double kelvin);

/* false with an error line outside the ranges above. */
bool blackbody(const Grid &grid, double kelvin, Spectrum &light, std::string &error);
bool daylight(const SpectralData &data, double cct, Spectrum &light, std::string &error);

/* The CIE chromaticity x, y of daylight of that temperature (any). */
void daylightChromaticity(double cct, double &x, double &y);

/* A light of illuminants_cie.csv by its name (A, D65, FL11, LED-B3, ...). */
bool namedLight(const SpectralData &data, const std::string &name, Spectrum &light,
		std::string &error);

/* A CSV of nm,power, no power negative, onto the grid. */
bool readLight(const std::string &path, const Grid &grid, Spectrum &light, std::string &error);

struct Whiteness {
	double cct; /* K */
	double duv;
	double u, v; /* CIE 1960 */
};

/* CIE 1960 u, v of XYZ, and of x, y. */
void uvOfXyz(const Vec3 &xyz, double &u, double &v);
void uvOfXy(double x, double y, double &u, double &v);

/* The CCT and Duv of a chromaticity, and of a light (under the data's observer). */
Whiteness whitenessOfUv(const SpectralData &data, double u, double v);
Whiteness whiteness(const SpectralData &data, const Spectrum &light);

} /* namespace spectral */

#endif /* SIM_SPECTRAL_LIGHT_H */
