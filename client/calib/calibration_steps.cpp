/* SPDX-License-Identifier: MIT */
/*
 * The registry of calibration steps (see calibration_steps.h): filled by
 * the steps' registrars before main, read afterwards.
 */
#include "client/calib/calibration_steps.h"

#include <algorithm>

namespace tc
{

namespace
{

std::vector<const CalibrationStep *> &registry()
{
	static std::vector<const CalibrationStep *> steps;
	return steps;
}

} /* namespace */

StepRegistrar::StepRegistrar(const CalibrationStep &step)
{
	auto &steps = registry();
	steps.push_back(&step);
	std::stable_sort(steps.begin(), steps.end(), [](const auto *a, const auto *b) {
		return a->order != b->order ? a->order < b->order : a->name < b->name;
	});
}

const std::vector<const CalibrationStep *> &calibrationSteps()
{
	return registry();
}

const CalibrationStep *findCalibrationStep(const std::string &name)
{
	for (const CalibrationStep *step : registry())
		if (step->name == name)
			return step;
	return nullptr;
}

const char *stepFrameName(StepFrame frame)
{
	switch (frame) {
	case StepFrame::Dark:
		return "dark";
	case StepFrame::Flat:
		return "flat";
	case StepFrame::Chart:
		return "chart";
	case StepFrame::None:
		break;
	}
	return "none";
}

} /* namespace tc */
