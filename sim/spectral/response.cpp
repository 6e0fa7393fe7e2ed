/* SPDX-License-Identifier: MIT */
/*
 * Camera responses and tristimulus values (see response.h).
 */
#include "sim/spectral/response.h"

namespace spectral
{

Vec3 response(const Grid &grid, const Camera &camera, const Spectrum &light,
	      const Spectrum &reflectance)
{
	return { integrate(grid, camera.r, light, reflectance),
		 integrate(grid, camera.g, light, reflectance),
		 integrate(grid, camera.b, light, reflectance) };
}

Vec3 flatResponse(const Grid &grid, const Camera &camera, const Spectrum &light, double reflectance)
{
	return response(grid, camera, light, Spectrum(grid.count, reflectance));
}

std::vector<Vec3> chartResponses(const SpectralData &data, const Camera &camera,
				 const Spectrum &light)
{
	std::vector<Vec3> out;
	for (const NamedSpectrum &p : data.patches)
		out.push_back(response(data.grid, camera, light, p.values));
	return out;
}

Vec3 surfaceXyz(const SpectralData &data, const Spectrum &light, const Spectrum &reflectance)
{
	const Spectrum white(data.grid.count, 1.0);
	const double n = integrate(data.grid, data.y, light, white);
	return { integrate(data.grid, data.x, light, reflectance) / n,
		 integrate(data.grid, data.y, light, reflectance) / n,
		 integrate(data.grid, data.z, light, reflectance) / n };
}

Vec3 lightXyz(const SpectralData &data, const Spectrum &light)
{
	return surfaceXyz(data, light, Spectrum(data.grid.count, 1.0));
}

std::vector<Vec3> chartXyz(const SpectralData &data, const Spectrum &light)
{
	std::vector<Vec3> out;
	for (const NamedSpectrum &p : data.patches)
		out.push_back(surfaceXyz(data, light, p.values));
	return out;
}

} /* namespace spectral */
