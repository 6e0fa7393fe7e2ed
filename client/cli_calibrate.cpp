/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's stats and calibrate: statistics of a saved or freshly
 * captured frame (cli_stats.h), and the black level, white balance and
 * lens shading found in a raw capture (calibrate.h), set into the board's
 * module with --apply.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "client/board_profile.h"
#include "client/calibrate.h"
#include "client/cli_context.h"
#include "client/cli_dng.h"
#include "client/cli_stats.h"

namespace cli
{

namespace
{

/* One capture of frames f for stats and calibrate; nullopt with status when none came. */
std::optional<std::vector<uint8_t>> capture(Context &c, bool raw, const Frames &f, int &status)
{
	Address a;
	tc::Client *client = addressOptions(c, a, status) ? c.connection() : nullptr;
	if (!client) {
		status = status != Ok ? status : c.connectStatus;
		return std::nullopt;
	}
	if (raw && !c.o.value("-n") && (status = checkWdr(c, *client, a.sensor, f.count)) != Ok)
		return std::nullopt;
	auto reply = client->file(raw ? tc::Raw : tc::Nv12, f.size, a.optParam, a.sensor);
	if (!reply)
		status = transferFailed(*client);
	return reply;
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
	const tc::Module blc = *tc::findModule("blc");
	if (!c.board()) {
		status = complain(Usage, c.profileError + " (--black gives the black level)");
		return false;
	}
	const uint32_t size = c.board()->moduleSize(blc.name).value_or(0);
	tc::Client *client = c.connection();
	if (!client) {
		status = c.connectStatus;
		return false;
	}
	auto block = client->get(blc.getMode, size, a.optParam, a.sensor);
	if (!block) {
		status = transferFailed(*client);
		return false;
	}
	if (!tc::blackOfBlock(c.board(), *block, black, error)) {
		status = complain(Usage, error);
		return false;
	}
	return true;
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
 * calibrate black|wb|lsc: the values of one field from a raw capture (the
 * blc level, the awb gain, the lsc gain grid); --apply sets them into the
 * module as read, its trailer in place.
 */
int cmdCalibrate(Context &c)
{
	const std::string what = c.o.args[1];
	if (what != "black" && what != "wb" && what != "lsc")
		return complain(Usage, "calibrate knows \"black\" (from a dark capture), \"wb\" "
				       "(grey patches) and \"lsc\" (a flat field)");
	Frames f;
	Address a;
	int status = Ok;
	std::string error;
	const tc::Module m = *tc::findModule(what == "black" ? "blc"
					     : what == "wb"  ? "awb"
							     : "lsc");
	uint32_t size = 0;
	std::vector<tc::Region> areas;
	double black[4] = {};
	if (!frameRequest(c, true, f, status) || !addressOptions(c, a, status) ||
	    (c.o.has("--apply") && !moduleSize(c, m, size, status)))
		return status;
	if (what == "wb" && !tc::greyAreas(c.o.value("--chart"), c.o.value("--roi"), f.width,
					   f.height, areas, error))
		return complain(Usage, error);
	if (what != "black" && !calibrationBlack(c, f, a, black, status))
		return status;
	auto frame = capture(c, true, f, status);
	if (!frame)
		return status;
	const tc::StatsRequest geometry = statsRequest(c, true, f);
	tc::Calibration found;
	if (what == "black") {
		found.module = "blc";
		found.field = "level";
		found.values.assign(4, 0);
		if (!tc::blackLevels(*frame, geometry, found.values.data(), error))
			return complain(Failed, error);
		const double *l = found.values.data();
		char line[120];
		std::snprintf(line, sizeof(line), "blc level (r gr gb b): %g %g %g %g\n", l[0],
			      l[1], l[2], l[3]);
		found.text = line;
	} else if (!(what == "wb"
			     ? tc::whiteBalance(c.board(), *frame, geometry, areas, black, found,
						error)
			     : tc::lensShading(c.board(), *frame, geometry, black, found, error)))
		return complain(Failed, error);
	std::fputs(found.text.c_str(), c.info);
	if (!c.o.has("--apply"))
		return Ok;
	auto block = readModule(c, m, size, a, status);
	if (!block)
		return status;
	tc::Client *client = c.connection();
	if (!tc::applyCalibration(c.board(), found, *block, error))
		return complain(Usage, error);
	return sendSet(c, *client, m, withTrailer(*block, m), m.name + ": ");
}

} /* namespace cli */
