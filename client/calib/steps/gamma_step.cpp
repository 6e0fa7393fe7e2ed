/* SPDX-License-Identifier: MIT */
/* The calibration step "gamma": the sRGB transfer curve into the gamma stage, without a frame. */
#include "client/calib/calibration_steps.h"
#include "client/calib/colour_calibrate.h"

namespace tc
{
namespace
{

bool computeGamma(const StepData &in, StepResult &out, StepFailure &failure, std::string &error)
{
	if (!srgbGamma(in.profile, out.fields, error)) {
		failure = StepFailure::Profile;
		return false;
	}
	out.text = out.fields.back().text;
	return true;
}

const CalibrationStep step{
	"gamma",
	"Gamma",
	"the sRGB curve",
	"gamma: the sRGB transfer curve into the gamma stage.\n",
	StepFrame::None,
	NeedsProfile,
	{ "gamma" },
	{},
	60,
	computeGamma,
};
const StepRegistrar registrar(step);

} /* namespace */
} /* namespace tc */
