/* SPDX-License-Identifier: MIT */
/*
 * The console's board routes: the protocol's requests one for one, for a
 * tool that works on the board through the console (tuning-cli's
 * ConsoleAccess) the way it would on a connection of its own. A block's get
 * and set by module with the request's optParam and sensor (the set sent as
 * it is: the tool checks its size and trailer, the daemon answers; the block
 * it replaces goes onto the undo stack as with POST /api/module), a file
 * request of a given length (raw, NV12, sensor-setting file), and a raw
 * capture as the client library makes it (the top block read, then one
 * frame or a WDR pair), refused when the sensor's WDR flag is not the one
 * the tool checked. Each is one job on the console's connection, bounded as
 * the daemon's replies are, and a file or frame takes its share of the
 * download budget.
 */
#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_routes.h"
#include "common/vpix_abi.h"

namespace web
{

namespace
{

/* The request's module (name=, with a mode for the direction), optParam and sensor. */
struct BlockRequest {
	tc::Module module;
	uint64_t optParam = 0, sensor = 0;
};

bool blockRequest(const HttpRequest &req, HttpResponse &res, bool set, BlockRequest &out)
{
	auto module = tc::findModule(req.param("name"));
	std::string error;
	if (!module || (set ? module->setMode : module->getMode) == tc::noMode) {
		sendError(req, res, 400,
			  "no module \"" + req.param("name") + "\" that can be " +
				  (set ? "written" : "read"));
		return false;
	}
	out.module = *module;
	if (number(req, "opt", 0, UINT32_MAX, 0, out.optParam, error) &&
	    number(req, "sensor", 0, UINT32_MAX, 0, out.sensor, error))
		return true;
	sendError(req, res, 400, error);
	return false;
}

void getBlock(Console &console, const HttpRequest &req, HttpResponse &res)
{
	BlockRequest b;
	uint64_t len = 0;
	std::string error;
	if (!blockRequest(req, res, false, b))
		return;
	if (!number(req, "len", 1, MAX_GET_BYTES, std::nullopt, len, error))
		return sendError(req, res, 400, error);
	std::vector<uint8_t> bytes;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		auto reply = c.get(b.module.getMode, uint32_t(len), uint32_t(b.optParam),
				   uint32_t(b.sensor));
		if (reply)
			bytes = std::move(*reply);
		return bool(reply);
	};
	if (!console.link.run("get " + b.module.name, job, error, req.gone))
		return sendBoardError(req, res, error);
	if (b.optParam == 0 && console.moduleSize(b.module.name) == bytes.size())
		console.memory.remember({ b.module.name, uint32_t(b.sensor) }, bytes);
	sendBytes(res, std::move(bytes));
}

void setBlock(Console &console, const HttpRequest &req, HttpResponse &res)
{
	BlockRequest b;
	if (!blockRequest(req, res, true, b))
		return;
	if (req.body.empty() || req.body.size() > MAX_SET_BYTES)
		return sendError(req, res, 400,
				 "a payload of 1 to " + std::to_string(MAX_SET_BYTES) +
					 " bytes is needed, not " +
					 std::to_string(req.body.size()));
	const std::vector<uint8_t> payload(req.body.begin(), req.body.end());
	int status = -1;
	std::string error;
	/*
	 * The console's record of the board (and its undo) knows blocks of
	 * optParam 0 alone; a set the daemon will take has the block it
	 * replaces read first, for the undo, as POST /api/module does.
	 */
	const bool known = b.optParam == 0;
	const bool undoable = known && b.module.getMode != tc::noMode &&
			      payload.back() == uint8_t(b.module.setMode);
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		std::optional<std::vector<uint8_t>> before;
		if (undoable && !(before = c.get(b.module.getMode, uint32_t(payload.size()), 0,
						 uint32_t(b.sensor))))
			return false;
		status = known ? setModuleBlock(console, c, pageOf(req), b.module.name,
						b.module.setMode, uint32_t(b.sensor), payload,
						before ? &*before : nullptr)
			       : c.set(b.module.setMode, payload, uint32_t(b.optParam),
				       uint32_t(b.sensor));
		return status >= 0;
	};
	if (!console.link.run("set " + b.module.name, job, error, req.gone))
		return sendBoardError(req, res, error);
	sendJson(res, Json{ { "status", status }, { "text", tc::statusText(status) } });
}

