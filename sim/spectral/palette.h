/* SPDX-License-Identifier: MIT */
/*
 * The renderer's palette (sim/isp/visp_palette.h) from spectra: what a
 * camera's channels see of a perfect flat white and of each chart patch
 * under a light, relative to the white's green response.
 */
#ifndef SIM_SPECTRAL_PALETTE_H
#define SIM_SPECTRAL_PALETTE_H

#include <string>

#include "sim/isp/visp_palette.h"
#include "sim/spectral/measured_data.h"

namespace spectral
{

/* The palette of the camera under the light (its white's green response must be > 0). */
visp_palette paletteOf(const SpectralData &data, const Camera &camera, const Spectrum &light);

/* The source tree's measured data on the default grid, loaded on first use; null if it cannot be
 * read. */
const SpectralData *builtinData();

/*
 * A camera of builtinData() ("D5100", "SD Merrill") under a blackbody of
 * that temperature (Planck's law, any temperature > 0) or under a light of
 * illuminants_cie.csv by name; all zero if the data cannot be read or names
 * no such camera or light.
 */
visp_palette blackbodyPalette(double kelvin, const std::string &camera = "D5100");
visp_palette namedPalette(const std::string &light, const std::string &camera = "D5100");

/* The default camera (D5100) under D65. */
visp_palette defaultPalette();

} /* namespace spectral */

#endif /* SIM_SPECTRAL_PALETTE_H */
