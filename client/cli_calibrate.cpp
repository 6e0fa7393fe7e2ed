/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's stats and calibrate: statistics of a saved or freshly
 * captured frame (cli_stats.h), and the black level, white balance and
 * lens shading found in a raw capture (calibrate.h), set into the board's
 * module with --apply; the helpers the other calibration steps share
 * (cli_calibrate.h), and the table of steps.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "client/board_profile.h"
#include "client/calibrate.h"
#include "client/chart_find.h"
#include "client/cli_calibrate.h"
#include "client/cli_context.h"
#include "client/cli_dng.h"
#include "client/cli_stats.h"

namespace cli
{

namespace
{

/* The board's block of module m at the profile's size (a calibration's -n is its capture's). */
std::optional<std::vector<uint8_t>> boardBlock(Context &c, const tc::Module &m, const Address &a,
					       int &status)
{
	uint32_t size = 0;
	if (!moduleSize(c, m, size, status, false))
		return std::nullopt;
	return readModule(c, m, size, a, status);
}

} /* namespace */

std::optional<std::vector<uint8_t>> capture(Context &c, bool raw, const Frames &f, int &status)
{
	Address a;
	if (!addressOptions(c, a, status))
		return std::nullopt;
	return download(c, raw ? tc::Raw : tc::Nv12, f, a, {}, nullptr, status);
}

tc::StatsRequest statsRequest(const Context &c, bool raw, const Frames &f)
{
	tc::StatsRequest r;
	r.raw = raw;
	r.width = f.width;
	r.height = f.height;
	r.bits = f.bits;
	r.bayer = f.bayer;
	r.region = c.o.value("--roi");
	r.histogram = c.o.value("--histogram");
	r.json = c.o.has("--json");
	return r;
}

/* The black level (r, gr, gb, b) under a calibration: --black, else the board's blc level. */
bool calibrationBlack(Context &c, const Frames &f, const Address &a, double black[4], int &status)
{
	std::string error;
	if (auto text = c.o.value("--black")) {
		uint16_t given[4];
		if (!tc::parseBlack(text, f.bits, given, error)) {
			status = complain(Usage, error);
			return false;
		}
		std::copy(given, given + 4, black);
		return true;
	}
	if (!c.board()) {
		status = complain(Usage, c.profileError + " (--black gives the black level)");
		return false;
	}
	auto block = boardBlock(c, *tc::findModule("blc"), a, status);
	if (!block)
		return false;
	if (!tc::blackOfBlock(c.board(), *block, black, error)) {
		status = complain(Usage, error);
		return false;
	}
	return true;
}

bool boardGains(Context &c, const Address &a, tc::RawPipeline &pipeline, int &status)
{
	if (!c.board()) {
		status = complain(Usage, c.profileError);
		return false;
	}
	auto lscBlock = boardBlock(c, *tc::findModule("lsc"), a, status);
	auto awbBlock = lscBlock ? boardBlock(c, *tc::findModule("awb"), a, status) : std::nullopt;
	std::string error;
	if (!awbBlock)
		return false;
	if (!tc::pipelineGains(c.board(), *lscBlock, *awbBlock, pipeline, error)) {
		status = complain(Usage, error);
		return false;
	}
	return true;
}

bool chartOption(Context &c, const Frames &f, tc::ChartCorners &chart, int &status)
{
	auto text = c.o.value("--chart");
	std::string error;
	if (text && !tc::parseChart(*text, f.width, f.height, chart, error)) {
		status = complain(Usage, error);
		return false;
	}
	return true;
}

bool chartInFrame(Context &c, const Frames &f, bool raw, const std::vector<uint8_t> &frame,
		  tc::ChartCorners &chart, int &status)
{
	const tc::ChartFind found =
		raw ? tc::findChartRaw(frame, f.width, f.height, f.bits, f.bayer)
		    : tc::findChartNv12(frame, f.width, f.height);
	std::string error;
	if (auto text = c.o.value("--chart")) {
		if (!chartOption(c, f, chart, status))
			return false;
		if (!tc::checkChart(chart, "--chart " + *text, found, error)) {
			status = complain(Failed, error);
			return false;
		}
		return true;
	}
	if (!found.found) {
		status = complain(Failed, tc::noChartText(found) +
						  " in the frame: is the chart in view, lit, and a "
						  "tenth of the frame wide or more?");
		return false;
	}
	std::fprintf(c.info, "%s\n", tc::chartFindText(found).c_str());
	chart = found.chart();
	return true;
}

int applyFound(Context &c, const Address &a, const std::vector<tc::Calibration> &found)
{
	int status = Ok;
	std::string error;
	const tc::Module m = *tc::findModule(found.front().module);
	auto block = boardBlock(c, m, a, status);
	if (!block)
		return status;
	std::vector<tc::Calibration> all = found;
	/* Gains a calibration found are manual ones: the awb mode (if named) goes to manual. */
	if (m.name == "awb" && c.board()->field("awb", "mode"))
		all.push_back({ "awb", "mode", { 0 }, "" });
	for (const tc::Calibration &one : all)
		if (!tc::applyCalibration(c.board(), one, *block, error))
			return complain(Usage, error);
	return sendSet(c, m, withTrailer(*block, m), m.name + ": ");
}

namespace
{

/* calibrate black, wb and lsc: the values of one field from a raw capture. */
int calibrateField(Context &c)
{
	const std::string what = c.o.args[1];
	Frames f;
	Address a;
	int status = Ok;
	std::string error;
	std::vector<tc::Region> areas;
	double black[4] = {};
	if (!frameRequest(c, true, f, status) || !addressOptions(c, a, status))
		return status;
	if (c.o.has("--apply") && !c.board())
		return complain(Usage, c.profileError);
	/* The grey patches of the chart (given or found), or --roi's grey area. */
	const bool chartGreys = what == "wb" && !c.o.value("--roi");
	tc::ChartCorners chart;
	if (chartGreys && !chartOption(c, f, chart, status))
		return status;
	if (what == "wb" && !chartGreys &&
	    !tc::greyAreas(c.o.value("--chart"), c.o.value("--roi"), f.width, f.height, areas,
			   error))
		return complain(Usage, error);
	if (what != "black" && !calibrationBlack(c, f, a, black, status))
		return status;
	auto frame = capture(c, true, f, status);
	if (!frame)
		return status;
	if (chartGreys) {
		if (!chartInFrame(c, f, true, *frame, chart, status))
			return status;
		const auto patches = tc::chartPatches(chart);
		areas.assign(patches.begin() + tc::kFirstGrey, patches.end());
	}
	const tc::StatsRequest geometry = statsRequest(c, true, f);
	tc::Calibration found;
	if (what == "black") {
		if (!tc::blackCalibration(*frame, geometry, found, error))
			return complain(Failed, error);
	} else if (!(what == "wb"
			     ? tc::whiteBalance(c.board(), *frame, geometry, areas, black, found,
						error)
			     : tc::lensShading(c.board(), *frame, geometry, black, found, error)))
		return complain(Failed, error);
	std::fputs(found.text.c_str(), c.info);
	return c.o.has("--apply") ? applyFound(c, a, { found }) : Ok;
}

} /* namespace */

/* Statistics of a saved frame file (--raw or --nv12), or of a fresh --capture raw|nv12. */
int cmdStats(Context &c)
{
	auto capture = c.o.value("--capture");
	const bool raw = capture ? *capture == "raw" : c.o.has("--raw");
	if (capture ? (*capture != "raw" && *capture != "nv12") || c.o.args.size() > 1
		    : c.o.args.size() != 2 || c.o.has("--raw") == c.o.has("--nv12"))
		return complain(Usage, "give FILE and --raw or --nv12, or --capture raw|nv12");
	Frames f;
	int status = Ok;
	std::vector<uint8_t> bytes;
	std::string error;
	if (!frameRequest(c, raw, f, status))
		return status;
	if (!tc::checkStats(statsRequest(c, raw, f), error))
		return complain(Usage, error);
	if (!capture && readFile(c.o.args[1], bytes, error) != tc::FileRead::Ok)
		return complain(Usage, error);
	if (capture) {
		auto reply = cli::capture(c, raw, f, status);
		if (!reply)
			return status;
		bytes = *reply;
	}
	return tc::printStats(bytes, statsRequest(c, raw, f), stdout, error)
		       ? Ok
		       : complain(Usage, error);
}

/*
 * calibrate STEP: the values of the step's fields from captures; --apply
 * sets them into their modules as read, their trailers in place.
 */
int cmdCalibrate(Context &c)
{
	static const struct {
		const char *name;
		int (*run)(Context &);
	} steps[] = {
		{ "black", calibrateField }, { "lsc", calibrateField },
		{ "wb", calibrateField },    { "ccm", calibrateCcm },
		{ "gamma", calibrateGamma }, { "noise", calibrateNoise },
		{ "all", calibrateAll },
	};
	for (const auto &step : steps)
		if (c.o.args[1] == step.name)
			return step.run(c);
	return complain(Usage, "calibrate knows \"black\" (a dark capture), \"lsc\" (a flat "
			       "field), \"wb\", \"ccm\" and \"noise\" (the chart), \"gamma\" "
			       "(the sRGB curve) and \"all\"");
}

} /* namespace cli */
