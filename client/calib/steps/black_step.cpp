/* SPDX-License-Identifier: MIT */
/* The calibration step "black": the blc level from a dark raw frame. */
#include "client/calib/calibrate.h"
#include "client/calib/calibration_steps.h"
#include "client/calib/frame_checks.h"

namespace tc
{
namespace
{

bool computeBlack(const StepData &in, StepResult &out, StepFailure &failure, std::string &error)
{
	Calibration c;
	if (!checkDark(*in.frame, in.geometry, error, highestBlack(in.profile))) {
		failure = StepFailure::Unsuitable;
		return false;
	}
	if (!blackCalibration(*in.frame, in.geometry, c, error))
		return false;
	out.text = c.text;
	out.fields = { c };
	return true;
}

const CalibrationStep step{
	"black",
	"Black level",
	"a dark capture",
	"black: cap the lens (or give --dark-raw FILE, saved by 'raw -o'); each channel's\n"
	"mean, rounded, as the blc level values.\n",
	StepFrame::Dark,
	0,
	{ "blc" },
	{ "a picture", "dark and even" },
	10,
	computeBlack,
};
const StepRegistrar registrar(step);

} /* namespace */
} /* namespace tc */
