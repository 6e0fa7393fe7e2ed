/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's stats and calibrate: statistics of a saved or freshly
 * captured frame (calib/stats.h), and calibrate STEP for every registered
 * step (calibration_steps.h), from a raw capture where it takes one, set
 * into the board's modules with --apply; the helpers the
 * calibration commands share (cli_calibrate.h).
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "client/calib/calibrate.h"
#include "client/calib/calibration_steps.h"
#include "client/calib/chart_find.h"
#include "client/calib/frame_checks.h"
#include "client/calib/stats.h"
#include "client/cli/cli_calibrate.h"
#include "client/cli/cli_context.h"
#include "client/core/board_profile.h"
#include "client/core/dng_capture.h"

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
		if (!keeper_->hold(m, size, at_, error)) {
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
		keeper_->setting(b.module, at_); /* put back on a failure: only what was set */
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
		line += "; the board is as it was (" + std::to_string(keeper_->toPutBack()) +
			" block" + (keeper_->toPutBack() == 1 ? "" : "s") + " put back)";
	else
		line += "; the board is NOT as it was: " + error;
	changed_ = false;
	return complain(status == Ok ? Failed : status, line);
}

std::optional<std::vector<uint8_t>> savedRaw(const std::string &file, const Frames &f, int &status)
{
	std::vector<uint8_t> bytes;
	std::string error;
	if (readFile(file, bytes, error) != tc::FileRead::Ok) {
		status = complain(Usage, error);
		return std::nullopt;
	}
	if (bytes.size() < tc::rawFrameBytes(f.width, f.height)) {
		status = complain(Usage, file + " holds no " + std::to_string(f.width) + "x" +
						 std::to_string(f.height) + " raw frame");
		return std::nullopt;
	}
	return bytes;
}

