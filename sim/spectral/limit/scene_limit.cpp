/* SPDX-License-Identifier: MIT */
/*
 * The limit of the console's camera under its light (see scene_limit.h).
 */
#include "sim/spectral/limit/scene_limit.h"

#include <cstdio>

namespace spectral
{

Limit limitUnder(const SpectralData &data, const Camera &camera, const Spectrum &light)
{
	std::vector<Vec3> reference;
	for (const Reference &r : chartReferences(data))
		reference.push_back(r.xyz);
	return colourLimit(balancedChart(data, camera, light), reference);
}

std::string limitText(const SceneLight &scene)
{
	const Limit l = limitUnder(*scene.data(), scene.camera(), scene.light());
	char figures[128];
	std::snprintf(figures, sizeof figures,
		      ": least squares mean %.2f max %.2f; least CIEDE2000 mean %.2f max %.2f",
		      l.leastSquares.mean, l.leastSquares.max, l.deltaE.mean, l.deltaE.max);
	return "limit " + scene.camera().name + " under " + scene.lightName() + figures;
}

} /* namespace spectral */
