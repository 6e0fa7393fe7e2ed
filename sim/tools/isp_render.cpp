/* SPDX-License-Identifier: MIT */
/*
 * isp-render: one frame of the simulated camera, without a board.
 *
 *   isp-render [--scene chart|flat|dark] [--kelvin K | --illuminant NAME]
 *              [--camera NAME] [--light L] [--seed N] [--size WxH] [--tuned]
 *              [--raw FILE] [--nv12 FILE] [--png FILE] [--raw-png FILE]
 *
 * Renders the scene through the sensor (10-bit RGGB, the board's defaults;
 * the camera "D5100" or "SD Merrill" under D65, a blackbody of K kelvin or
 * a light of illuminants_cie.csv) and the image pipeline under the untuned
 * module stores, or with --tuned under the best tuning worked out from the
 * sensor's truths (sim/isp_tuning.h), writes what it is asked to, and
 * prints each chart patch's sRGB value beside its D65 reference with their
 * colour difference (dE76, and CIEDE2000 as 'tuning-cli verify' reports
 * it).
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/calib/colour.h"
#include "client/core/file_writer.h"
#include "client/core/picture.h"
#include "sim/isp_tuning.h"
#include "sim/spectral/palette.h"

namespace
{

[[noreturn]] void usage()
{
	std::fprintf(stderr, "usage: isp-render [--scene chart|flat|dark] [--kelvin K | "
			     "--illuminant NAME] [--camera NAME] [--light L] [--seed N] "
			     "[--size WxH] [--tuned] [--raw FILE] [--nv12 FILE] [--png FILE] "
			     "[--raw-png FILE]\n");
	std::exit(2);
}

/* Whole or not at all, as the tuning tools write (client/core/file_writer.h). */
bool save(const std::string &path, const std::vector<uint8_t> &bytes)
{
	std::string error;
	if (tc::writeWholeFile(path, bytes, error))
		return true;
	std::fprintf(stderr, "isp-render: %s\n", error.c_str());
	return false;
}

} /* namespace */

int main(int argc, char **argv)
{
	sim::SceneSettings scene;
	scene.kind = sim::SceneKind::Chart;
	unsigned width = 1920, height = 1080, bits = 10;
	bool tuned = false;
	std::string rawPath, nv12Path, png, rawPng, camera = "D5100", illuminant = "D65";
	double kelvin = 0;

	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		if (arg == "--tuned") {
			tuned = true;
			continue;
		}
		if (i + 1 >= argc)
			usage();
		std::string v = argv[++i];
		if (arg == "--scene")
			scene.kind = v == "flat"   ? sim::SceneKind::Flat
				     : v == "dark" ? sim::SceneKind::Dark
						   : sim::SceneKind::Chart;
		else if (arg == "--kelvin")
			kelvin = std::strtod(v.c_str(), nullptr);
		else if (arg == "--illuminant")
			illuminant = v;
		else if (arg == "--camera")
			camera = v;
		else if (arg == "--light")
			scene.light = unsigned(std::strtoul(v.c_str(), nullptr, 0));
		else if (arg == "--seed")
			scene.sensor.seed = uint32_t(std::strtoul(v.c_str(), nullptr, 0));
		else if (arg == "--size" && std::sscanf(v.c_str(), "%ux%u", &width, &height) == 2)
			;
		else if (arg == "--raw")
			rawPath = v;
		else if (arg == "--nv12")
			nv12Path = v;
		else if (arg == "--png")
			png = v;
		else if (arg == "--raw-png")
			rawPng = v;
		else
			usage();
	}

	scene.palette = kelvin > 0 ? spectral::blackbodyPalette(kelvin, camera)
				   : spectral::namedPalette(illuminant, camera);
	if (!scene.palette.white[1]) {
		std::fprintf(stderr, "isp-render: no camera \"%s\" or light \"%s\" (or no data)\n",
			     camera.c_str(),
			     kelvin > 0 ? std::to_string(kelvin).c_str() : illuminant.c_str());
		return 2;
	}
	sim::ModuleStores stores = sim::untunedStores();
	if (tuned)
		sim::perfectTuning(stores, scene, width, height);
	visp_stores view = sim::storesView(stores);
	visp_shot shot{};
	visp_shot_from_stores(view.data, view.size, 0, &shot);
	std::vector<uint8_t> raw = sim::renderRaw(scene, width, height, bits, shot);
	std::vector<uint8_t> nv12 = sim::renderNv12(raw, {}, scene, width, height, bits, stores);
	if (raw.empty() || nv12.empty()) {
		std::fprintf(stderr, "isp-render: cannot render %ux%u (even sizes, 4 or more)\n",
			     width, height);
		return 1;
	}
	std::string error;
	if ((!rawPath.empty() && !save(rawPath, raw)) ||
	    (!nv12Path.empty() && !save(nv12Path, nv12)))
		error = "cannot write a frame file";
	if (!png.empty() && error.empty())
		tc::writePng(png, tc::nv12ToRgb(nv12, width, height, error), error);
	if (!rawPng.empty() && error.empty())
		tc::writePng(rawPng, tc::rawToRgb(raw, width, height, bits, "RGGB", error), error);
	if (!error.empty()) {
		std::fprintf(stderr, "isp-render: %s\n", error.c_str());
		return 1;
	}

	/* Both differences: dE76 as the simulator's own checks, CIEDE2000 as verify. */
	auto means = sim::patchMeans(nv12, width, height);
	double sum76 = 0, sum2000 = 0;
	for (unsigned i = 0; i < VISP_PATCHES; i++) {
		auto ref = sim::referenceSrgb(i);
		const double e76 = sim::deltaE(means[i], ref);
		const double e2000 = tc::deltaE2000(tc::srgbToLab(means[i]), tc::srgbToLab(ref));
		sum76 += e76;
		sum2000 += e2000;
		std::printf(
			"patch %2u  %6.1f %6.1f %6.1f   reference %3.0f %3.0f %3.0f   dE76 %5.1f"
			"   dE2000 %5.1f\n",
			i + 1, means[i][0], means[i][1], means[i][2], ref[0], ref[1], ref[2], e76,
			e2000);
	}
	std::printf("mean dE76 %.2f, mean dE2000 %.2f\n", sum76 / VISP_PATCHES,
		    sum2000 / VISP_PATCHES);
	return 0;
}
