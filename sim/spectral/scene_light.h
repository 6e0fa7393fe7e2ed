/* SPDX-License-Identifier: MIT */
/*
 * The simulated camera's light and camera as the board console chooses
 * them, and the palette the renderer draws with (camera x light).
 *
 * A light is one of
 *     KELVIN | blackbody K     a blackbody, 1500 to 20000 K
 *     daylight K               CIE daylight, 4000 to 25000 K
 *     NAME                     a light of illuminants_cie.csv (A, D65, FL11, LED-B3, ...)
 *     file PATH                an nm,power CSV
 * and a camera one of
 *     D5100 | SD-Merrill       the measured cameras ("SD Merrill" in two words too)
 *     file PATH                an nm,r,g,b CSV
 * Each choice is checked whole before it replaces the old one: on a fault
 * nothing changes and error holds one line. A palette is refused when the
 * camera's green sees nothing of the light's white, or its red or blue sees
 * more of it than the renderer draws (its values are relative to the
 * white's green, 4096, and the renderer caps them at kMaxResponse: under
 * eight times the green).
 */
#ifndef SIM_SPECTRAL_SCENE_LIGHT_H
#define SIM_SPECTRAL_SCENE_LIGHT_H

#include <string>
#include <vector>

#include "sim/isp/visp_palette.h"
#include "sim/isp/visp_scene.h"
#include "sim/spectral/light.h"
#include "sim/spectral/measured_data.h"

namespace spectral
{

class SceneLight
{
public:
	static constexpr uint32_t kMaxResponse = VISP_RESPONSE_MAX;

	/* D5100 under D65, as the scene settings start; data null: builtinData(). */
	explicit SceneLight(const SpectralData *data = nullptr);

	/* The words after "illuminant" / "camera"; false with one line. */
	bool chooseLight(const std::vector<std::string> &words, std::string &error);
	bool chooseCamera(const std::vector<std::string> &words, std::string &error);

	/* "FL11: CCT 3999 K, Duv +0.0000" */
	std::string lightText() const;
	const std::string &lightName() const { return lightName_; }
	const Whiteness &whiteness() const { return whiteness_; }
	const Spectrum &light() const { return light_; }
	const Camera &camera() const { return camera_; }
	const visp_palette &palette() const { return palette_; }
	/* Null when the measured data cannot be read (every choice is refused). */
	const SpectralData *data() const { return data_; }

private:
	bool use(const Camera &camera, const Spectrum &light, const std::string &name,
		 std::string &error);

	const SpectralData *data_;
	Camera camera_;
	Spectrum light_;
	std::string lightName_;
	Whiteness whiteness_{};
	visp_palette palette_{};
};

} /* namespace spectral */

#endif /* SIM_SPECTRAL_SCENE_LIGHT_H */