/* kind=raw|nv12|iq: the file request's dataMode. */
bool fileKind(const std::string &kind, uint32_t &mode)
{
	static const struct {
		const char *name;
		uint32_t mode;
	} kinds[] = { { "raw", tc::Raw }, { "nv12", tc::Nv12 }, { "iq", tc::SensorBin } };
	for (const auto &k : kinds)
		if (kind == k.name) {
			mode = k.mode;
			return true;
		}
	return false;
}

void getFile(Console &console, const HttpRequest &req, HttpResponse &res)
{
	uint32_t mode = 0;
	uint64_t len = 0, optParam = 0, sensor = 0;
	std::string error;
	if (!fileKind(req.param("kind"), mode))
		return sendError(req, res, 400, "kind must be raw, nv12 or iq");
	if (!number(req, "len", 1, MAX_FILE_BYTES, std::nullopt, len, error) ||
	    !number(req, "opt", 0, UINT32_MAX, 0, optParam, error) ||
	    !number(req, "sensor", 0, UINT32_MAX, 0, sensor, error))
		return sendError(req, res, 400, error);
	auto held = takeDownload(console, req, res, len);
	if (!held)
		return;
	std::vector<uint8_t> bytes;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &progress) {
		auto reply =
			c.file(mode, uint32_t(len), uint32_t(optParam), uint32_t(sensor), progress);
		if (reply)
			bytes = std::move(*reply);
		return bool(reply);
	};
	if (!console.link.run("file " + req.param("kind"), job, error, req.gone))
		return sendBoardError(req, res, error);
	sendBytes(res, std::move(bytes), held);
}

/*
 * bytes= of one frame, opt=, sensor=, top= (the top block's size) and wdr=
 * (the flag the tool checked its request against): the capture, or 409 when
 * the board's flag is another by now.
 */
void getCapture(Console &console, const HttpRequest &req, HttpResponse &res)
{
	uint64_t frameBytes = 0, optParam = 0, sensor = 0, top = 0, wdr = 0;
	std::string error;
	if (!number(req, "bytes", 1, MAX_FILE_BYTES, std::nullopt, frameBytes, error) ||
	    !number(req, "opt", 0, UINT32_MAX, 0, optParam, error) ||
	    !number(req, "sensor", 0, UINT32_MAX, 0, sensor, error) ||
	    !number(req, "top", 1, MAX_GET_BYTES, TOP_BLOCK_SIZE, top, error) ||
	    !number(req, "wdr", 0, UINT32_MAX, std::nullopt, wdr, error))
		return sendError(req, res, 400, error);
	const uint64_t most = wdr ? 2 * frameBytes : frameBytes;
	if (most > MAX_FILE_BYTES)
		return sendError(req, res, 400,
				 "a reply of " + std::to_string(most) +
					 " bytes is too large (at most " +
					 std::to_string(MAX_FILE_BYTES) + ")");
	auto held = takeDownload(console, req, res, most);
	if (!held)
		return;
	tc::RawCapture got;
	std::string refusal;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &progress) {
		tc::RawRequest r;
		r.frameBytes = frameBytes;
		r.optParam = uint32_t(optParam);
		r.sensorId = uint32_t(sensor);
		r.topBytes = uint32_t(top);
		r.maxBytes = MAX_FILE_BYTES;
		r.progress = progress;
		r.check = [wdr, sensor](uint32_t flag) -> std::string {
			if (flag == wdr)
				return "";
			return "the board's WDR flag of sensor " + std::to_string(sensor) +
			       " changed from " + std::to_string(wdr) + " to " +
			       std::to_string(flag) + " before the capture: try again";
		};
		return c.captureRaw(r, got, refusal) != tc::CaptureResult::Failed;
	};
	if (!console.link.run("raw capture", job, error, req.gone))
		return sendBoardError(req, res, error);
	if (!refusal.empty())
		return sendError(req, res, 409, refusal);
	res.header("X-Wdr", std::to_string(got.wdr));
	res.header("X-Frames", std::to_string(got.frames));
	sendBytes(res, std::move(got.bytes), held);
}

} /* namespace */

std::vector<Route> boardRoutes()
{
	return {
		{ "GET", "/api/board/block", getBlock },
		{ "POST", "/api/board/block", setBlock },
		{ "GET", "/api/board/file", getFile },
		{ "GET", "/api/board/capture", getCapture },
	};
}

} /* namespace web */
