/* SPDX-License-Identifier: MIT */
/*
 * What tuning-cli's calibration commands share (cli_calibrate.cpp: stats
 * and calibrate black, wb, lsc; cli_colour.cpp: calibrate ccm, noise, gamma
 * and verify; cli_calibrate_all.cpp: calibrate all): a capture, the frame
 * geometry as the statistics take it, the black level to calibrate over,
 * the board's gains, and the set of what a step found.
 */
#ifndef CLIENT_CLI_CALIBRATE_H
#define CLIENT_CLI_CALIBRATE_H

#include <optional>
#include <vector>

#include "client/calibrate.h"
#include "client/chart.h"
#include "client/cli_context.h"
#include "client/cli_stats.h"
#include "client/colour_calibrate.h"
#include "client/verify.h"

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
 * false with status (a line saying why) when no chart is found or --chart's
 * corners do not hold it.
 */
bool chartInFrame(Context &c, const Frames &f, bool raw, const std::vector<uint8_t> &frame,
		  tc::ChartCorners &chart, int &status);

/*
 * The calibrations (all of one module) set into the board's module as read,
 * with awb's mode made manual (0) beside its gains; its status.
 */
int applyFound(Context &c, const Address &a, const std::vector<tc::Calibration> &found);

/*
 * The colour matrix from a raw chart frame over pipeline, printed, and with
 * --apply set (ccm matrix and offset, awb gain); its status.
 */
int ccmStep(Context &c, const Address &a, const tc::StatsRequest &geometry,
	    const tc::ChartCorners &chart, const tc::RawPipeline &pipeline,
	    const std::vector<uint8_t> &frame, tc::CcmResult &result);

/*
 * An NV12 capture of frames f verified against the chart (into check; the
 * chart found in it, chartInFrame()), or as a flat field when chart is null;
 * printed (--json), the picture written to
 * png (the chart's patches marked) if given; its status.
 */
int verifyStep(Context &c, const Frames &f, tc::ChartCorners *chart, tc::ChartCheck *check,
	       const std::optional<std::string> &png);

/* calibrate ccm, noise, gamma (cli_colour.cpp) and all (cli_calibrate_all.cpp). */
int calibrateCcm(Context &c);
int calibrateNoise(Context &c);
int calibrateGamma(Context &c);
int calibrateAll(Context &c);

} /* namespace cli */

#endif /* CLIENT_CLI_CALIBRATE_H */
