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
 * verify: the ccm step's prediction stands in for it. The colour matrix aims
 * at --reference's references (measured, or published), and verify judges
 * against them; the 3x3 limit of the chart's raw frame is printed beside
 * the ccm step (and the gap to it beside the verified figures).
 *
 * The tool cannot change what the camera looks at. The dark and flat frames
 * come from files saved earlier ('tuning-cli raw -o FILE' with the lens
 * capped, and in front of a flat field: --dark-raw FILE, --flat-raw FILE),
 * or are captured after the scene is changed: by --scene-cmd CMD (run as
 * "CMD dark", "CMD flat", "CMD chart", exit status 0 when the scene is in
 * place), or by the user, asked on the terminal. At the start the camera is
 * taken to look at the chart.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/calib/frame_checks.h"
#include "client/cli/cli_calibrate.h"

namespace cli
{

namespace
{

/* The first raw frame of a saved file or of a capture of scene. */
std::optional<std::vector<uint8_t>> rawFrame(Context &c, const Frames &f, Scenes &scenes,
					     const char *option, const std::string &scene,
					     int &status)
{
	if (auto file = c.o.value(option))
		return savedRaw(*file, f, status);
	if (!scenes.bring(scene, status))
		return std::nullopt;
	return capture(c, true, f, status);
}

/*
 * The exposure the loop captures at, as a factor of the board's (the ae
 * block as kept): the exposure time in manual mode, the target in auto.
 * Without the ae fields in the profile the exposure stays as it is.
 */
class Exposure
{
public:
	Exposure(Context &c, CalibrationSets &sets) : c_(c), sets_(sets) {}

	/* The ae block kept and read; false with status when it cannot be read. */
	bool start(int &status)
	{
		const tc::BoardProfile *p = c_.board();
		std::string error;
		if (!p->field("ae", "exposure"))
			return true;
		if (!sets_.keep({ "ae" }, status))
			return false;
		const std::vector<uint8_t> &block = *sets_.kept("ae");
		std::vector<double> mode;
		auto modeRef = p->resolve("ae", "mode", error);
		field_ = modeRef && tc::decodeField(*modeRef, block, mode, error) &&
					 mode.size() == 1 && mode[0] == 1 &&
					 p->field("ae", "target")
				 ? "target"
				 : "exposure";
		auto ref = p->resolve("ae", field_, error);
		std::vector<double> value;
		if (!ref || !tc::decodeField(*ref, block, value, error) || value.size() != 1)
			return true; /* no exposure to change: a frame's fault stays a failure */
		base_ = value[0];
		now_ = base_;
		top_ = ref->field->value(ref->field->rawMax);
		bottom_ = std::max(ref->field->value(ref->field->rawMin), 1.0);
		return true;
	}

	double factor() const { return base_ > 0 ? now_ / base_ : 1; }

	/* The exposure set to factor of the board's, and said; false with why. */
	bool scale(double factor, const std::string &reason, std::string &why)
	{
		if (base_ <= 0) {
			why += " (the profile names no ae " + field_ + " to change)";
			return false;
		}
		const double to = std::clamp(std::round(base_ * factor), bottom_, top_);
		if (to == now_) {
			why += " (the ae " + field_ + " is at its limit, " + number(now_) + ")";
			return false;
		}
		std::fprintf(c_.info, "ae %s: %s -> %s (%s)\n", field_.c_str(),
			     number(now_).c_str(), number(to).c_str(), reason.c_str());
		if (sets_.set({ { "ae", field_, { to }, "" } }, why) != Ok)
			return false;
		now_ = to;
		return true;
	}

