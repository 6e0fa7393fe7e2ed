/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's file downloads: raw and nv12 frames (saved as they come,
 * as PNG pictures or as DNG), and iq, the sensor-setting file. A raw
 * request's frame count is checked against the board's WDR flag before the
 * capture waits for frames of the wrong size; a frame that is all zeros is
 * reported and not saved as if it were one. Every request goes through
 * c.access(), the tool's connection or a running console alike.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "client/board_profile.h"
#include "client/cli_context.h"
#include "client/cli_dng.h"
#include "client/picture.h"

namespace cli
{

namespace
{

/* "frame.png" -> "frame-1.png" for the second WDR frame. */
std::string pictureName(const std::string &png, unsigned index, unsigned count)
{
	if (count == 1)
		return png;
	size_t dot = png.rfind('.');
	size_t slash = png.rfind('/');
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
		dot = png.size();
	return png.substr(0, dot) + "-" + std::to_string(index) + png.substr(dot);
}

bool checkPicture(const Frames &f, bool raw, std::string &error)
{
	std::vector<uint8_t> probe(raw ? tc::rawFrameBytes(f.width, f.height)
				       : tc::nv12FrameBytes(f.width, f.height));
	tc::Rgb rgb = raw ? tc::rawToRgb(probe, f.width, f.height, f.bits, f.bayer, error)
			  : tc::nv12ToRgb(probe, f.width, f.height, error);
	return !rgb.pixels.empty();
}

int cmdFile(Context &c, uint32_t kind)
{
	const bool raw = kind == tc::Raw, frame = kind != tc::SensorBin;
	auto out = c.o.value("-o");
	auto png = c.o.value("--png"), dng = c.o.value("--dng");
	int status = Ok;
	tc::DngImage image;
	if (!out && !png && !dng)
		return complain(Usage,
				frame ? "-o FILE or --png FILE is needed" : "-o FILE is needed");
	Frames f;
	if (frame) {
		if (!frameRequest(c, raw, f, status))
			return status;
		std::string error;
		if (png && !checkPicture(f, raw, error))
			return complain(Usage, "--png: " + error);
		image = tc::DngImage{ f.width, f.height, f.bits, f.bayer, {}, "", "" };
		image.camera = c.board() ? c.board()->name : "unknown board";
		if (dng && !tc::parseBlack(c.o.value("--black"), f.bits, image.black, error))
			return complain(Usage, error);
	} else {
		const tc::BoardProfile *p = c.board();
		uint32_t fallback = p ? (c.o.has("--tag") ? p->iqTagBytes : p->iqBytes) : 0;
		if (!optionNumber(c, "-n", fallback, f.size, status))
			return status;
		if (f.size == 0)
			return complain(Usage, "no size: give -n BYTES, or add \"iq BYTES\" to the "
					       "board profile (" +
						       c.profileName() + ")");
	}
	for (const auto &path : { out, png, dng })
		if (path && !writable(*path))
			return complain(Usage, "cannot write " + *path);
	Address a;
	if (!addressOptions(c, a, status, kind == tc::SensorBin && c.o.has("--tag") ? 1 : 0))
		return status;

	std::optional<std::vector<uint8_t>> reply =
		download(c, kind, f, a, progressBar(f.size), dng ? &image : nullptr, status);
	if (!reply)
		return status;
	if (reply->size() != f.size)
		return complain(Failed, "the reply has " + std::to_string(reply->size()) +
						" bytes, not " + std::to_string(f.size) +
						": not saved");
	/* Each frame (or the file) that is all zeros: the board wrote nothing of that size. */
	const size_t part = f.size / f.count;
	std::string zeros;
	std::vector<bool> empty(f.count, false);
	for (unsigned i = 0; i < f.count && part > 0; i++) {
		auto begin = reply->begin() + long(i * part);
		empty[i] = std::all_of(begin, begin + long(part), [](uint8_t b) { return b == 0; });
		if (empty[i])
			zeros += (zeros.empty() ? "" : ", ") + std::to_string(i + 1);
	}
	/* Nothing but zeros is no capture: no file that looks like one is left behind. */
	const bool nothing =
		frame && part > 0 && std::find(empty.begin(), empty.end(), false) == empty.end();
	if (out && !nothing) {
		if (std::string error; !writeFile(*out, *reply, error))
			return complain(Failed, error);
		std::fprintf(c.info, "%u bytes saved to %s\n", f.size, out->c_str());
	} else if (out) {
		std::fprintf(c.info, "%s not written: every byte is zero\n", out->c_str());
	}
	if (png && frame) {
		for (unsigned i = 0; i < f.count; i++) {
			const std::string name = pictureName(*png, i, f.count);
			if (empty[i]) {
				std::fprintf(c.info, "%s not written: frame %u is all zeros\n",
					     name.c_str(), i + 1);
				continue;
			}
			std::vector<uint8_t> one(reply->begin() + long(i * part),
						 reply->begin() + long((i + 1) * part));
			std::string error;
			tc::Rgb rgb =
				raw ? tc::rawToRgb(one, f.width, f.height, f.bits, f.bayer, error)
				    : tc::nv12ToRgb(one, f.width, f.height, error);
			if (rgb.pixels.empty() || !tc::writePng(name, rgb, error))
				return complain(Failed, error);
			std::fprintf(c.info, "picture saved to %s (%ux%u)\n", name.c_str(), f.width,
				     f.height);
		}
	}
	for (unsigned i = 0; dng && i < f.count; i++) {
		std::string error, name = pictureName(*dng, i, f.count);
		std::vector<uint8_t> one(reply->begin() + long(i * part), reply->end());
		if (!tc::writeDng(name, one, image, error))
			return complain(Failed, error);
		std::fprintf(c.info, "DNG saved to %s\n", name.c_str());
	}
	if (zeros.empty())
		return Ok;
	if (!frame)
		return complain(Failed, "every byte is zero: the server found no sensor-setting "
					"data (see its log; it names the file after the sensor "
					"of its last top read: tuning-cli get top)");
	return complain(Failed, "frame " + zeros + " of " + std::to_string(f.count) +
					" is all zeros: the board wrote no frame of " +
					std::to_string(part) +
					" bytes within 5 s (see the daemon's log; is the size or "
					"the WDR setting right?)");
}

} /* namespace */

/*
 * A raw capture checked against the board's WDR flag (unless -n), else the
 * bytes asked for, on the tool's connection; with image, the capture's
 * settings are read into its description first.
 */
std::optional<std::vector<uint8_t>> download(Context &c, uint32_t kind, const Frames &f,
					     const Address &a, const tc::Progress &progress,
					     tc::DngImage *image, int &status)
{
	tc::BoardAccess *board = c.access();
	if (!board) {
		status = c.connectStatus;
		return std::nullopt;
	}
	std::string error;
	if (image) {
		auto text = tc::captureText(*board, c.board(), a.sensor, a.optParam, *image, error);
		if (!text) {
			status = accessFailed(c, error);
			return std::nullopt;
		}
		image->description = *text;
	}
	if (kind == tc::Raw && !c.o.value("-n"))
		return rawCapture(c, a, f, progress, status);
	auto reply = board->file(kind, f.size, { a.optParam, a.sensor }, progress, error);
	if (!reply)
		status = accessFailed(c, error);
	return reply;
}

bool frameRequest(Context &c, bool raw, Frames &f, int &status)
{
	const tc::BoardProfile *p = c.board();
	const tc::FrameGeometry none;
	const tc::FrameGeometry &g = p ? (raw ? p->raw : p->nv12) : none;
	uint32_t width = 0, height = 0, bits = 0, wdr = 0, sensor = 0;
	if (!optionNumber(c, "--width", g.width, width, status) ||
	    !optionNumber(c, "--height", g.height, height, status) ||
	    !optionNumber(c, "--bits", g.bits ? g.bits : 10, bits, status) ||
	    !optionNumber(c, "--sensor", 0, sensor, status) ||
	    !optionNumber(c, "--wdr", p && raw && p->wdrOn(sensor), wdr, status))
		return false;
	f.width = width;
	f.height = height;
	f.bits = bits;
	f.bayer = c.o.value("--bayer").value_or(g.bayer.empty() ? "RGGB" : g.bayer);
	f.count = raw && wdr ? 2 : 1;
	if (wdr > 1) {
		status = complain(Usage, "--wdr is 0 or 1");
		return false;
	}
	const uint64_t frame =
		raw ? tc::rawFrameBytes(width, height) : tc::nv12FrameBytes(width, height);
	if (auto n = c.o.value("-n")) {
		if (!number(*n, "-n", f.size, status))
			return false;
		if (c.o.value("--png") && f.size != frame * f.count) {
			status = complain(Usage, "--png needs the reply to be " +
							 std::to_string(f.count) + " frame(s) of " +
							 std::to_string(width) + "x" +
							 std::to_string(height) + " (" +
							 std::to_string(frame * f.count) +
							 " bytes); -n is " + *n);
			return false;
		}
		return true;
	}
	if (width == 0 || height == 0) {
		status = complain(Usage,
				  "no frame geometry: give --width and --height (or -n BYTES), "
				  "or add it to the board profile (" +
					  c.profileName() + ")");
		return false;
	}
	if (frame * f.count > 0xffffffffULL) {
		status =
			complain(Usage, "a frame of " + std::to_string(width) + "x" +
						std::to_string(height) + " does not fit one reply");
		return false;
	}
	f.size = uint32_t(frame * f.count);
	return true;
}

/*
 * The daemon takes a sensor's WDR flag from its last top-parameter read:
 * the capture reads the top block first (which also brings the daemon's
 * copy up to date) and refuses a request whose frame count does not match
 * the board's flag, before the capture would wait for frames of the wrong
 * size.
 */
std::optional<std::vector<uint8_t>> rawCapture(Context &c, const Address &a, const Frames &f,
					       const tc::Progress &progress, int &status)
{
	tc::BoardAccess *board = c.access();
	if (!board) {
		status = c.connectStatus;
		return std::nullopt;
	}
	const tc::BoardProfile *p = c.board();
	tc::RawRequest r;
	r.frameBytes = f.size / f.count;
	r.optParam = a.optParam;
	r.sensorId = a.sensor;
	r.topBytes = p ? p->moduleSize("top").value_or(TOP_BLOCK_SIZE) : TOP_BLOCK_SIZE;
	r.maxBytes = UINT32_MAX; /* the request is already within one reply (frameRequest) */
	r.progress = progress;
	const uint32_t sensor = a.sensor;
	const unsigned frames = f.count;
	r.check = [sensor, frames](uint32_t flag) -> std::string {
		if (flag > 1)
			return "the board's WDR flag of sensor " + std::to_string(sensor) + " is " +
			       std::to_string(flag) +
			       ": the daemon would halve the frame and read one; give -n "
			       "BYTES to ask anyway";
		if ((flag == 1) == (frames == 2))
			return "";
		return std::string("the board has WDR ") + (flag ? "on" : "off") + " for sensor " +
		       std::to_string(sensor) + " (" + (flag ? "two frames" : "one frame") +
		       "); the request is for " + (frames == 2 ? "two" : "one") + ": give --wdr " +
		       std::to_string(flag) + " (or \"wdr " + std::to_string(sensor) + " " +
		       std::to_string(flag) + "\" in the board profile)";
	};
	tc::RawCapture got;
	std::string reason;
	switch (board->captureRaw(r, got, reason)) {
	case tc::CaptureResult::Captured:
		return std::move(got.bytes);
	case tc::CaptureResult::Refused:
		status = complain(Usage, reason);
		return std::nullopt;
	case tc::CaptureResult::Failed:
		break;
	}
	status = accessFailed(c, reason);
	return std::nullopt;
}

int cmdRaw(Context &c)
{
	return cmdFile(c, tc::Raw);
}
int cmdNv12(Context &c)
{
	return cmdFile(c, tc::Nv12);
}
int cmdIq(Context &c)
{
	return cmdFile(c, tc::SensorBin);
}

} /* namespace cli */
