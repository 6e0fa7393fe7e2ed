/* SPDX-License-Identifier: MIT */
/*
 * The console's light and camera, and their palette (see scene_light.h).
 */
#include "sim/spectral/scene_light.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sim/spectral/palette.h"
#include "sim/spectral/response.h"

namespace spectral
{

namespace
{

const char kLightForms[] = "say KELVIN, blackbody K, daylight K, file PATH or a light's name";
const char kCameraForms[] = "say D5100, SD-Merrill or file PATH";
const char kNoData[] = "the measured spectra cannot be read (see the board's log)";

bool temperature(const std::string &word, double &k, std::string &error)
{
	char *end = nullptr;
	errno = 0;
	k = std::strtod(word.c_str(), &end);
	if (word.empty() || *end || errno || !std::isfinite(k)) {
		error = "bad K \"" + word + "\" (a temperature in kelvin)";
		return false;
	}
	return true;
}

bool numeric(const std::string &word)
{
	return !word.empty() && (std::isdigit((unsigned char)word[0]) || word[0] == '-' ||
				 word[0] == '+' || word[0] == '.');
}

std::string nameOfK(const char *kind, double k)
{
	char text[48];
	std::snprintf(text, sizeof text, "%s %g K", kind, k);
	return text;
}

/* The words as one camera name, '-' for a space: "SD-Merrill" is "SD Merrill". */
std::string cameraName(const std::vector<std::string> &words)
{
	std::string name;
	for (const std::string &w : words)
		name += (name.empty() ? "" : " ") + w;
	for (char &c : name)
		if (c == '-')
			c = ' ';
	return name;
}

} /* namespace */

SceneLight::SceneLight(const SpectralData *data) : data_(data ? data : builtinData())
{
	const Camera *camera = data_ ? findCamera(*data_, "D5100") : nullptr;
	Spectrum d65;
	std::string error;
	if (!camera || !namedLight(*data_, "D65", d65, error) || !use(*camera, d65, "D65", error))
		data_ = nullptr;
}

bool SceneLight::chooseLight(const std::vector<std::string> &words, std::string &error)
{
	if (!data_) {
		error = kNoData;
		return false;
	}
	Spectrum s;
	double k = 0;
	const std::string &kind = words.empty() ? std::string() : words[0];
	if (words.size() == 1 && numeric(kind))
		return temperature(kind, k, error) && blackbody(data_->grid, k, s, error) &&
		       use(camera_, s, nameOfK("blackbody", k), error);
	if (words.size() == 2 && kind == "blackbody")
		return temperature(words[1], k, error) && blackbody(data_->grid, k, s, error) &&
		       use(camera_, s, nameOfK("blackbody", k), error);
	if (words.size() == 2 && kind == "daylight")
		return temperature(words[1], k, error) && daylight(*data_, k, s, error) &&
		       use(camera_, s, nameOfK("daylight", k), error);
	if (words.size() == 2 && kind == "file")
		return readLight(words[1], data_->grid, s, error) &&
		       use(camera_, s, words[1], error);
	if (words.size() != 1 || kind == "blackbody" || kind == "daylight" || kind == "file") {
		error = kLightForms;
		return false;
	}
	if (namedLight(*data_, kind, s, error))
		return use(camera_, s, kind, error);
	error = "no light \"" + kind + "\": " + kLightForms + " (";
	for (const NamedSpectrum &l : data_->lights)
		error += (&l == &data_->lights[0] ? "" : ", ") + l.name;
	error += ")";
	return false;
}

bool SceneLight::chooseCamera(const std::vector<std::string> &words, std::string &error)
{
	if (!data_) {
		error = kNoData;
		return false;
	}
	if (words.size() == 2 && words[0] == "file") {
		Camera c;
		return readCamera(words[1], data_->grid, c, error) &&
		       use(c, light_, lightName_, error);
	}
	const Camera *c = words.empty() ? nullptr : findCamera(*data_, cameraName(words));
	if (!c) {
		error = words.empty() ? kCameraForms
				      : "no camera \"" + cameraName(words) + "\": " + kCameraForms;
		return false;
	}
	return use(*c, light_, lightName_, error);
}

bool SceneLight::use(const Camera &camera, const Spectrum &light, const std::string &name,
		     std::string &error)
{
	const Vec3 white = flatResponse(data_->grid, camera, light, 1.0);
	static const char *const channels[] = { "red", "green", "blue" };
	if (!(white[1] > 0)) {
		error = "the camera " + camera.name + " sees nothing of " + name + " in green";
		return false;
	}
	for (unsigned c : { 0u, 2u })
		if (!(white[c] / white[1] * VISP_PALETTE_ONE <= kMaxResponse)) {
			char ratio[96];
			std::snprintf(ratio, sizeof ratio, "%.1f times its green (at most %.1f)",
				      white[c] / white[1], double(kMaxResponse) / VISP_PALETTE_ONE);
			error = "the camera " + camera.name + "'s " + channels[c] + " sees " +
				ratio + " of " + name;
			return false;
		}
	camera_ = camera;
	light_ = light;
	lightName_ = name;
	whiteness_ = spectral::whiteness(*data_, light);
	palette_ = paletteOf(*data_, camera, light);
	return true;
}

std::string SceneLight::lightText() const
{
	char text[64];
	std::snprintf(text, sizeof text, ": CCT %.0f K, Duv %+.4f", whiteness_.cct, whiteness_.duv);
	return lightName_ + text;
}

} /* namespace spectral */
