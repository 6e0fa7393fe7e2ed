/* SPDX-License-Identifier: MIT */
/* The calibration step "wb": the awb gains from the chart's grey patches or a grey region. */
#include "client/calib/calibrate.h"
#include "client/calib/calibration_steps.h"
#include "client/calib/frame_checks.h"

namespace tc
{
namespace
{

bool computeWhiteBalance(const StepData &in, StepResult &out, StepFailure &failure,
			 std::string &error)
{
	Calibration c;
	if (in.chartGreys &&
	    !checkChartPatches(*in.frame, in.geometry, in.chart, in.pipeline.black, error)) {
		failure = StepFailure::Unsuitable;
		return false;
	}
	if (!whiteBalance(in.profile, *in.frame, in.geometry, in.areas, in.pipeline.black, c,
			  error))
		return false;
	out.text = c.text;
	out.fields = { c };
	return true;
}

const CalibrationStep step{
	"wb",
	"White balance",
	"a grey region or the chart",
	"wb: the chart's six grey patches (its bottom row) or a grey --roi; the awb gain\n"
	"r = G/R, b = G/B, gr = gb = 1. Clipped patches are left out.\n",
	StepFrame::Chart,
	NeedsBlack | NeedsGreys,
	{ "awb" },
	{ "a picture", "the chart's patches uniform, its greys falling" },
	30,
	computeWhiteBalance,
};
const StepRegistrar registrar(step);

} /* namespace */
} /* namespace tc */
