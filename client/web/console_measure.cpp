/* SPDX-License-Identifier: MIT */
/*
 * The measuring routes of console_measure.h. A Bench holds the frames and
 * the calibration results between requests, under one lock; the work on a
 * frame (statistics, a calibration) runs on the handler's thread on a
 * shared copy of the held frame, so a capture meanwhile does not disturb
 * it. Everything that asks the board goes through the BoardLink as one
 * job, and the statistics and calibrations are the client library's
 * (frame_stats.h, calibrate.h), the ones tuning-cli prints.
 */
#include "client/web/console_measure.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/board_profile.h"
#include "client/calibrate.h"
#include "client/cli_dng.h"
#include "client/cli_stats.h"
#include "client/frame_stats.h"
#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/http_server.h"
#include "isp/vpix_driver.h"

namespace web
{

namespace
{

using Json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

/* A frame held for measuring, and how to read it. */
struct HeldFrame {
	std::shared_ptr<const Bytes> bytes;
	unsigned width = 0, height = 0, bits = 8;
	std::string bayer;
	uint32_t sensor = 0;

	tc::StatsRequest geometry() const
	{
		tc::StatsRequest g;
		g.raw = !bayer.empty();
		g.width = width;
		g.height = height;
		g.bits = bits;
		g.bayer = bayer.empty() ? "RGGB" : bayer;
		return g;
	}
};

/* A calibration's result, and the sensor whose module it is for. */
struct Found {
	tc::Calibration calibration;
	uint32_t sensor = 0;
};

class Bench
{
public:
	std::optional<HeldFrame> frame(bool raw) const
	{
		std::lock_guard<std::mutex> guard(lock_);
		return held_[raw];
	}
	void hold(bool raw, HeldFrame frame)
	{
		std::lock_guard<std::mutex> guard(lock_);
		held_[raw] = std::move(frame);
	}
	std::optional<Found> found(const std::string &step) const
	{
		std::lock_guard<std::mutex> guard(lock_);
		auto it = found_.find(step);
		return it == found_.end() ? std::nullopt : std::optional<Found>(it->second);
	}
	void keep(const std::string &step, Found found)
	{
		std::lock_guard<std::mutex> guard(lock_);
		found_[step] = std::move(found);
	}