bool Scenes::bring(const std::string &scene, int &status)
{
	if (scene == current)
		return true;
	if (command) {
		const std::string line = *command + " " + scene;
		if (std::system(line.c_str()) != 0) {
			status = complain(Failed, "\"" + line + "\" failed");
			return false;
		}
	} else {
		static const struct {
			const char *scene, *what;
		} asks[] = { { "dark", "cap the lens (a dark frame)" },
			     { "flat", "put a flat, evenly lit field in front" },
			     { "chart", "put the chart back in view" } };
		for (const auto &ask : asks)
			if (scene == ask.scene)
				std::fprintf(stderr,
					     "tuning-cli: %s, then press Enter: ", ask.what);
		char line[64];
		if (!std::fgets(line, sizeof(line), stdin)) {
			status = complain(Usage, "no answer on the terminal");
			return false;
		}
	}
	current = scene;
	return true;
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

/*
 * calibrate STEP for a step of the registry: what it needs gathered from
 * the options, the board and a raw capture (each in the order a person
 * fixes them: the command line, then the board, then the frame), then the
 * step's computation; its text printed, its fields set with --apply.
 */
int runStep(Context &c, const tc::CalibrationStep &step)
{
	const std::string command = "calibrate " + step.name;
	Frames f;
	Address a;
	int status = Ok;
	std::string error;
	tc::StepData in;
	if (step.sets.empty() && c.o.has("--apply"))
		return complain(Usage, command + " measures only: nothing to --apply");
	/* A saved frame stands for the step's capture; another step's, or the loop's options, are
	 * refused. */
	static const struct {
		const char *option;
		tc::StepFrame frame; /* the step it serves; None: calibrate all's alone */
	} steps[] = {
		{ "--dark-raw", tc::StepFrame::Dark },	     { "--flat-raw", tc::StepFrame::Flat },
		{ "--scene-cmd", tc::StepFrame::None },	     { "--png", tc::StepFrame::None },
		{ "--max-mean", tc::StepFrame::None },	     { "--max", tc::StepFrame::None },
		{ "--max-grey-chroma", tc::StepFrame::None }
	};
	const char *saved = nullptr;
	for (const auto &o : steps) {
		if (!c.o.value(o.option))
			continue;
		if (o.frame != tc::StepFrame::None && o.frame == step.frame) {
			saved = o.option;
			continue;
		}
		return complain(Usage,
				command + " takes no " + o.option + " (it is for " +
					(o.frame == tc::StepFrame::Dark	  ? "calibrate black and "
					 : o.frame == tc::StepFrame::Flat ? "calibrate lsc and "
									  : "") +
					"calibrate all)");
	}
	const bool raw = step.frame != tc::StepFrame::None;
	if ((raw && !frameRequest(c, true, f, status)) || !addressOptions(c, a, status))
		return status;
	if ((step.needs & tc::NeedsChart) && !chartOption(c, f, in.chart, status))
		return status;
	if (c.o.value("--reference") && step.name != "ccm")
		return complain(Usage, command +
					       " takes no --reference (it is for calibrate ccm and "
					       "calibrate all)");
	if (!referenceOption(c, in.reference, status))
		return status;
	if ((c.o.has("--apply") || (step.needs & tc::NeedsProfile)) && !c.board())
		return complain(Usage, c.profileError);
	/* The grey patches of the chart (given or found), or --roi's grey area. */
	in.chartGreys = (step.needs & tc::NeedsGreys) && !c.o.value("--roi");
	if (in.chartGreys && !chartOption(c, f, in.chart, status))
		return status;
	if ((step.needs & tc::NeedsGreys) && !in.chartGreys &&
	    !tc::greyAreas(c.o.value("--chart"), c.o.value("--roi"), f.width, f.height, in.areas,
			   error))
		return complain(Usage, error);
	if ((step.needs & tc::NeedsBlack) && !calibrationBlack(c, f, a, in.pipeline.black, status))
		return status;
	if ((step.needs & tc::NeedsGains) && !boardGains(c, a, in.pipeline, status))
		return status;
	std::optional<std::vector<uint8_t>> frame;
	if (raw) {
		if (!(frame = saved ? savedRaw(*c.o.value(saved), f, status)
				    : capture(c, true, f, status)))
			return status;
		in.frame = &*frame;
		in.geometry = statsRequest(c, true, f);
		if (!tc::checkPicture(*frame, in.geometry, error))
			return complain(Failed, command + ": " + error);
		if ((in.chartGreys || (step.needs & tc::NeedsChart)) &&
		    !chartInFrame(c, f, true, *frame, in.chart, status))
			return status;
		if (in.chartGreys) {
			const auto patches = tc::chartPatches(in.chart);
			in.areas.assign(patches.begin() + tc::kFirstGrey, patches.end());
		}
	}
	in.profile = c.board();
	tc::StepResult found;
	tc::StepFailure failure = tc::StepFailure::Failed;
	if (!step.compute(in, found, failure, error))
		return failure == tc::StepFailure::Unsuitable
			       ? complain(Failed, command + ": " + error)
		       : failure == tc::StepFailure::Profile ? complain(Usage, error)
							     : complain(Failed, error);
	std::fputs(found.text.c_str(), c.info);
	return c.o.has("--apply") ? applyStep(c, a, step.name, found.fields) : Ok;
}

const char calibrateAllHelp[] =
	"all: black, lsc, wb, ccm, gamma in turn, each over the ones before; with\n"
	"--apply the chart verified, then every step set, then the chart verified and\n"
	"judged as verify judges it (a 'fail' puts everything back, exit 1); --png FILE\n"
	"writes the last picture with its patches marked. Nothing is set before every\n"
	"step has its result; the exposure (ae) is halved where a flat field or every\n"
	"grey clips, and raised where the chart is too dim for the awb gains' range\n"
	"(said, and kept with --apply). On any failure the board is as it was. The\n"
	"dark and flat frames\n"
	"come from --dark-raw FILE and --flat-raw FILE (saved by 'raw -o' with the\n"
	"lens capped and in front of a flat field), or are captured once the scene is\n"
	"changed: by --scene-cmd CMD (run as 'CMD dark', 'CMD flat', 'CMD chart'), or\n"
	"by the user when asked on the terminal. The camera starts on the chart.\n"
	"--reference measured|published (calibrate ccm and all): the chart's references\n"
	"the colour matrix aims at and the verification judges by: measured (the\n"
	"default; its measured spectra under D65) or published (its sRGB values). The\n"
	"3x3 limit of the chart's raw frame (the best any matrix does) is printed\n"
	"beside the ccm step, and the verified mean's gap to it.\n"
	"lights: one session under 3 to 6 lights (--lights K,K,K, their temperatures):\n"
	"--scene-cmd CMD run as 'CMD light N dark|flat|chart' (N from 0) switches the\n"
	"light and the scene; one dark frame, then a flat and a chart frame per light.\n"
	"Or saved frames: --lights-file FILE (a line per light 'NAME KELVIN CHART.raw\n"
	"FLAT.raw', paths relative to FILE's directory) with --dark-raw FILE.\n"
	"Fits the black level, the lsc grid and a colour table per light, the awb curve\n"
	"and its bounds from the greys, and a ccm matrix per light (least mean CIEDE2000,\n"
	"white kept, --smoothing S on the change between neighbouring temperatures,\n"
	"default 3); prints per light its fit's error and its error left out of the fit.\n"
	"--apply sets black, lsc, awb (mode 2), ccm and gamma at once, all or nothing.\n";

/* "black|lsc|...|all": the steps' names, and the loop of them. */
std::string stepNames(const char *between)
{
	std::string names;
	for (const tc::CalibrationStep *step : tc::calibrationSteps())
		names += step->name + between;
	return names + "all" + between + "lights";
}

} /* namespace */

