/* SPDX-License-Identifier: MIT */
/* The calibration step "noise": the grey patches' noise, measured only. */
#include "client/calib/calibration_steps.h"
#include "client/calib/colour_calibrate.h"
#include "client/calib/frame_checks.h"

namespace tc
{
namespace
{

bool computeNoise(const StepData &in, StepResult &out, StepFailure &failure, std::string &error)
{
	if (!checkChartPatches(*in.frame, in.geometry, in.chart, in.pipeline.black, error)) {
		failure = StepFailure::Unsuitable;
		return false;
	}
	NoiseResult noise;
	if (!chartNoise(*in.frame, in.geometry, in.chart, in.pipeline.black, noise, error))
		return false;
	out.text = noiseText(noise);
	return true;
}

const CalibrationStep step{
	"noise",
	"Noise",
	"the chart",
	"noise: each grey patch's noise per Bayer channel, SNR, and the read and shot\n"
	"noise they fit (measured only: nothing to --apply).\n",
	StepFrame::Chart,
	NeedsBlack | NeedsChart,
	{},
	{ "a picture", "the chart's patches uniform, its greys falling" },
	50,
	computeNoise,
};
const StepRegistrar registrar(step);

} /* namespace */
} /* namespace tc */
