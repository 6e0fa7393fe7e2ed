/* SPDX-License-Identifier: MIT */
/*
 * The helpers of console_routes.h that every route file uses: answers in
 * JSON or bytes, errors with their log line, query numbers, the download
 * budget, a frame request's parameters and its share of the budget, the
 * capture and the top-block read that a capture or a file download needs
 * first.
 */
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "client/board_profile.h"
#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_routes.h"
#include "common/vpix_abi.h"

namespace web
{

std::shared_ptr<const void> DownloadBudget::take(const std::shared_ptr<DownloadBudget> &budget,
						 uint64_t n)
{
	std::lock_guard<std::mutex> guard(budget->lock_);
	if (n > budget->left_)
		return nullptr;
	budget->left_ -= n;
	return std::shared_ptr<const void>(budget.get(), [budget, n](const void *) {
		std::lock_guard<std::mutex> back(budget->lock_);
		budget->left_ += n;
	});
}

std::string jsonText(const Json &j)
{
	return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void sendJson(HttpResponse &res, const Json &body, int status)
{
	res.status = status;
	res.set(jsonText(body), "application/json");
}

void sendError(const HttpRequest &req, HttpResponse &res, int status, const std::string &error)
{
	sendFailure(req, res, status, Json::object(), error);
}

void sendFailure(const HttpRequest &req, HttpResponse &res, int status, Json answer,
		 const std::string &error)
{
	std::printf("tuning-web: %s %s: %d %s\n", printable(req.method).c_str(),
		    printable(req.path).c_str(), status, printable(error).c_str());
	std::fflush(stdout);
	answer["error"] = error;
	sendJson(res, answer, status);
}

void sendBoardError(const HttpRequest &req, HttpResponse &res, const std::string &error)
{
	sendError(req, res, 503, error);
}

void sendBytes(HttpResponse &res, std::vector<uint8_t> &&bytes, std::shared_ptr<const void> share)
{
	res.type = "application/octet-stream";
	res.bytes = std::shared_ptr<const std::vector<uint8_t>>(
		new std::vector<uint8_t>(std::move(bytes)),
		[share](const std::vector<uint8_t> *held) { delete held; });
}

std::shared_ptr<const void> takeDownload(Console &console, const HttpRequest &req,
					 HttpResponse &res, uint64_t bytes)
{
	auto taken = DownloadBudget::take(console.budget, bytes);
	if (!taken)
		sendError(req, res, 503,
			  "busy: other frames or files are still on their way to their "
			  "clients (at most " +
				  std::to_string(MAX_DOWNLOAD_BYTES >> 20) +
				  " MiB at once); try again once they are taken");
	return taken;
}

bool number(const HttpRequest &req, const char *name, uint64_t min, uint64_t max,
	    std::optional<uint64_t> fallback, uint64_t &out, std::string &error)
{
	if (!req.has(name)) {
		if (!fallback) {
			error = std::string("missing parameter ") + name;
			return false;
		}
		out = *fallback;
		return true;
	}
	std::string text = req.param(name);
	char *end = nullptr;
	errno = 0;
	unsigned long long v = std::strtoull(text.c_str(), &end, 10);
	if (text.empty() || text[0] == '-' || *end || errno || v < min || v > max) {
		error = std::string("parameter ") + name + " must be a number from " +
			std::to_string(min) + " to " + std::to_string(max) + ", not \"" + text +
			"\"";
		return false;
	}
	out = v;
	return true;
}

std::optional<uint32_t> Console::moduleSize(const std::string &module) const
{
	auto it = config.moduleSizes.find(module);
	if (it == config.moduleSizes.end())
		return std::nullopt;
	return it->second;
}

int setModuleBlock(Console &console, tc::Client &c, const std::string &page,
		   const std::string &module, uint32_t setMode, uint32_t sensor,
		   const std::vector<uint8_t> &payload, const std::vector<uint8_t> *before)
{
	int status = c.set(setMode, payload, 0, sensor);
	if (status == tc::Accepted) {
		if (before)
			console.memory.push(page, { module, sensor }, { *before, payload });
		console.memory.remember({ module, sensor }, payload);
	}
	std::printf("tuning-web: set %s (%zu bytes, sensor %u): status %d\n", module.c_str(),
		    payload.size(), sensor, status);
	std::fflush(stdout);
	return status;
}

std::vector<uint8_t> withTrailer(std::vector<uint8_t> payload, uint32_t setMode)
{
	if (!payload.empty())
		payload.back() = uint8_t(setMode);
	return payload;
}

std::string zeroBlockText(const std::string &module, size_t size)
{
	return module + ": all " + std::to_string(size) +
	       " bytes are zero: the driver gave no parameters (see the daemon's log)";
}

/* kind=raw|nv12; false with error. */
bool kindParam(const HttpRequest &req, bool &raw, std::string &error)
{
	const std::string kind = req.param("kind");
	raw = kind == "raw";
	if (raw || kind == "nv12")
		return true;
	error = "kind must be raw or nv12";
	return false;
}

namespace
{

/* frameRequest's checks; false with error. */
bool checkFrameRequest(const HttpRequest &req, uint64_t maxBytes, FrameRequest &out,
		       std::string &error)
{
	if (!kindParam(req, out.raw, error) ||
	    !number(req, "width", 2, 16384, std::nullopt, out.width, error) ||
	    !number(req, "height", 2, 16384, std::nullopt, out.height, error) ||
	    !number(req, "sensor", 0, TOP_SENSOR_COUNT - 1, 0, out.sensor, error))
		return false;
	if (out.width % 2 || out.height % 2) {
		error = "width and height must be even";
		return false;
	}
	const unsigned w = unsigned(out.width), h = unsigned(out.height);
	out.frameBytes = out.raw ? tc::rawFrameBytes(w, h) : tc::nv12FrameBytes(w, h);
	if (out.frameBytes <= maxBytes)
		return true;
	error = "a frame of " + std::to_string(out.frameBytes) +
		" bytes is too large here (at most " + std::to_string(maxBytes) + ")";
	return false;
}

} /* namespace */

bool frameRequest(const HttpRequest &req, HttpResponse &res, uint64_t maxBytes, FrameRequest &out)
{
	std::string error;
	if (checkFrameRequest(req, maxBytes, out, error))
		return true;
	sendError(req, res, 400, error);
	return false;
}

std::shared_ptr<const void> fetchFrame(Console &console, const HttpRequest &req, HttpResponse &res,
				       const FrameRequest &frame, const std::string &what,
				       tc::RawCapture &got)
{
	const uint64_t fb = frame.frameBytes;
	auto share = takeDownload(console, req, res,
				  frame.raw && 2 * fb <= MAX_FILE_BYTES ? 2 * fb : fb);
	if (!share)
		return nullptr;
	std::string error, refusal; /* the link's failure; the job's own answer */
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &progress) {
		if (frame.raw) {
			tc::RawRequest r;
			r.frameBytes = fb;
			r.sensorId = uint32_t(frame.sensor);
			r.maxBytes = MAX_FILE_BYTES;
			r.progress = progress;
			return c.captureRaw(r, got, refusal) != tc::CaptureResult::Failed;
		}
		auto reply = c.file(tc::Nv12, uint32_t(fb), 0, uint32_t(frame.sensor), progress);
		if (reply)
			got.bytes = std::move(*reply);
		return bool(reply);
	};
	if (!console.link.run(what, job, error, req.gone)) {
		sendBoardError(req, res, error);
		return nullptr;
	}
	if (!refusal.empty()) {
		sendError(req, res, 400, refusal);
		return nullptr;
	}
	return share;
}

bool readTop(tc::Client &c, uint64_t sensor, std::vector<uint8_t> &top)
{
	auto reply = c.get(0, TOP_BLOCK_SIZE, 0, uint32_t(sensor));
	if (!reply)
		return false;
	top = std::move(*reply);
	return true;
}

std::string pageOf(const HttpRequest &req)
{
	const std::string id = req.header("x-tuning-page");
	if (id.empty() || id.size() > 64)
		return "";
	for (char ch : id)
		if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-')
			return "";
	return id;
}

} /* namespace web */