	bool changed() const { return now_ != base_; }
	std::string text() const { return "ae " + field_ + " " + number(now_); }

private:
	static std::string number(double v)
	{
		char text[32];
		std::snprintf(text, sizeof(text), "%g", v);
		return text;
	}
	Context &c_;
	CalibrationSets &sets_;
	std::string field_ = "exposure";
	double base_ = 0, now_ = 0, top_ = 0, bottom_ = 1;
};

/* Tries at one scene before the loop gives up on its exposure. */
constexpr int kExposureTries = 4;

} /* namespace */

/*
 * The loop computes every step before it sets anything: the raw captures
 * (dark, flat, chart) do not pass through the parameters the steps set, so
 * no step needs another's parameters on the board. What the captures do
 * need is the exposure (the ae fields), which the loop changes where a
 * frame clips or a gain would leave its range, and the verification after
 * the sets, whose NV12 picture is the pipeline's: those are set before the
 * step that needs them and, like every set, put back on any failure.
 */
int calibrateAll(Context &c)
{
	Frames raw, nv12;
	Address a;
	tc::ChartCorners chart;
	int status = Ok;
	std::string why;
	const bool apply = c.o.has("--apply");
	Scenes scenes;
	scenes.current = "chart";
	scenes.command = c.o.value("--scene-cmd");
	tc::VerifyLimits limits;
	if (!frameRequest(c, true, raw, status) || !frameRequest(c, false, nv12, status) ||
	    !addressOptions(c, a, status) || !chartOption(c, raw, chart, status))
		return status;
	if (!c.board())
		return complain(Usage, c.profileError);
	tc::ChartReference reference;
	if (!verdictOptions(c, limits, status) || !referenceOption(c, reference, status))
		return status;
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
	CalibrationSets sets(c, a, "calibrate all");
	Exposure exposure(c, sets);
	if ((apply && !sets.keep({ "blc", "lsc", "awb", "ccm", "gamma" }, status)) ||
	    !exposure.start(status))
		return status;

	tc::ChartCheck before, after;
	if (apply) {
		std::fputs("== verify (before)\n", c.info);
		if ((status = verifyStep(c, nv12, &chart, reference, &before, std::nullopt, why)) !=
		    Ok)
			return sets.fail("verify", why, status);
	}

	tc::RawPipeline pipeline;
	tc::Calibration black, lsc, wb;
	auto dark = rawFrame(c, raw, scenes, "--dark-raw", "dark", status);
	if (!dark)
		return sets.fail("black", "no dark frame", status);
	if (!tc::checkDark(*dark, geometry, why, tc::highestBlack(c.board())) ||
	    !tc::blackCalibration(*dark, geometry, black, why))
		return sets.fail("black", why, Failed);
	std::fprintf(c.info, "== black\n%s", black.text.c_str());
	std::copy(black.values.begin(), black.values.end(), pipeline.black);

	/* A flat field that clips is taken again at half the exposure. */
	for (int tries = 1;; tries++) {
		auto flat = rawFrame(c, raw, scenes, "--flat-raw", "flat", status);
		if (!flat)
			return sets.fail("lsc", "no flat frame", status);
		bool clipped = false;
		if (tc::checkFlat(*flat, geometry, pipeline.black, why, &clipped) &&
		    tc::lensShading(c.board(), *flat, geometry, pipeline.black, lsc, why))
			break;
		if (!clipped || c.o.value("--flat-raw") || tries == kExposureTries ||
		    !exposure.scale(exposure.factor() / 2, "the flat field reaches full scale",
				    why))
			return sets.fail("lsc", why, Failed);
	}
	std::fprintf(c.info, "== lsc\n%s", lsc.text.c_str());
	pipeline.lsc = lsc.values;

	if (!scenes.bring("chart", status))
		return sets.fail("wb", "the chart is not in view", status);
	if (exposure.changed() && !exposure.scale(1, "the board's, for the chart", why))
		return sets.fail("wb", why, Failed);
	/*
	 * The chart at an exposure that clips none of its greys and leaves the
	 * white-balance gains times the grey levels in their range: half the
	 * exposure where every grey clips, the levels' green times it where
	 * the chart is too dim for the gains.
	 */
	std::fputs("== wb\n", c.info); /* the chart found, and any change of exposure, under it */
	std::vector<tc::Region> greys;
	tc::CcmResult ccm;
	tc::ChartCamera camera;
	for (int tries = 1;; tries++) {
		auto frame = capture(c, true, raw, status);
		if (!frame)
			return sets.fail("wb", "no chart frame", status);
		if (!tc::checkPicture(*frame, geometry, why) ||
		    !chartFound(c, raw, true, *frame, chart, why) ||
		    !tc::checkChartPatches(*frame, geometry, chart, pipeline.black, why))
			return sets.fail("wb", why, Failed);
		const auto patches = tc::chartPatches(chart);
		greys.assign(patches.begin() + tc::kFirstGrey, patches.end());
		bool clipped = false;
		if (!tc::whiteBalance(c.board(), *frame, geometry, greys, pipeline.black, wb, why,
				      &clipped)) {
			if (!clipped || tries == kExposureTries ||
			    !exposure.scale(exposure.factor() / 2,
					    "every grey patch reaches full scale", why))
				return sets.fail("wb", why, Failed);
			continue;
		}
		std::copy(wb.values.begin(), wb.values.end(), pipeline.awb);
		ccm = tc::CcmResult();
		if (tc::chartCamera(*frame, geometry, chart, pipeline, camera, why) &&
		    tc::colourMatrix(c.board(), camera, pipeline, reference, ccm, why))
			break;
		const double level = ccm.level[1];
		if (!ccm.gainsOutOfRange || !(level > 1) || tries == kExposureTries ||
		    !exposure.scale(exposure.factor() * level,
				    "the chart is too dim for the white-balance gains", why))
			return sets.fail("ccm", why, Failed);
	}
	std::fprintf(c.info, "%s== ccm\n%s", wb.text.c_str(), tc::ccmText(ccm).c_str());
	/* The limit of this frame's camera colours (a free matrix takes any channel gains). */
	tc::ChartLimit limit;
	std::string noLimit;
	const bool hasLimit = tc::chartLimit(camera, reference, limit, noLimit);
	std::fputs((hasLimit ? tc::chartLimitText(limit, ccm.meanDeltaE)
			     : "3x3 limit: not measured: " + noLimit + "\n")
			   .c_str(),
		   c.info);
	std::vector<tc::Calibration> gamma;
	if (!tc::srgbGamma(c.board(), gamma, why))
		return sets.fail("gamma", why, Usage);
	std::fprintf(c.info, "== gamma\n%s", gamma.back().text.c_str());

	if (!apply) {
		std::fprintf(c.info,
			     "predicted dE2000: mean %.2f, max %.2f (nothing set: --apply sets "
			     "each step and verifies the picture)\n",
			     ccm.meanDeltaE, ccm.maxDeltaE);
		if (exposure.changed()) {
			const std::string at = exposure.text();
			if (!sets.putBack(why))
				return complain(Failed, "calibrate all: the ae block is " + why);
			std::fprintf(c.info, "found at %s; the ae block put back as it was\n",
				     at.c_str());
		}
		return Ok;
	}
	std::vector<tc::Calibration> all = { black, lsc, ccm.ccm, ccm.offset, ccm.gains };
	all.insert(all.end(), gamma.begin(), gamma.end());
	std::fputs("== set\n", c.info);
	if ((status = sets.set(all, why)) != Ok)
		return sets.fail("set", why, status);
	std::fputs("== verify\n", c.info);
	if ((status = verifyStep(c, nv12, &chart, reference, &after, c.o.value("--png"), why)) !=
	    Ok)
		return sets.fail("verify", why, status);
	std::string verdict;
	const bool pass = tc::judgeChart(after, limits, verdict);
	std::fprintf(c.info,
		     "verified dE2000: mean %.2f, max %.2f (before: mean %.2f, max %.2f); grey "
		     "chroma max %.2f\n",
		     after.meanDeltaE, after.maxDeltaE, before.meanDeltaE, before.maxDeltaE,
		     after.maxGreyChroma);
	if (hasLimit)
		std::fputs(tc::chartLimitText(limit, after.meanDeltaE).c_str(), c.info);
	if (!pass)
		return sets.fail("verify", "the verdict is " + verdict, Failed);
	std::fprintf(c.info, "%s\n", verdict.c_str());
	return Ok;
}

} /* namespace cli */
