/* SPDX-License-Identifier: MIT */
/*
 * A calibration step that only the tests' builds link: it takes no frame,
 * sets nothing and says so. Being one file, it shows that a new step
 * reaches tuning-cli's calibrate, its help and the console's list alone.
 */
#include "client/calib/calibration_steps.h"

namespace
{

bool computeProbe(const tc::StepData &in, tc::StepResult &out, tc::StepFailure &, std::string &)
{
	out.text = std::string("probe: a step of the tests, on ") +
		   (in.profile ? in.profile->name : "no profile") + "\n";
	return true;
}

const tc::CalibrationStep step{
	"probe",
	"Probe",
	"a step of the tests",
	"probe: a step the tests' builds link, to show that one file makes a step.\n",
	tc::StepFrame::None,
	0,
	{},
	{},
	70,
	computeProbe,
};
const tc::StepRegistrar registrar(step);

} /* namespace */
