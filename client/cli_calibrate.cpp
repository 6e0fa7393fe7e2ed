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
#include "client/frame_checks.h"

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

bool chartFound(Context &c, const Frames &f, bool raw, const std::vector<uint8_t> &frame,
		tc::ChartCorners &chart, std::string &why)
{
	const tc::ChartFind found =
		raw ? tc::findChartRaw(frame, f.width, f.height, f.bits, f.bayer)
		    : tc::findChartNv12(frame, f.width, f.height);
	if (auto text = c.o.value("--chart"))
		return tc::parseChart(*text, f.width, f.height, chart, why) &&
		       tc::checkChart(chart, "--chart " + *text, found, why);
	if (!found.found) {
		why = tc::noChartText(found) + " in the frame: is the chart in view, lit, and a "
					       "tenth of the frame wide or more?";
		return false;
	}
	std::fprintf(c.info, "%s\n", tc::chartFindText(found).c_str());
	chart = found.chart();
	return true;
}

bool chartInFrame(Context &c, const Frames &f, bool raw, const std::vector<uint8_t> &frame,
		  tc::ChartCorners &chart, int &status)
{
	std::string why;
	if (chartFound(c, f, raw, frame, chart, why))
		return true;
	status = complain(Failed, why);
	return false;
}

CalibrationSets::CalibrationSets(Context &c, const Address &a, std::string command)
    : c_(c), at_{ a.optParam, a.sensor }, command_(std::move(command))
{
}

bool CalibrationSets::keep(const std::vector<std::string> &modules, int &status)
{
	if (!keeper_) {
		tc::BoardAccess *board = c_.access();
		if (!board) {
			status = c_.connectStatus;
			return false;
		}
		keeper_.emplace(*board);
	}
	for (const std::string &name : modules) {
		const tc::Module m = *tc::findModule(name);
		uint32_t size = 0;
		std::string error;
		if (!moduleSize(c_, m, size, status, false))
			return false;
		if (!keeper_->keep(m, size, at_, error)) {
			status = complain(Failed, command_ + ": " + error + "; nothing was set");
			return false;
		}
	}
	return true;
}

const std::vector<uint8_t> *CalibrationSets::kept(const std::string &module) const
{
	return keeper_ ? keeper_->kept(*tc::findModule(module), at_) : nullptr;
}

int CalibrationSets::set(const std::vector<tc::Calibration> &found, std::string &why)
{
	std::vector<tc::CalibratedBlock> blocks;
	if (!keeper_ || !tc::calibratedBlocks(c_.board(), *keeper_, at_, found, blocks, why))
		return keeper_ ? Usage : Failed;
	tc::BoardAccess *board = c_.access();
	if (!board) {
		why = "the board is away";
		return c_.connectStatus;
	}
	for (const tc::CalibratedBlock &b : blocks) {
		changed_ = true;
		const int answer = board->set(b.module, b.bytes, at_, why);
		if (answer < 0)
			return Failed;
		std::fprintf(c_.info, "%s: status %d: %s\n", b.module.name.c_str(), answer,
			     tc::statusText(answer).c_str());
		if (answer != tc::Accepted) {
			why = "the " + b.module.name + " set was answered status " +
			      std::to_string(answer) + " (" + tc::statusText(answer) + ")";
			return Failed;
		}
	}
	return Ok;
}

bool CalibrationSets::putBack(std::string &error)
{
	return !keeper_ || !changed_ || keeper_->putBack(error);
}

int CalibrationSets::fail(const std::string &step, const std::string &why, int status)
{
	std::string line =
		command_ + ": " + (step.empty() ? "" : "step " + step + " failed: ") + why;
	std::string error;
	if (!changed_)
		line += "; nothing was set";
	else if (keeper_->putBack(error))
		line += "; the board is as it was (" + std::to_string(keeper_->size()) + " block" +
			(keeper_->size() == 1 ? "" : "s") + " put back)";
	else
		line += "; the board is NOT as it was: " + error;
	changed_ = false;
	return complain(status == Ok ? Failed : status, line);
}

int applyStep(Context &c, const Address &a, const std::string &step,
	      const std::vector<tc::Calibration> &found)
{
	CalibrationSets sets(c, a, "calibrate " + step);
	std::vector<std::string> modules;
	for (const tc::Calibration &one : found)
		if (std::find(modules.begin(), modules.end(), one.module) == modules.end())
			modules.push_back(one.module);
	int status = Ok;
	std::string why;
	if (!sets.keep(modules, status))
		return status;
	if ((status = sets.set(found, why)) != Ok)
		return sets.fail("", why, status);
	return Ok;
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
	const tc::StatsRequest geometry = statsRequest(c, true, f);
	if (!tc::checkPicture(*frame, geometry, error))
		return complain(Failed, "calibrate " + what + ": " + error);
	if (chartGreys) {
		if (!chartInFrame(c, f, true, *frame, chart, status))
			return status;
		const auto patches = tc::chartPatches(chart);
		areas.assign(patches.begin() + tc::kFirstGrey, patches.end());
	}
	tc::Calibration found;
	/* The frame suits the step (the chart's patches checked where wb takes its greys from it).
	 */
	const bool suits = what == "black" ? tc::checkDark(*frame, geometry, error)
			   : what == "lsc" ? tc::checkFlat(*frame, geometry, black, error)
			   : chartGreys
				   ? tc::checkChartPatches(*frame, geometry, chart, black, error)
				   : true;
	if (!suits)
		return complain(Failed, "calibrate " + what + ": " + error);
	if (what == "black") {
		if (!tc::blackCalibration(*frame, geometry, found, error))
			return complain(Failed, error);
	} else if (!(what == "wb"
			     ? tc::whiteBalance(c.board(), *frame, geometry, areas, black, found,
						error)
			     : tc::lensShading(c.board(), *frame, geometry, black, found, error)))
		return complain(Failed, error);
	std::fputs(found.text.c_str(), c.info);
	return c.o.has("--apply") ? applyStep(c, a, what, { found }) : Ok;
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
		/* A capture of zeros or of one value is no picture: its statistics are refused. */
		if (!tc::checkPicture(bytes, statsRequest(c, raw, f), error))
			return complain(Failed, error);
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
