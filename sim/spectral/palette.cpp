/* SPDX-License-Identifier: MIT */
/*
 * The renderer's palette from spectra (see palette.h).
 */
#include "sim/spectral/palette.h"

#include <cmath>
#include <cstdio>

#include "sim/spectral/light.h"
#include "sim/spectral/response.h"

namespace spectral
{

namespace
{

uint32_t q12(double v)
{
	const double q = std::lround(v * VISP_PALETTE_ONE);
	return q < 0 ? 0u : q > 0xffffffu ? 0xffffffu : uint32_t(q);
}

} /* namespace */

visp_palette paletteOf(const SpectralData &data, const Camera &camera, const Spectrum &light)
{
	visp_palette p{};
	const Vec3 white = flatResponse(data.grid, camera, light, 1.0);
	const std::vector<Vec3> patches = chartResponses(data, camera, light);

	if (!(white[1] > 0))
		return p;
	for (unsigned c = 0; c < 3; c++) {
		p.white[c] = q12(white[c] / white[1]);
		for (unsigned n = 0; n < VISP_PATCHES && n < patches.size(); n++)
			p.patch[n][c] = q12(patches[n][c] / white[1]);
	}
	return p;
}

const SpectralData *builtinData()
{
	static SpectralData data;
	static const bool loaded = [] {
		std::string error;
		if (loadSpectralData(defaultDataDir(), Grid(), data, error))
			return true;
		std::fprintf(stderr, "spectral data: %s\n", error.c_str());
		return false;
	}();
	return loaded ? &data : nullptr;
}

visp_palette blackbodyPalette(double kelvin, const std::string &camera)
{
	const SpectralData *data = builtinData();
	const Camera *c = data ? findCamera(*data, camera) : nullptr;
	return c && kelvin > 0 ? paletteOf(*data, *c, planck(data->grid, kelvin)) : visp_palette{};
}

visp_palette namedPalette(const std::string &light, const std::string &camera)
{
	const SpectralData *data = builtinData();
	const Camera *c = data ? findCamera(*data, camera) : nullptr;
	Spectrum values;
	std::string error;
	return c && namedLight(*data, light, values, error) ? paletteOf(*data, *c, values)
							    : visp_palette{};
}

visp_palette defaultPalette()
{
	return namedPalette("D65");
}

} /* namespace spectral */
