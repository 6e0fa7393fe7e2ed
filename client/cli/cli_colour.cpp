/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's verify (the chart or a flat field in the processed picture)
 * and what calibrate all shares with it: the verification of a capture and
 * the verdict's bounds, and verify's 3x3 limit from a raw capture of the
 * chart. The work is the library's (verify.h, chart_limit.h); this file
 * captures and prints.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/calib/frame_checks.h"
#include "client/calib/verify.h"
#include "client/cli/cli_calibrate.h"
#include "client/core/picture.h"

namespace cli
{

bool referenceOption(Context &c, tc::ChartReference &reference, int &status)
{
	reference = tc::ChartReference::Measured;
	std::string error;
	auto text = c.o.value("--reference");
	if (text && !tc::parseChartReference(*text, reference, error)) {
		status = complain(Usage, "--reference: " + error);
		return false;
	}
	return true;
}

int verifyStep(Context &c, const Frames &f, tc::ChartCorners *chart, tc::ChartReference reference,
	       tc::ChartCheck *check, const std::optional<std::string> &png, std::string &why)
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
		if (!tc::verifyChart(*frame, f.width, f.height, *chart, reference, *check, why))
			return Failed;
		if (!json) /* verify prints the JSON, with its verdict */
			std::fputs(tc::chartCheckText(*check).c_str(), c.info);
	} else {
		tc::FlatCheck flat;
		if (!tc::verifyFlat(*frame, f.width, f.height, flat, why))
			return Failed;
		std::fputs((json ? tc::flatCheckJson(flat) : tc::flatCheckText(flat)).c_str(),
			   json ? stdout : c.info);
	}
	if (png) {
		tc::Rgb picture = tc::nv12ToRgb(*frame, f.width, f.height, why);
		if (chart)
			tc::markChart(picture, *chart, reference);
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

/*
 * The 3x3 limit of the camera: a raw capture of the chart (at the NV12
 * frame's corners when the raw frame is as large, else found in it), each
 * patch's camera colour over the board's black level, shading and gains,
 * and both fits to the references. Ok with the limit; Skipped (said, on
 * c.info) when it cannot be measured from this picture or without a
 * profile; else the failure's status, said.
 */
int measureLimit(Context &c, const Address &a, const Frames &nv12, const tc::ChartCorners &chart,
		 tc::ChartReference reference, tc::ChartLimit &limit)
{
	auto skip = [&](const std::string &why) {
		std::fprintf(c.info, "3x3 limit: not measured: %s\n", why.c_str());
		return Skipped;
	};
	if (!c.board())
		return skip(c.profileError + " (the black level and gains are its fields)");
	Frames f;
	tc::RawPipeline pipeline;
	int status = Ok;
	std::optional<std::vector<uint8_t>> frame;
	if (!frameRequest(c, true, f, status) ||
	    !calibrationBlack(c, f, a, pipeline.black, status) ||
	    !boardGains(c, a, pipeline, status) || !(frame = capture(c, true, f, status)))
		return status != Ok ? status : Failed;
	std::string why;
	const tc::StatsRequest geometry = statsRequest(c, true, f);
	tc::ChartCorners at = chart;
	const bool sameSize = f.width == nv12.width && f.height == nv12.height;
	tc::ChartCamera camera;
	if (!tc::checkPicture(*frame, geometry, why) ||
	    (!sameSize && !chartFound(c, f, true, *frame, at, why)) ||
	    !tc::checkChartPatches(*frame, geometry, at, pipeline.black, why) ||
	    !tc::chartCamera(*frame, geometry, at, pipeline, camera, why) ||
	    !tc::chartLimit(camera, reference, limit, why))
		return skip("the raw capture: " + why);
	return Ok;
}

/*
 * verify [--chart x0,y0,x1,y1] | --flat: the processed picture against its
 * references (the chart found, or checked at --chart's corners). The
 * chart's verdict: "pass" (exit 0) within the bounds (--max-mean, --max,
 * --max-grey-chroma, else the profile's), "fail" with the figure over its
 * bound (exit 1). Beside it the 3x3 limit from a raw capture (not with
 * --no-limit) and the gap to it.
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
	if (c.o.has("--json")) /* stdout holds the JSON alone */
		c.info = stderr;
	if (flat && c.o.value("--chart"))
		return complain(Usage, "give the chart's corners (--chart x0,y0,x1,y1) or --flat, "
				       "not both");
	if (flat && (c.o.value("--reference") || c.o.has("--no-limit")))
		return complain(Usage, "--reference and --no-limit are for the chart, not --flat");
	if (c.o.has("--sharpness"))
		return verifySharpness(c);
	if (c.o.value("--lights"))
		return verifyAcrossLights(c);
	tc::ChartReference reference;
	if (!frameRequest(c, false, f, status) || !addressOptions(c, a, status) ||
	    (!flat && !chartOption(c, f, chart, status)) || !verdictOptions(c, limits, status) ||
	    !referenceOption(c, reference, status))
		return status;
	tc::ChartCheck check;
	if ((status = verifyStep(c, f, flat ? nullptr : &chart, reference, &check,
				 c.o.value("--png"), why)) != Ok)
		return complain(status, "verify: " + why);
	if (flat)
		return Ok;
	tc::ChartLimit limit;
	const int measured =
		c.o.has("--no-limit") ? Skipped : measureLimit(c, a, f, chart, reference, limit);
	if (measured > Ok)
		return measured;
	if (measured == Ok && !c.o.has("--json")) /* else in the JSON */
		std::fputs(tc::chartLimitText(limit, check.meanDeltaE).c_str(), c.info);
	std::string verdict;
	const bool pass = tc::judgeChart(check, limits, verdict);
	std::fprintf(c.info, "%s\n", verdict.c_str());
	if (c.o.has("--json"))
		std::fputs(tc::chartCheckJson(check, &limits, measured == Ok ? &limit : nullptr)
				   .c_str(),
			   stdout);
	return pass ? Ok : Failed;
}

} /* namespace cli */
