/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's colour steps: calibrate ccm (the colour matrix, its offset
 * and the levels of the white-balance gains from the chart in a raw capture, over the
 * board's black level, lens shading and white balance), calibrate noise (the
 * grey patches' noise), calibrate gamma (the sRGB curve), and verify (the
 * chart or a flat field in the processed picture). The work is the
 * library's (colour_calibrate.h, verify.h); this file captures and prints.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/cli_calibrate.h"
#include "client/frame_checks.h"
#include "client/picture.h"
#include "client/verify.h"

namespace cli
{

namespace
{

/* The raw geometry, address and chart of a chart step; false with status. */
bool chartStep(Context &c, Frames &f, Address &a, tc::ChartCorners &chart, int &status)
{
	if (!frameRequest(c, true, f, status) || !addressOptions(c, a, status) ||
	    !chartOption(c, f, chart, status))
		return false;
	if (c.o.has("--apply") && !c.board()) {
		status = complain(Usage, c.profileError);
		return false;
	}
	return true;
}

} /* namespace */

bool ccmStep(Context &c, const tc::StatsRequest &geometry, const tc::ChartCorners &chart,
	     const tc::RawPipeline &pipeline, const std::vector<uint8_t> &frame,
	     tc::CcmResult &result, std::string &error)
{
	tc::ChartCamera camera;
	if (!tc::chartCamera(frame, geometry, chart, pipeline, camera, error) ||
	    !tc::colourMatrix(c.board(), camera, pipeline, result, error))
		return false;
	std::fputs(tc::ccmText(result).c_str(), c.info);
	return true;
}

int verifyStep(Context &c, const Frames &f, tc::ChartCorners *chart, tc::ChartCheck *check,
	       const std::optional<std::string> &png, std::string &why)
{
	int status = Ok;
	auto frame = capture(c, false, f, status);
	if (!frame) {
		why = "no NV12 frame came";
		return status;
	}
	if (!tc::checkPicture(*frame, statsRequest(c, false, f), why) ||
	    (chart && !chartFound(c, f, false, *frame, *chart, why)))
		return Failed;
	const bool json = c.o.has("--json");
	if (chart) {
		if (!tc::verifyChart(*frame, f.width, f.height, *chart, *check, why))
			return Failed;
		std::fputs((json ? tc::chartCheckJson(*check) : tc::chartCheckText(*check)).c_str(),
			   c.info);
	} else {
		tc::FlatCheck flat;
		if (!tc::verifyFlat(*frame, f.width, f.height, flat, why))
			return Failed;
		std::fputs((json ? tc::flatCheckJson(flat) : tc::flatCheckText(flat)).c_str(),
			   c.info);
	}
	if (png) {
		tc::Rgb picture = tc::nv12ToRgb(*frame, f.width, f.height, why);
		if (chart)
			tc::markChart(picture, *chart);
		if (picture.pixels.empty() || !tc::writePng(*png, picture, why))
			return Failed;
	}
	return Ok;
}

bool verdictOptions(Context &c, tc::VerifyLimits &limits, int &status)
{
	const tc::BoardProfile *p = c.board();
	if (p && p->verify)
		limits = *p->verify;
	const struct {
		const char *option;
		double *bound;
	} options[] = { { "--max-mean", &limits.maxMean },
			{ "--max", &limits.max },
			{ "--max-grey-chroma", &limits.maxGreyChroma } };
	for (const auto &o : options) {
		auto text = c.o.value(o.option);
		if (!text)
			continue;
		char *end = nullptr;
		*o.bound = std::strtod(text->c_str(), &end);
		if (text->empty() || *end || !(*o.bound >= 0)) {
			status = complain(Usage, std::string("bad ") + o.option + " \"" + *text +
							 "\" (a number; 0: no bound)");
			return false;
		}
	}
	return true;
}

int calibrateCcm(Context &c)
{
	Frames f;
	Address a;
	tc::ChartCorners chart;
	tc::RawPipeline pipeline;
	int status = Ok;
	std::string error;
	if (!chartStep(c, f, a, chart, status) ||
	    !calibrationBlack(c, f, a, pipeline.black, status) ||
	    !boardGains(c, a, pipeline, status))
		return status;
	auto frame = capture(c, true, f, status);
	const tc::StatsRequest geometry = statsRequest(c, true, f);
	if (frame && !tc::checkPicture(*frame, geometry, error))
		return complain(Failed, "calibrate ccm: " + error);
	if (!frame || !chartInFrame(c, f, true, *frame, chart, status))
		return status;
	tc::CcmResult result;
	if (!tc::checkChartPatches(*frame, geometry, chart, pipeline.black, error))
		return complain(Failed, "calibrate ccm: " + error);
	if (!ccmStep(c, geometry, chart, pipeline, *frame, result, error))
		return complain(Failed, error);
	return c.o.has("--apply")
		       ? applyStep(c, a, "ccm", { result.ccm, result.offset, result.gains })
		       : Ok;
}

int calibrateNoise(Context &c)
{
	Frames f;
	Address a;
	tc::ChartCorners chart;
	double black[4] = {};
	int status = Ok;
	std::string error;
	if (c.o.has("--apply"))
		return complain(Usage, "calibrate noise measures only: nothing to --apply");
	if (!chartStep(c, f, a, chart, status) || !calibrationBlack(c, f, a, black, status))
		return status;
	auto frame = capture(c, true, f, status);
	if (frame && !tc::checkPicture(*frame, statsRequest(c, true, f), error))
		return complain(Failed, "calibrate noise: " + error);
	if (!frame || !chartInFrame(c, f, true, *frame, chart, status))
		return status;
	tc::NoiseResult noise;
	if (!tc::checkChartPatches(*frame, statsRequest(c, true, f), chart, black, error))
		return complain(Failed, "calibrate noise: " + error);
	if (!tc::chartNoise(*frame, statsRequest(c, true, f), chart, black, noise, error))
		return complain(Failed, error);
	std::fputs(tc::noiseText(noise).c_str(), c.info);
	return Ok;
}

int calibrateGamma(Context &c)
{
	Address a;
	int status = Ok;
	if (!addressOptions(c, a, status))
		return status;
	if (!c.board())
		return complain(Usage, c.profileError);
	std::vector<tc::Calibration> gamma;
	std::string error;
	if (!tc::srgbGamma(c.board(), gamma, error))
		return complain(Usage, error);
	std::fputs(gamma.back().text.c_str(), c.info);
	if (!c.o.has("--apply"))
		return Ok;
	return applyStep(c, a, "gamma", gamma);
}

/*
 * verify [--chart x0,y0,x1,y1] | --flat: the processed picture against its
 * references (the chart found, or checked at --chart's corners). The
 * chart's verdict: "pass" (exit 0) within the bounds (--max-mean, --max,
 * --max-grey-chroma, else the profile's), "fail" with the figure over its
 * bound (exit 1).
 */
int cmdVerify(Context &c)
{
	Frames f;
	Address a;
	tc::ChartCorners chart;
	tc::VerifyLimits limits;
	int status = Ok;
	std::string why;
	const bool flat = c.o.has("--flat");
	if (flat && c.o.value("--chart"))
		return complain(Usage, "give the chart's corners (--chart x0,y0,x1,y1) or --flat, "
				       "not both");
	if (!frameRequest(c, false, f, status) || !addressOptions(c, a, status) ||
	    (!flat && !chartOption(c, f, chart, status)) || !verdictOptions(c, limits, status))
		return status;
	tc::ChartCheck check;
	if ((status = verifyStep(c, f, flat ? nullptr : &chart, &check, c.o.value("--png"), why)) !=
	    Ok)
		return complain(status, "verify: " + why);
	if (flat)
		return Ok;
	std::string verdict;
	const bool pass = tc::judgeChart(check, limits, verdict);
	std::fprintf(c.o.has("--json") ? stderr : c.info, "%s\n", verdict.c_str());
	return pass ? Ok : Failed;
}

} /* namespace cli */
