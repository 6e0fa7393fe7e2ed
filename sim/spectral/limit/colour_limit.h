/* SPDX-License-Identifier: MIT */
/*
 * The chart's reference colours from the spectra, and the limit of a 3x3
 * colour matrix: how close any matrix can bring a camera to them.
 *
 * The references are the patches' reflectances under D65 with the CIE 1931
 * 2-degree observer: XYZ (a perfect white at the sRGB standard's D65 white,
 * Y = 1, to which the data's D65 white is scaled component by component:
 * they differ by parts in 10^5), 8-bit sRGB and CIELAB (D65),
 * what a camera white-balanced to any light should show. A camera's chart
 * under a light is balanced on a perfect white under that light (each
 * channel divided by the white's); a matrix takes it to XYZ. Its error is
 * CIEDE2000 over the 24 patches against the references; the fits and their
 * error are client/calib/matrix_fit.h's.
 *
 * The second target, adaptedXyz, is the patches' XYZ under the light itself
 * taken to the same D65 white by the Bradford transform (how the data's README worked out
 * its table), kept as a check of the figures.
 */
#ifndef SIM_SPECTRAL_LIMIT_COLOUR_LIMIT_H
#define SIM_SPECTRAL_LIMIT_COLOUR_LIMIT_H

#include <array>
#include <vector>

#include "client/calib/matrix_fit.h"
#include "sim/spectral/measured_data.h"

namespace spectral
{

/* The fits are the client's, one definition for both. */
using tc::assess;
using tc::colourLimit;
using tc::fitDeltaE;
using tc::fitLeastSquares;
using tc::Limit;
using tc::Mat3;
using tc::MatrixFit;

struct Reference {
	Vec3 xyz;  /* the standard's D65 white at Y = 1 */
	Vec3 srgb; /* 8-bit, 0..255 (clipped) */
	Vec3 lab;  /* CIELAB, D65 white */
};

/* The chart's references under D65 (data.lights must hold D65). */
std::vector<Reference> chartReferences(const SpectralData &data);

/* The patches' XYZ under the light, taken to D65 by Bradford. */
std::vector<Vec3> adaptedXyz(const SpectralData &data, const Spectrum &light);

/* The camera's chart under the light, balanced on the light's perfect white. */
std::vector<Vec3> balancedChart(const SpectralData &data, const Camera &camera,
				const Spectrum &light);

} /* namespace spectral */

#endif /* SIM_SPECTRAL_LIMIT_COLOUR_LIMIT_H */
