/* SPDX-License-Identifier: MIT */
/* The calibration step "lsc": the lens-shading gain grid from a flat field. */
#include "client/calib/calibrate.h"
#include "client/calib/calibration_steps.h"
#include "client/calib/frame_checks.h"

namespace tc
{
namespace
{

bool computeLensShading(const StepData &in, StepResult &out, StepFailure &failure,
			std::string &error)
{
	Calibration c;
	if (!checkFlat(*in.frame, in.geometry, in.pipeline.black, error)) {
		failure = StepFailure::Unsuitable;
		return false;
	}
	if (!lensShading(in.profile, *in.frame, in.geometry, in.pipeline.black, c, error))
		return false;
	out.text = c.text;
	out.fields = { c };
	return true;
}

const CalibrationStep step{
	"lsc",
	"Lens shading",
	"a flat field",
	"lsc: a flat field (or --flat-raw FILE, saved by 'raw -o'); per channel the lsc gain\n"
	"grid, centre over each point.\n",
	StepFrame::Flat,
	NeedsBlack,
	{ "lsc" },
	{ "a picture", "smooth and not clipped" },
	20,
	computeLensShading,
};
const StepRegistrar registrar(step);

} /* namespace */
} /* namespace tc */
