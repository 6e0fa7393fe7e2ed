/* SPDX-License-Identifier: MIT */
/*
 * The registry of calibration steps. Each step is one file of steps/ that
 * defines a CalibrationStep and registers it with a static StepRegistrar;
 * tuning-cli's calibrate (its dispatch, its usage and help), the console's
 * measure routes (GET /api/measure/steps, POST /api/measure/calibrate?step=)
 * and the page's buttons all take their list from calibrationSteps(), so a
 * new step is one file linked into the program.
 *
 * A step says what it needs and the front end gathers it: a raw frame of a
 * kind (captured or held, checked to be a picture), the black level (given,
 * else the board's blc level), the chart's corners (given, else found), the
 * grey areas (the chart's greys, else a given region), the board's lsc and
 * awb gains, a board profile. compute() then checks the frame for the step
 * and works out the fields; it prints nothing.
 */
#ifndef CLIENT_CALIB_CALIBRATION_STEPS_H
#define CLIENT_CALIB_CALIBRATION_STEPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "client/calib/calibrate.h"
#include "client/calib/chart.h"
#include "client/calib/chart_reference.h"
#include "client/calib/colour_calibrate.h"
#include "client/calib/stats.h"
#include "client/core/board_profile.h"

namespace tc
{

/* The raw frame a step calibrates from; None: no frame (the step computes from the profile). */
enum class StepFrame {
	None,
	Dark,
	Flat,
	Chart
};

/* What a step needs beyond its frame (a mask). */
enum StepNeeds : unsigned {
	NeedsBlack = 1u << 0,	/* the black level, in StepData::pipeline.black */
	NeedsChart = 1u << 1,	/* the chart's corners, in StepData::chart */
	NeedsGreys = 1u << 2,	/* grey areas: the chart's greys, or a given region */
	NeedsGains = 1u << 3,	/* the board's lsc and awb gains, in StepData::pipeline */
	NeedsProfile = 1u << 4, /* a board profile even without --apply */
};

/* What the front end hands a step. */
struct StepData {
	const BoardProfile *profile = nullptr;
	const std::vector<uint8_t> *frame = nullptr; /* raw; null when the step takes none */
	StatsRequest geometry;
	RawPipeline pipeline;
	ChartCorners chart;	   /* NeedsChart, or NeedsGreys from the chart */
	bool chartGreys = false;   /* NeedsGreys: the areas are the chart's greys */
	std::vector<Region> areas; /* NeedsGreys */
	ChartReference reference = ChartReference::Measured; /* what the colour matrix aims at */
};

/* How a step failed. */
enum class StepFailure {
	Unsuitable, /* the frame does not suit the step (frame_checks.h) */
	Failed,	    /* the computation could not be done */
	Profile,    /* the profile lacks what the step needs */
};

/* What a step found: the fields it sets (none for a measuring step) and its text. */
struct StepResult {
	std::vector<Calibration> fields;
	std::string text;
};

struct CalibrationStep {
	std::string name;  /* "black": the CLI's argument and the console's step= */
	std::string title; /* "Black level": the page's button */
	std::string hint;  /* "a dark capture": what it takes, in a few words */
	std::string help;  /* its paragraph of 'calibrate --help' */
	StepFrame frame = StepFrame::None;
	unsigned needs = 0;		 /* StepNeeds */
	std::vector<std::string> sets;	 /* the modules its fields go into; empty: measures only */
	std::vector<std::string> checks; /* what its frame is checked for, in words */
	int order = 0;			 /* its place in the lists */
	bool (*compute)(const StepData &in, StepResult &out, StepFailure &failure,
			std::string &error) = nullptr;
};

/* Every registered step, in order (then by name). */
const std::vector<const CalibrationStep *> &calibrationSteps();
/* The step of that name; null when none is. */
const CalibrationStep *findCalibrationStep(const std::string &name);
/* "dark", "flat", "chart" or "none". */
const char *stepFrameName(StepFrame frame);

/* A static object of a step's file that adds the step (the step outlives it). */
struct StepRegistrar {
	explicit StepRegistrar(const CalibrationStep &step);
};

} /* namespace tc */

#endif /* CLIENT_CALIB_CALIBRATION_STEPS_H */
