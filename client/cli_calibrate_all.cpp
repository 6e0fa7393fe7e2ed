/* SPDX-License-Identifier: MIT */
/*
 * calibrate all: the whole calibration of the camera in one run, from the
 * untuned start to the verified picture. The steps, in order:
 *
 *   black  a dark raw frame (the lens capped): the blc level
 *   lsc    a flat-field raw frame over that black: the lsc gain grid
 *   wb     a raw frame of the chart: the awb gains from its grey patches
 *   ccm    the same frame over black, shading and white balance: the ccm
 *          matrix and offset, and the levels that multiply the awb gains
 *   gamma  the sRGB curve
 *   verify an NV12 frame of the chart against its references
 *
 * Each step works over what the steps before it found, so the run needs no
 * --apply to report them; with --apply each step sets its fields before the
 * next one, and the chart is verified before the first step and after the
 * last (--png FILE: the last picture, its patches marked). Without --apply there is nothing to
 * verify: the ccm step's prediction stands in for it.
 *
 * The tool cannot change what the camera looks at. The dark and flat frames
 * come from files saved earlier ('tuning-cli raw -o FILE' with the lens
 * capped, and in front of a flat field: --dark-raw FILE, --flat-raw FILE),
 * or are captured after the scene is changed: by --scene-cmd CMD (run as
 * "CMD dark", "CMD flat", "CMD chart", exit status 0 when the scene is in
 * place), or by the user, asked on the terminal. At the start the camera is
 * taken to look at the chart.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/cli_calibrate.h"

namespace cli
{

namespace
{

struct Scenes {
	std::string current = "chart";
	std::optional<std::string> command;

	/* The camera brought to look at scene; false with status. */
	bool bring(const std::string &scene, int &status)
	{
		if (scene == current)
			return true;
		if (command) {
			const std::string line = *command + " " + scene;
			if (std::system(line.c_str()) != 0) {
				status = complain(Failed, "\"" + line + "\" failed");
				return false;
			}
		} else {
			static const struct {
				const char *scene, *what;
			} asks[] = { { "dark", "cap the lens (a dark frame)" },
				     { "flat", "put a flat, evenly lit field in front" },
				     { "chart", "put the chart back in view" } };
			for (const auto &ask : asks)
				if (scene == ask.scene)
					std::fprintf(stderr, "tuning-cli: %s, then press Enter: ",
						     ask.what);
			char line[64];
			if (!std::fgets(line, sizeof(line), stdin)) {
				status = complain(Usage, "no answer on the terminal");
				return false;
			}
		}
		current = scene;
		return true;
	}
};

/* The first raw frame of a saved file or of a capture of scene. */
std::optional<std::vector<uint8_t>> rawFrame(Context &c, const Frames &f, Scenes &scenes,
					     const char *option, const std::string &scene,
					     int &status)
{
	if (auto file = c.o.value(option)) {
		std::vector<uint8_t> bytes;
		std::string error;
		if (readFile(*file, bytes, error) != tc::FileRead::Ok) {
			status = complain(Usage, error);
			return std::nullopt;
		}
		if (bytes.size() < tc::rawFrameBytes(f.width, f.height)) {
			status = complain(Usage, *file + " holds no " + std::to_string(f.width) +
							 "x" + std::to_string(f.height) +
							 " raw frame");
			return std::nullopt;
		}
		return bytes;
	}
	if (!scenes.bring(scene, status))
		return std::nullopt;
	return capture(c, true, f, status);
}

/* A step's result printed under its name, and set with --apply; its status. */
int report(Context &c, const Address &a, const char *step, const tc::Calibration &found)
{
	std::fprintf(c.info, "== %s\n%s", step, found.text.c_str());
	return c.o.has("--apply") ? applyFound(c, a, { found }) : Ok;
}

} /* namespace */

