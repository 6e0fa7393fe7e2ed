/* SPDX-License-Identifier: MIT */
/*
 * What tuning-cli's calibration commands share (cli_calibrate.cpp: stats
 * and calibrate STEP, each step of the registry, calibration_steps.h;
 * cli_colour.cpp: verify; cli_calibrate_all.cpp: calibrate all): a capture, the frame
 * geometry as the statistics take it, the black level to calibrate over,
 * the board's gains, and the set of what a step found.
 */
#ifndef CLIENT_CLI_CALIBRATE_H
#define CLIENT_CLI_CALIBRATE_H

#include <optional>
#include <string>
#include <vector>

#include "client/calib/calibrate.h"
#include "client/calib/chart.h"
#include "client/calib/colour_calibrate.h"
#include "client/calib/stats.h"
#include "client/calib/verify.h"
#include "client/cli/cli_context.h"

namespace cli
{

/* One capture of frames f; nullopt with status when none came. */
std::optional<std::vector<uint8_t>> capture(Context &c, bool raw, const Frames &f, int &status);

tc::StatsRequest statsRequest(const Context &c, bool raw, const Frames &f);

/* The black level (r, gr, gb, b) to calibrate over: --black, else the board's blc level. */
bool calibrationBlack(Context &c, const Frames &f, const Address &a, double black[4], int &status);

/* The board's lsc and awb gains into pipeline (its black untouched). */
bool boardGains(Context &c, const Address &a, tc::RawPipeline &pipeline, int &status);

/* --chart's corners inside the frames f, if given; false with status. */
bool chartOption(Context &c, const Frames &f, tc::ChartCorners &chart, int &status);

/*
 * The chart in a captured frame (raw, else NV12) of frames f: found and said
 * where, without --chart; --chart's corners when they hold the chart found;
 * false with why (chartFound) or with status and its line said
 * (chartInFrame) when no chart is found or --chart's corners do not hold it.
 */
bool chartFound(Context &c, const Frames &f, bool raw, const std::vector<uint8_t> &frame,
		tc::ChartCorners &chart, std::string &why);
bool chartInFrame(Context &c, const Frames &f, bool raw, const std::vector<uint8_t> &frame,
		  tc::ChartCorners &chart, int &status);

/*
 * The sets of a calibration, all or nothing. keep() reads every block the
 * calibration may set before the first set; set() writes what a step found
 * into the blocks as kept and sets each (a line per module as a set prints
 * it); fail() puts back every block a set was sent to (the others were not
 * changed), reads each back byte for byte, and says in one line which step
 * failed, why, and what the board holds:
 *   "calibrate all: step wb failed: ...; the board is as it was (4 blocks put back)"
 * ("nothing was set" when no set was made; the blocks not put back when some
 * were not).
 */
class CalibrationSets
{
public:
	CalibrationSets(Context &c, const Address &a, std::string command);

	/* The blocks of the modules named read and kept (those kept already skipped). */
	bool keep(const std::vector<std::string> &modules, int &status);
	/* found set into its modules; Ok, or the set's failure in why (nothing said). */
	int set(const std::vector<tc::Calibration> &found, std::string &why);
	/* The board put back and the failure said; returns status. */
	int fail(const std::string &step, const std::string &why, int status);
	/* The kept blocks set again (an undo without a failure); false with error. */
	bool putBack(std::string &error);
	/* The block of module as kept; null when it is not. */
	const std::vector<uint8_t> *kept(const std::string &module) const;

private:
	Context &c_;
	tc::Where at_;
	std::string command_;
	std::optional<tc::BlockKeeper> keeper_;
	bool changed_ = false; /* a set was sent */
};

/* The raw frame saved in file ('raw -o'), at least one frame of f; nullopt with status. */
std::optional<std::vector<uint8_t>> savedRaw(const std::string &file, const Frames &f, int &status);

/* One step's result set with --apply, all or nothing; its status. */
int applyStep(Context &c, const Address &a, const std::string &step,
	      const std::vector<tc::Calibration> &found);

/* verify's thresholds: --max-mean, --max, --max-grey-chroma, else the profile's; false with status.
 */
bool verdictOptions(Context &c, tc::VerifyLimits &limits, int &status);

/* --reference measured|published (else measured) into reference; false with status. */
bool referenceOption(Context &c, tc::ChartReference &reference, int &status);

/*
 * An NV12 capture of frames f verified against the chart's references of a
 * kind (into check; the chart found in it, chartFound()), or as a flat
 * field when chart is null; printed (--json), the picture written to png
 * (the chart's patches marked) if given. Ok, or the status of a failure
 * with why (nothing said: the caller says it).
 */
int verifyStep(Context &c, const Frames &f, tc::ChartCorners *chart, tc::ChartReference reference,
	       tc::ChartCheck *check, const std::optional<std::string> &png, std::string &why);

/*
 * The scene the camera looks at ("dark", "flat", "chart"), which the tool
 * cannot change itself: bring() runs --scene-cmd CMD as "CMD SCENE" (exit
 * status 0 when the scene is in place), or asks the user on the terminal.
 */
struct Scenes {
	std::string current; /* empty: not known, so the first bring() changes it */
	std::optional<std::string> command;

	/* The camera brought to look at scene; false with status (its line said). */
	bool bring(const std::string &scene, int &status);
};

/*
 * The 3x3 limit of the camera from a raw capture of the chart (at the NV12
 * frame's corners when the raw frame is as large, else found in it) over the
 * board's black level, shading and gains (cli_colour.cpp). Ok with the
 * limit; Skipped (said, on c.info) when it cannot be measured from this
 * picture or without a profile; else the failure's status, said.
 */
constexpr int Skipped = -1;
int measureLimit(Context &c, const Address &a, const Frames &nv12, const tc::ChartCorners &chart,
		 tc::ChartReference reference, tc::ChartLimit &limit);

/* --lights K,K,...: between most and fewest temperatures of 1000 to 20000 K; false with status. */
bool lightsOption(Context &c, std::vector<double> &kelvins, unsigned fewest, unsigned most,
		  int &status);

/* verify --lights (cli_verify_lights.cpp). */
int verifyAcrossLights(Context &c);
/* verify --sharpness (cli_verify_sharpness.cpp). */
int verifySharpness(Context &c);

/* calibrate all (cli_calibrate_all.cpp). */
int calibrateAll(Context &c);
/* calibrate lights (cli_calibrate_lights.cpp). */
int calibrateAcrossLights(Context &c);

/* calibrate's usage line and help, from the registered steps. */
const char *calibrateArgs();
const char *calibrateDetails();

} /* namespace cli */

#endif /* CLIENT_CLI_CALIBRATE_H */
