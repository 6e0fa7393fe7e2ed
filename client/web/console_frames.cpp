/* SPDX-License-Identifier: MIT */
/*
 * The console's downloads: a raw or NV12 frame and a sensor-setting file.
 * Each takes its share of the download budget before the board is asked
 * (at the most the reply can come to), and holds it until its client has
 * taken the bytes.
 */
#include "client/core/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_routes.h"

namespace web
{

namespace
{

void getFrame(Console &console, const HttpRequest &req, HttpResponse &res)
{
	FrameRequest frame;
	if (!frameRequest(req, res, MAX_FILE_BYTES, frame))
		return;
	tc::RawCapture got; /* an NV12 frame's bytes too */
	auto held =
		fetchFrame(console, req, res, frame, frame.raw ? "raw frame" : "NV12 frame", got);
	if (!held)
		return;
	/* With wdrEnable other than 1 the daemon reads one frame into the first half. */
	res.header("X-Frames", std::to_string(got.frames));
	res.header("X-Wdr", std::to_string(got.wdr));
	res.header("X-Frame-Bytes", std::to_string(frame.frameBytes));
	sendBytes(res, std::move(got.bytes), held);
}

void getIq(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	uint64_t bytesWanted = 0, sensor = 0;
	std::string source = req.param("source");
	if (source != "file" && source != "tag")
		return sendError(req, res, 400, "source must be file or tag");
	if (!number(req, "bytes", 1, MAX_FILE_BYTES, std::nullopt, bytesWanted, error) ||
	    !number(req, "sensor", 0, UINT32_MAX, 0, sensor, error))
		return sendError(req, res, 400, error);
	auto held = takeDownload(console, req, res, bytesWanted);
	if (!held)
		return;
	std::vector<uint8_t> bytes;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &progress) {
		std::vector<uint8_t> top;
		if (!readTop(c, sensor, top))
			return false;
		auto reply = c.file(tc::SensorBin, uint32_t(bytesWanted), source == "tag" ? 1 : 0,
				    uint32_t(sensor), progress);
		if (reply)
			bytes = std::move(*reply);
		return bool(reply);
	};
	if (!console.link.run("sensor-setting file", job, error, req.gone))
		return sendBoardError(req, res, error);
	res.header("Content-Disposition", "attachment; filename=\"iq-sensor" +
						  std::to_string(sensor) + "-" + source + ".bin\"");
	sendBytes(res, std::move(bytes), held);
}

} /* namespace */

std::vector<Route> frameRoutes()
{
	return {
		{ "GET", "/api/frame", getFrame },
		{ "GET", "/api/iq", getIq },
	};
}

} /* namespace web */