	std::atomic<unsigned> sending{ 0 }; /* captured frames on their way to clients */

private:
	mutable std::mutex lock_;
	std::optional<HeldFrame> held_[2]; /* [0] NV12, [1] raw */
	std::map<std::string, Found> found_;
};

std::string dump(const Json &j)
{
	return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void sendJson(HttpResponse &res, const Json &j, int status = 200)
{
	res.status = status;
	res.set(dump(j), "application/json");
}

void sendError(const HttpRequest &req, HttpResponse &res, int status, const std::string &error)
{
	std::printf("tuning-web: %s %s: %d %s\n", printable(req.method).c_str(),
		    printable(req.path).c_str(), status, printable(error).c_str());
	std::fflush(stdout);
	sendJson(res, Json{ { "error", error } }, status);
}

/* A decimal query parameter in [min, max], fallback when absent; false with error. */
bool number(const HttpRequest &req, const char *name, uint64_t min, uint64_t max,
	    std::optional<uint64_t> fallback, uint64_t &out, std::string &error)
{
	if (!req.has(name)) {
		if (fallback)
			out = *fallback;
		else
			error = std::string("missing parameter ") + name;
		return bool(fallback);
	}
	const std::string text = req.param(name);
	char *end = nullptr;
	errno = 0;
	unsigned long long v = std::strtoull(text.c_str(), &end, 10);
	if (text.empty() || text[0] == '-' || *end || errno || v < min || v > max) {
		error = std::string("parameter ") + name + " must be a number from " +
			std::to_string(min) + " to " + std::to_string(max) + ", not \"" +
			printable(text) + "\"";
		return false;
	}
	out = v;
	return true;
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

Json channelsJson(const std::vector<tc::ChannelStats> &channels)
{
	Json list = Json::array();
	for (const tc::ChannelStats &c : channels)
		list.push_back({ { "name", c.name },
				 { "fullScale", c.fullScale },
				 { "count", c.count },
				 { "mean", c.mean },
				 { "stddev", c.stddev },
				 { "min", c.min },
				 { "max", c.max },
				 { "zeroShare", c.zeroShare() },
				 { "fullShare", c.fullShare() },
				 { "histogram", c.histogram } });
	return list;
}

Json calibrationJson(const std::string &step, const Found &f)
{
	return { { "step", step },
		 { "module", f.calibration.module },
		 { "field", f.calibration.field },
		 { "values", f.calibration.values },
		 { "text", f.calibration.text },
		 { "sensor", f.sensor } };
}

/* wdrEnable of a sensor in a top-parameter block; 0 for a sensor without a record. */
uint32_t wdrEnable(const Bytes &top, uint32_t sensor)
{
	size_t at = size_t(sensor) * TOP_SENSOR_RECORD_SIZE + TOP_WDR_ENABLE_OFFSET;
	if (sensor >= TOP_SENSOR_COUNT || at + 4 > top.size())
		return 0;
	return uint32_t(top[at]) | uint32_t(top[at + 1]) << 8 | uint32_t(top[at + 2]) << 16 |
	       uint32_t(top[at + 3]) << 24;
}

/* The module's block as the profile sizes it; nullopt with error when it is not known. */
std::optional<uint32_t> moduleBytes(const tc::BoardProfile *profile, const std::string &module,
				    std::string &error)
{
	std::optional<uint32_t> size = profile ? profile->moduleSize(module) : std::nullopt;
	if (!size)
		error = "no board profile with the size of " + module +
			" (tuning-web --profile FILE)";
	return size;
}

class Routes
{
public:
	Routes(BoardLink &link, const tc::BoardProfile *profile) : link_(link), profile_(profile) {}

	void capture(const HttpRequest &req, HttpResponse &res);
	void stats(const HttpRequest &req, HttpResponse &res);
	void calibrate(const HttpRequest &req, HttpResponse &res);
	void apply(const HttpRequest &req, HttpResponse &res);

private:
	/* The board's blc level as the black of a calibration; false with status and error. */
	bool boardBlack(const HttpRequest &req, uint32_t sensor, double black[4], int &status,
			std::string &error);

	BoardLink &link_;
	const tc::BoardProfile *profile_;
	Bench bench_;
};

void Routes::capture(const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	bool raw = false;
	uint64_t width = 0, height = 0, bits = 8, sensor = 0;
	HeldFrame held;
	if (!kindParam(req, raw, error) ||
	    !number(req, "width", 2, 16384, std::nullopt, width, error) ||
	    !number(req, "height", 2, 16384, std::nullopt, height, error) ||
	    !number(req, "sensor", 0, TOP_SENSOR_COUNT - 1, 0, sensor, error) ||
	    (raw && !number(req, "bits", 8, 16, std::nullopt, bits, error)))
		return sendError(req, res, 400, error);
	unsigned order[4];
	if (raw && !tc::bayerChannels(held.bayer = req.param("bayer"), order))
		return sendError(req, res, 400, "bayer must be RGGB, BGGR, GRBG or GBRG");
	if (width % 2 || height % 2)
		return sendError(req, res, 400, "width and height must be even");
	const uint64_t frameBytes = raw ? tc::rawFrameBytes(unsigned(width), unsigned(height))
					: tc::nv12FrameBytes(unsigned(width), unsigned(height));
	if (frameBytes > MAX_MEASURE_FRAME_BYTES)
		return sendError(req, res, 400,
				 "a frame of " + std::to_string(frameBytes) +
					 " bytes is too large to measure (at most " +
					 std::to_string(MAX_MEASURE_FRAME_BYTES) + ")");
	/* The reply leaves with the frame: counted until its last copy goes. */
	if (++bench_.sending > MAX_MEASURE_SENDS) {
		--bench_.sending;
		return sendError(req, res, 503,
				 "busy: " + std::to_string(MAX_MEASURE_SENDS) +
					 " measured frames are still on their way to clients");
	}
	auto sent = std::shared_ptr<std::atomic<unsigned>>(&bench_.sending,
							   [](std::atomic<unsigned> *n) { --*n; });

	Bytes bytes;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &progress) {
		uint64_t total = frameBytes;
		if (raw) {
			/* The top block tells the daemon the sensor names and WDR flags. */
			auto top = c.get(0, VPIX_TOP_PAR_SIZE, 0, uint32_t(sensor));
			if (!top)
				return false;
			if (wdrEnable(*top, uint32_t(sensor)))
				total *= 2;
		}
		auto reply = c.file(raw ? tc::Raw : tc::Nv12, uint32_t(total), 0, uint32_t(sensor),
				    progress);
		if (reply)
			bytes = std::move(*reply);
		return bool(reply);
	};
	if (!link_.run(raw ? "raw frame to measure" : "NV12 frame to measure", job, error,
		       req.gone))
		return sendError(req, res, 503, error);
	bytes.resize(frameBytes); /* the first frame of a WDR pair */
	held.bytes = std::make_shared<const Bytes>(std::move(bytes));
	held.width = unsigned(width);
	held.height = unsigned(height);
	held.bits = unsigned(bits);
	held.sensor = uint32_t(sensor);
	bench_.hold(raw, held);
	res.type = "application/octet-stream";
	res.bytes = std::shared_ptr<const Bytes>(held.bytes.get(),
						 [frame = held.bytes, sent](const Bytes *) {});
}

void Routes::stats(const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	bool raw = false;
	uint64_t bins = 0;
	tc::Region region;
	if (!kindParam(req, raw, error) ||
	    !number(req, "bins", 0, MAX_MEASURE_BINS, 256, bins, error) ||
	    (req.has("roi") && !tc::parseRegion(req.param("roi"), region, error)))
		return sendError(req, res, 400, error);
	std::optional<HeldFrame> f = bench_.frame(raw);
	if (!f)
		return sendError(req, res, 409,
				 std::string("no ") + (raw ? "raw" : "NV12") +
					 " frame to measure yet: capture one");
	auto channels =
		raw ? tc::rawStats(*f->bytes, f->width, f->height, f->bits, f->bayer, region,
				   unsigned(bins), error)
		    : tc::nv12Stats(*f->bytes, f->width, f->height, region, unsigned(bins), error);
	if (channels.empty())
		return sendError(req, res, 400, error);
	if (!region.width)
		region = { 0, 0, f->width, f->height };
	sendJson(res, { { "kind", raw ? "raw" : "nv12" },
			{ "width", f->width },
			{ "height", f->height },
			{ "region", { region.x, region.y, region.width, region.height } },
			{ "channels", channelsJson(channels) } });
}

bool Routes::boardBlack(const HttpRequest &req, uint32_t sensor, double black[4], int &status,
			std::string &error)
{
	status = 409;
	auto size = moduleBytes(profile_, "blc", error);
	if (!size) {
		error += "; or give black=N";
		return false;
	}
	Bytes block;
	const tc::Module blc = *tc::findModule("blc");
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		auto reply = c.get(blc.getMode, *size, 0, sensor);
		if (reply)
			block = std::move(*reply);
		return bool(reply);
	};
	if (!link_.run("get blc", job, error, req.gone)) {
		status = 503;
		return false;
	}
	status = 400;
	return tc::blackOfBlock(profile_, block, black, error);
}

void Routes::calibrate(const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	const std::string step = req.param("step");
	if (step != "black" && step != "wb" && step != "lsc")
		return sendError(req, res, 400,
				 "step must be black (a dark frame), wb (grey patches) or lsc "
				 "(a flat field)");
	std::optional<HeldFrame> f = bench_.frame(true);
	if (!f)
		return sendError(req, res, 409, "no raw frame to calibrate from yet: capture one");
	const tc::StatsRequest geometry = f->geometry();
	Found found;
	found.sensor = f->sensor;
	tc::Calibration &c = found.calibration;
	if (step == "black") {
		c.module = "blc";
		c.field = "level";
		c.values.assign(4, 0);
		if (!tc::blackLevels(*f->bytes, geometry, c.values.data(), error))
			return sendError(req, res, 400, error);
		char line[120];
		std::snprintf(line, sizeof(line), "blc level (r gr gb b): %g %g %g %g\n",
			      c.values[0], c.values[1], c.values[2], c.values[3]);
		c.text = line;
	} else {
		std::vector<tc::Region> areas;
		auto param = [&req](const char *name) {
			return req.has(name) ? std::optional<std::string>(req.param(name))
					     : std::nullopt;
		};
		if (step == "wb" &&
		    !tc::greyAreas(param("chart"), param("roi"), f->width, f->height, areas, error))
			return sendError(req, res, 400, error);
		double black[4] = {};
		int status = 400;
		if (req.has("black")) {
			uint16_t given[4];
			if (!tc::parseBlack(param("black"), f->bits, given, error))
				return sendError(req, res, 400, error);
			std::copy(given, given + 4, black);
		} else if (!boardBlack(req, f->sensor, black, status, error)) {
			return sendError(req, res, status, error);
		}
		if (!(step == "wb"
			      ? tc::whiteBalance(profile_, *f->bytes, geometry, areas, black, c,
						 error)
			      : tc::lensShading(profile_, *f->bytes, geometry, black, c, error)))
			return sendError(req, res, profile_ ? 400 : 409, error);
	}
	bench_.keep(step, found);
	sendJson(res, calibrationJson(step, found));
}

void Routes::apply(const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	const std::string step = req.param("step");
	std::optional<Found> found = bench_.found(step);
	if (!found)
		return sendError(req, res, 409,
				 "no result of step \"" + printable(step) + "\" to apply yet");
	const tc::Calibration &c = found->calibration;
	const tc::Module m = *tc::findModule(c.module);
	auto size = moduleBytes(profile_, m.name, error);
	auto ref = profile_ ? profile_->resolve(c.module, c.field, error) : std::nullopt;
	if (!size || !ref)
		return sendError(req, res, 409, error);
	Bytes written, after;
	std::string refusal; /* the calibration does not fit the block read */
	int status = -1;
	BoardLink::Job job = [&](tc::Client &client, const tc::Progress &) {
		auto block = client.get(m.getMode, *size, 0, found->sensor);
		if (!block)
			return false;
		if (!tc::applyCalibration(profile_, c, *block, refusal))
			return true;
		block->back() = uint8_t(m.setMode); /* the trailer */
		written = *block;
		status = client.set(m.setMode, written, 0, found->sensor);
		if (status < 0)
			return false;
		auto back = client.get(m.getMode, *size, 0, found->sensor);
		if (back)
			after = std::move(*back);
		return bool(back);
	};
	if (!link_.run("apply " + step, job, error, req.gone))
		return sendError(req, res, 503, error);
	if (!refusal.empty())
		return sendError(req, res, 400, refusal);
	std::vector<double> wanted, readBack;
	if (!tc::decodeField(*ref, written, wanted, error) ||
	    !tc::decodeField(*ref, after, readBack, error))
		return sendError(req, res, 400, error);
	std::printf("tuning-web: applied %s %s (sensor %u): status %d\n", c.module.c_str(),
		    c.field.c_str(), unsigned(found->sensor), status);
	std::fflush(stdout);
	sendJson(res, { { "step", step },
			{ "module", c.module },
			{ "field", c.field },
			{ "status", status },
			{ "text", tc::statusText(status) },
			{ "written", wanted },
			{ "readBack", readBack },
			{ "matches", wanted == readBack } });
}

} /* namespace */

void installMeasure(HttpServer &server, BoardLink &link, const tc::BoardProfile *profile)
{
	auto routes = std::make_shared<Routes>(link, profile);
	using Method = void (Routes::*)(const HttpRequest &, HttpResponse &);
	const struct {
		const char *method, *path;
		Method handler;
	} table[] = {
		{ "POST", "/api/measure/capture", &Routes::capture },
		{ "GET", "/api/measure/stats", &Routes::stats },
		{ "POST", "/api/measure/calibrate", &Routes::calibrate },
		{ "POST", "/api/measure/apply", &Routes::apply },
	};
	for (const auto &r : table)
		server.route(
			r.method, r.path,
			[routes, handler = r.handler](const HttpRequest &req, HttpResponse &res) {
				((*routes).*handler)(req, res);
			});
}

} /* namespace web */
