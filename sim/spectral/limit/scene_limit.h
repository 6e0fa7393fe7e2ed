/* SPDX-License-Identifier: MIT */
/*
 * The 3x3 limit of the console's camera under its light: the least-squares
 * and the least-CIEDE2000 matrices' error over the chart's 24 patches
 * against its D65 references (colour_limit.h), and the line the console
 * prints of it.
 */
#ifndef SIM_SPECTRAL_LIMIT_SCENE_LIMIT_H
#define SIM_SPECTRAL_LIMIT_SCENE_LIMIT_H

#include <string>

#include "sim/spectral/limit/colour_limit.h"
#include "sim/spectral/scene_light.h"

namespace spectral
{

/* The camera's limit under the light (data.lights must hold D65). */
Limit limitUnder(const SpectralData &data, const Camera &camera, const Spectrum &light);

/* "limit D5100 under FL11: least squares mean 1.80 max 5.17; least CIEDE2000 mean 1.47 max
 * 5.77"; the scene's data must be loaded. */
std::string limitText(const SceneLight &scene);

} /* namespace spectral */

#endif /* SIM_SPECTRAL_LIMIT_SCENE_LIMIT_H */