int calibrateAll(Context &c)
{
	Frames raw, nv12;
	Address a;
	tc::ChartCorners chart;
	int status = Ok;
	std::string error;
	const bool apply = c.o.has("--apply");
	Scenes scenes;
	scenes.command = c.o.value("--scene-cmd");
	if (!frameRequest(c, true, raw, status) || !frameRequest(c, false, nv12, status) ||
	    !addressOptions(c, a, status) || !chartOption(c, raw, chart, status))
		return status;
	if (!c.board())
		return complain(Usage, c.profileError);
	if (c.o.value("--black") || c.o.value("--roi"))
		return complain(Usage, "calibrate all finds the black level itself and takes the "
				       "grey patches from the chart: no --black or --roi");
	if (!apply && c.o.value("--png"))
		return complain(Usage, "--png marks the verified picture, and only --apply "
				       "verifies one: no --png without --apply");
	if ((!c.o.value("--dark-raw") || !c.o.value("--flat-raw")) && !scenes.command &&
	    !isatty(STDIN_FILENO))
		return complain(Usage, "the camera must see a dark and a flat scene: give "
				       "--dark-raw FILE and --flat-raw FILE, or --scene-cmd CMD, "
				       "or run on a terminal");
	const tc::StatsRequest geometry = statsRequest(c, true, raw);

	tc::ChartCheck before, after;
	if (apply) {
		std::fputs("== verify (before)\n", c.info);
		if ((status = verifyStep(c, nv12, &chart, &before, std::nullopt)) != Ok)
			return status;
	}

	tc::RawPipeline pipeline;
	tc::Calibration black, lsc, wb;
	auto dark = rawFrame(c, raw, scenes, "--dark-raw", "dark", status);
	if (!dark)
		return status;
	if (!tc::blackCalibration(*dark, geometry, black, error))
		return complain(Failed, error);
	if ((status = report(c, a, "black", black)) != Ok)
		return status;
	std::copy(black.values.begin(), black.values.end(), pipeline.black);

	auto flat = rawFrame(c, raw, scenes, "--flat-raw", "flat", status);
	if (!flat)
		return status;
	if (!tc::lensShading(c.board(), *flat, geometry, pipeline.black, lsc, error))
		return complain(Failed, error);
	if ((status = report(c, a, "lsc", lsc)) != Ok)
		return status;
	pipeline.lsc = lsc.values;

	if (!scenes.bring("chart", status))
		return status;
	auto frame = capture(c, true, raw, status);
	std::vector<tc::Region> greys;
	if (!frame)
		return status;
	if (!chartInFrame(c, raw, true, *frame, chart, status))
		return status;
	const auto patches = tc::chartPatches(chart);
	greys.assign(patches.begin() + tc::kFirstGrey, patches.end());
	if (!tc::whiteBalance(c.board(), *frame, geometry, greys, pipeline.black, wb, error))
		return complain(Failed, error);
	if ((status = report(c, a, "wb", wb)) != Ok)
		return status;
	std::copy(wb.values.begin(), wb.values.end(), pipeline.awb);

	std::fputs("== ccm\n", c.info);
	tc::CcmResult ccm;
	if ((status = ccmStep(c, a, geometry, chart, pipeline, *frame, ccm)) != Ok)
		return status;
	std::vector<tc::Calibration> gamma;
	if (!tc::srgbGamma(c.board(), gamma, error))
		return complain(Usage, error);
	std::fprintf(c.info, "== gamma\n%s", gamma.back().text.c_str());
	if (apply && (status = applyFound(c, a, gamma)) != Ok)
		return status;

	if (!apply) {
		std::fprintf(c.info,
			     "predicted dE2000: mean %.2f, max %.2f (nothing set: --apply sets "
			     "each step and verifies the picture)\n",
			     ccm.meanDeltaE, ccm.maxDeltaE);
		return Ok;
	}
	std::fputs("== verify\n", c.info);
	if ((status = verifyStep(c, nv12, &chart, &after, c.o.value("--png"))) != Ok)
		return status;
	std::fprintf(c.info,
		     "verified dE2000: mean %.2f, max %.2f (before: mean %.2f, max %.2f); grey "
		     "chroma max %.2f\n",
		     after.meanDeltaE, after.maxDeltaE, before.meanDeltaE, before.maxDeltaE,
		     after.maxGreyChroma);
	return Ok;
}

} /* namespace cli */
