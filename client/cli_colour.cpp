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
#include <string>
#include <vector>

#include "client/cli_calibrate.h"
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

int ccmStep(Context &c, const Address &a, const tc::StatsRequest &geometry,
	    const tc::ChartCorners &chart, const tc::RawPipeline &pipeline,
	    const std::vector<uint8_t> &frame, tc::CcmResult &result)
{
	tc::ChartCamera camera;
	std::string error;
	if (!tc::chartCamera(frame, geometry, chart, pipeline, camera, error) ||
	    !tc::colourMatrix(c.board(), camera, pipeline, result, error))
		return complain(Failed, error);
	std::fputs(tc::ccmText(result).c_str(), c.info);
	if (!c.o.has("--apply"))
		return Ok;
	int status = applyFound(c, a, { result.ccm, result.offset });
	return status != Ok ? status : applyFound(c, a, { result.gains });
}

int verifyStep(Context &c, const Frames &f, tc::ChartCorners *chart, tc::ChartCheck *check,
	       const std::optional<std::string> &png)
{
	int status = Ok;
	std::string error;
	auto frame = capture(c, false, f, status);
	if (!frame || (chart && !chartInFrame(c, f, false, *frame, *chart, status)))
		return status;
	const bool json = c.o.has("--json");
	if (chart) {
		if (!tc::verifyChart(*frame, f.width, f.height, *chart, *check, error))
			return complain(Failed, error);
		std::fputs((json ? tc::chartCheckJson(*check) : tc::chartCheckText(*check)).c_str(),
			   c.info);
	} else {
		tc::FlatCheck flat;
		if (!tc::verifyFlat(*frame, f.width, f.height, flat, error))
			return complain(Failed, error);
		std::fputs((json ? tc::flatCheckJson(flat) : tc::flatCheckText(flat)).c_str(),
			   c.info);
	}
	if (png) {
		tc::Rgb picture = tc::nv12ToRgb(*frame, f.width, f.height, error);
		if (chart)
			tc::markChart(picture, *chart);
		if (picture.pixels.empty() || !tc::writePng(*png, picture, error))
			return complain(Failed, error);
	}
	return Ok;
}

int calibrateCcm(Context &c)
{
	Frames f;
	Address a;
	tc::ChartCorners chart;
	tc::RawPipeline pipeline;
	int status = Ok;
	if (!chartStep(c, f, a, chart, status) ||
	    !calibrationBlack(c, f, a, pipeline.black, status) ||
	    !boardGains(c, a, pipeline, status))
		return status;
	auto frame = capture(c, true, f, status);
	if (!frame || !chartInFrame(c, f, true, *frame, chart, status))
		return status;
	tc::CcmResult result;
	return ccmStep(c, a, statsRequest(c, true, f), chart, pipeline, *frame, result);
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
	if (!frame || !chartInFrame(c, f, true, *frame, chart, status))
		return status;
	tc::NoiseResult noise;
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
	return applyFound(c, a, gamma);
}

/* verify [--chart x0,y0,x1,y1] | --flat: the processed picture against its references. */
int cmdVerify(Context &c)
{
	Frames f;
	Address a;
	tc::ChartCorners chart;
	int status = Ok;
	const bool flat = c.o.has("--flat");
	if (flat && c.o.value("--chart"))
		return complain(Usage, "give the chart's corners (--chart x0,y0,x1,y1) or --flat, "
				       "not both");
	if (!frameRequest(c, false, f, status) || !addressOptions(c, a, status) ||
	    (!flat && !chartOption(c, f, chart, status)))
		return status;
	tc::ChartCheck check;
	return verifyStep(c, f, flat ? nullptr : &chart, &check, c.o.value("--png"));
}

} /* namespace cli */
