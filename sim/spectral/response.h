/* SPDX-License-Identifier: MIT */
/*
 * What a camera and the eye see: reflectance x light x sensitivity summed
 * over the grid.
 *
 * Camera responses are the plain integrals (relative units: only ratios
 * between responses of one camera under one light mean anything). XYZ is
 * relative to the light's perfect white, whose Y is 1. The chart's
 * reference colours are its patches' XYZ under D65 (lightXyz of D65 is the
 * white they are relative to).
 */
#ifndef SIM_SPECTRAL_RESPONSE_H
#define SIM_SPECTRAL_RESPONSE_H

#include <vector>

#include "sim/spectral/measured_data.h"

namespace spectral
{

/* The camera's r, g, b of a reflectance under the light. */
Vec3 response(const Grid &grid, const Camera &camera, const Spectrum &light,
	      const Spectrum &reflectance);
/* ... of a spectrally flat surface of that reflectance (0..1). */
Vec3 flatResponse(const Grid &grid, const Camera &camera, const Spectrum &light,
		  double reflectance);
/* ... of each of the chart's patches. */
std::vector<Vec3> chartResponses(const SpectralData &data, const Camera &camera,
				 const Spectrum &light);

/* XYZ of a reflectance under the light, the light's white at Y = 1. */
Vec3 surfaceXyz(const SpectralData &data, const Spectrum &light, const Spectrum &reflectance);
/* XYZ of the light's perfect white (Y = 1). */
Vec3 lightXyz(const SpectralData &data, const Spectrum &light);
/* XYZ of each patch under the light. */
std::vector<Vec3> chartXyz(const SpectralData &data, const Spectrum &light);

} /* namespace spectral */

#endif /* SIM_SPECTRAL_RESPONSE_H */
