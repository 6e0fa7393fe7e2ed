/* SPDX-License-Identifier: MIT */
/*
 * The calibration step "ccm": the colour matrix, its offset and the levels
 * of the awb gains from the chart, over the board's black level, lens
 * shading and white balance.
 */
#include "client/calib/calibration_steps.h"
#include "client/calib/colour_calibrate.h"
#include "client/calib/frame_checks.h"

namespace tc
{
namespace
{

bool computeColourMatrix(const StepData &in, StepResult &out, StepFailure &failure,
			 std::string &error)
{
	if (!checkChartPatches(*in.frame, in.geometry, in.chart, in.pipeline.black, error)) {
		failure = StepFailure::Unsuitable;
		return false;
	}
	ChartCamera camera;
	CcmResult result;
	if (!chartCamera(*in.frame, in.geometry, in.chart, in.pipeline, camera, error) ||
	    !colourMatrix(in.profile, camera, in.pipeline, in.reference, result, error))
		return false;
	out.fields = { result.ccm, result.offset, result.gains };
	out.text = ccmText(result);
	return true;
}

const CalibrationStep step{
	"ccm",
	"Colour matrix",
	"the chart, over black, lens shading and white balance",
	"ccm: the chart's 24 patches over the board's black, lsc and awb: per channel\n"
	"the grey patches' level (scaling the awb gains) and lift (into the ccm "
	"offset),\n"
	"then the colour matrix to linear sRGB (least squares, each row summing to 1 so\n"
	"greys stay grey); prints them and each patch's predicted CIEDE2000 (needs the\n"
	"sRGB curve: 'calibrate gamma --apply'). Towards --reference measured (the\n"
	"chart's measured spectra under D65; the default) or published (its published\n"
	"sRGB values).\n",
	StepFrame::Chart,
	NeedsBlack | NeedsChart | NeedsGains,
	{ "ccm", "awb" },
	{ "a picture", "the chart's patches uniform, its greys falling" },
	40,
	computeColourMatrix,
};
const StepRegistrar registrar(step);

} /* namespace */
} /* namespace tc */
