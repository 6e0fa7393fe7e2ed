/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's verify (the chart or a flat field in the processed picture)
 * and what calibrate all shares with it: the verification of a capture and
 * the verdict's bounds. The work is the library's (verify.h); this file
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
	if (c.o.has("--json")) /* stdout holds the JSON alone */
		c.info = stderr;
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
	std::fprintf(c.info, "%s\n", verdict.c_str());
	if (c.o.has("--json"))
		std::fputs(tc::chartCheckJson(check, &limits).c_str(), stdout);
	return pass ? Ok : Failed;
}

} /* namespace cli */