const char *calibrateArgs()
{
	static const std::string args = stepNames("|") +
					" [--chart x0,y0,x1,y1|--roi x,y,w,h] [--black N] "
					"[--reference measured|published] [--apply]";
	return args.c_str();
}

const char *calibrateDetails()
{
	static const std::string details = [] {
		std::string text =
			"Captures a raw frame and prints what it finds; --apply sets it into the "
			"module\n"
			"(the profile's field, the rest of the block as read; awb gains with awb "
			"mode 0,\n"
			"manual). Over the black level --black, else the board's blc level. Each "
			"frame\n"
			"is checked first (exit 1 with the reason): a dark one dark and even, a "
			"flat\n"
			"one smooth and not clipped, the chart's patches uniform where it stands,\n"
			"its greys falling from white to black; none all zeros or of one value. A "
			"set\n"
			"is all or nothing: every block it may change is read first and, on a "
			"failure,\n"
			"put back and read back byte for byte ('the board is as it was').\n"
			"A step on the chart finds it in the frame and prints where; or --chart "
			"gives\n"
			"its corners, refused when they do not hold the chart found.\n"
			"\n"
			"steps:\n";
		for (const tc::CalibrationStep *step : tc::calibrationSteps()) {
			std::string sets;
			for (const std::string &m : step->sets)
				sets += (sets.empty() ? "; sets " : ", ") + m;
			char line[200];
			const std::string frame = step->frame == tc::StepFrame::None
							  ? "no frame"
							  : std::string("a ") +
								    tc::stepFrameName(step->frame) +
								    " frame";
			std::snprintf(line, sizeof(line), "  %-7s %s (%s%s)\n", step->name.c_str(),
				      step->hint.c_str(), frame.c_str(), sets.c_str());
			text += line;
		}
		text += "  all     black, lsc, wb, ccm and gamma in turn (below)\n\n";
		for (const tc::CalibrationStep *step : tc::calibrationSteps())
			text += step->help;
		return text + calibrateAllHelp;
	}();
	return details.c_str();
}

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
 * calibrate STEP: a registered step (calibration_steps.h), or all; the
 * values of the step's fields from captures; --apply sets them into their
 * modules as read, their trailers in place.
 */
int cmdCalibrate(Context &c)
{
	if (c.o.args[1] == "all")
		return calibrateAll(c);
	if (c.o.args[1] == "lights")
		return calibrateAcrossLights(c);
	if (const tc::CalibrationStep *step = tc::findCalibrationStep(c.o.args[1]))
		return runStep(c, *step);
	std::string known;
	const auto &steps = tc::calibrationSteps();
	for (const tc::CalibrationStep *step : steps)
		known += "\"" + step->name + "\" (" + step->hint + "), ";
	return complain(Usage, "calibrate knows " + known + "\"all\" and \"lights\"");
}

} /* namespace cli */
