/* SPDX-License-Identifier: MIT */
/*
 * The routes of console_server.h. Each handler checks its parameters, then
 * hands one job to the BoardLink and turns its outcome into a response. The
 * JSON is written by hand: a few flat objects.
 */
#include "client/web/console_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/http_server.h"
#include "client/web/request_guard.h"
#include "client/web/web_assets.h"
#include "isp/vpix_driver.h"

namespace web
{

namespace
{

std::string jsonString(const std::string &s)
{
	std::string out = "\"";
	for (unsigned char c : s) {
		if (c == '"' || c == '\\') {
			out += '\\';
			out += char(c);
		} else if (c < 0x20 || c == 0x7f) {
			char esc[8];
			std::snprintf(esc, sizeof(esc), "\\u%04x", c);
			out += esc;
		} else {
			out += char(c);
		}
	}
	return out + "\"";
}


void sendJson(HttpResponse &res, const std::string &body, int status = 200)
{
	res.status = status;
	res.set(body, "application/json");
}

void sendError(const HttpRequest &req, HttpResponse &res, int status, const std::string &error)
{
	std::printf("tuning-web: %s %s: %d %s\n", printable(req.method).c_str(),
		    printable(req.path).c_str(), status, printable(error).c_str());
	std::fflush(stdout);
	sendJson(res, "{\"error\":" + jsonString(error) + "}", status);
}

/* The failure of a job: 503 when the board is away or busy, the job's own error otherwise. */
void sendBoardError(const HttpRequest &req, HttpResponse &res, const std::string &error)
{
	sendError(req, res, 503, error);
}

/* A decimal query parameter in [min, max]; fallback when it is absent. */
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

/*
 * The bytes of large replies (frames, sensor-setting files) that may be held
 * at once, from before the board is asked for them until their client has
 * taken them or has been cut: a request beyond it is refused at once.
 */
class DownloadBudget
{
public:
	explicit DownloadBudget(uint64_t bytes) : left_(bytes) {}

	/* A share of n bytes, given back when its last copy goes; null when n is not left. */
	static std::shared_ptr<const void> take(const std::shared_ptr<DownloadBudget> &budget,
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

private:
	std::mutex lock_;
	uint64_t left_;
};

/* Sends the bytes from where they are (a frame is not copied once more), then lets share go. */
void sendBytes(HttpResponse &res, std::vector<uint8_t> &&bytes,
	       std::shared_ptr<const void> share = nullptr)
{
	res.type = "application/octet-stream";
	res.bytes = std::shared_ptr<const std::vector<uint8_t>>(
		new std::vector<uint8_t>(std::move(bytes)),
		[share](const std::vector<uint8_t> *held) { delete held; });
}

/* wdrEnable of a sensor in a top-parameter block; 0 for a sensor without a record. */
uint32_t wdrEnable(const std::vector<uint8_t> &top, uint64_t sensor)
{
	size_t at = size_t(sensor) * TOP_SENSOR_RECORD_SIZE + TOP_WDR_ENABLE_OFFSET;
	if (sensor >= TOP_SENSOR_COUNT || at + 4 > top.size())
		return 0;
	return uint32_t(top[at]) | uint32_t(top[at + 1]) << 8 | uint32_t(top[at + 2]) << 16 |
	       uint32_t(top[at + 3]) << 24;
}

/* Reads the top block, which also tells the daemon the sensor names and WDR flags. */
bool readTop(tc::Client &c, uint64_t sensor, std::vector<uint8_t> &top)
{
	auto reply = c.get(0, VPIX_TOP_PAR_SIZE, 0, uint32_t(sensor));
	if (!reply)
		return false;
	top = std::move(*reply);
	return true;
}

std::string stateJson(const LinkState &s, const std::vector<Event> &events)
{
	std::string j =
		"{\"connected\":" + std::string(s.connected ? "true" : "false") +
		",\"host\":" + jsonString(s.host) + ",\"error\":" + jsonString(s.error) +
		",\"version\":" + (s.version ? std::to_string(*s.version) : std::string("null")) +
		",\"operation\":" + jsonString(s.operation) +
		",\"done\":" + std::to_string(s.done) + ",\"total\":" + std::to_string(s.total) +
		",\"generation\":" + std::to_string(s.generation) +
		",\"nextEvent\":" + std::to_string(s.nextEvent) + ",\"events\":[";
	for (size_t i = 0; i < events.size(); i++) {
		const Event &e = events[i];
		j += (i ? "," : "") + std::string("{\"seq\":") + std::to_string(e.seq) +
		     ",\"time\":" + std::to_string(e.timeMs) + ",\"kind\":" + jsonString(e.kind) +
		     ",\"text\":" + jsonString(e.text) + "}";
	}
	return j + "]}";
}

std::string configJson(const ConsoleConfig &config)
{
	std::string j = "{\"board\":" + jsonString(config.boardName) +
			",\"profile\":" + jsonString(config.profilePath) + ",\"modules\":[";
	bool first = true;
	for (const tc::Module &m : tc::modules()) {
		auto size = config.moduleSizes.find(m.name);
		auto mode = [](uint32_t v) {
			return v == tc::noMode ? std::string("null") : std::to_string(v);
		};
		j += (first ? "" : ",") + std::string("{\"name\":") + jsonString(m.name) +
		     ",\"get\":" + mode(m.getMode) + ",\"set\":" + mode(m.setMode) + ",\"size\":" +
		     (size != config.moduleSizes.end() ? std::to_string(size->second) : "null") +
		     "}";
		first = false;
	}
	auto frame = [](const FrameSetup &f) {
		return "{\"width\":" + std::to_string(f.width) +
		       ",\"height\":" + std::to_string(f.height) +
		       ",\"bits\":" + std::to_string(f.bits) + ",\"bayer\":" + jsonString(f.bayer) +
		       "}";
	};
	return j + "],\"raw\":" + frame(config.raw) + ",\"nv12\":" + frame(config.nv12) +
	       ",\"iqBytes\":" + std::to_string(config.iqBytes) +
	       ",\"iqTagBytes\":" + std::to_string(config.iqTagBytes) +
	       ",\"limits\":{\"get\":" + std::to_string(MAX_GET_BYTES) +
	       ",\"set\":" + std::to_string(MAX_SET_BYTES) +
	       ",\"file\":" + std::to_string(MAX_FILE_BYTES) + "}}";
}

void commonHeaders(HttpServer &server)
{
	server.commonHeader("Cache-Control", "no-store");
	server.commonHeader("X-Content-Type-Options", "nosniff");
	server.commonHeader("X-Frame-Options", "DENY");
	server.commonHeader("Referrer-Policy", "no-referrer");
	server.commonHeader("Cross-Origin-Resource-Policy", "same-origin");
	server.commonHeader(
		"Content-Security-Policy",
		"default-src 'none'; script-src 'self'; style-src 'self'; "
		"img-src 'self' blob: data:; connect-src 'self'; frame-ancestors 'none'; "
		"base-uri 'none'; form-action 'none'");
}

} /* namespace */

void installConsole(HttpServer &server, BoardLink &link, const RequestGuard &guard,
		    const ConsoleConfig &config)
{
	using Request = HttpRequest;
	using Response = HttpResponse;

	commonHeaders(server);
	server.gate([&guard](const Request &req, Response &res) {
		RequestFacts facts{ req.header("host"),		  req.header("origin"),
				    req.header("sec-fetch-site"), req.header("x-tuning-token"),
				    req.param("token"),		  req.path };
		std::string why = guard.refuse(facts);
		if (why.empty())
			return false;
		std::printf("tuning-web: refused %s %s from %s: %s\n",
			    printable(req.method).c_str(), printable(req.path).c_str(),
			    req.remote.c_str(), printable(why).c_str());
		std::fflush(stdout);
		res.status = 403;
		res.set("403 forbidden: " + why + "\n", "text/plain");
		return true;
	});

	auto budget = std::make_shared<DownloadBudget>(MAX_DOWNLOAD_BYTES);
	auto share = [budget](const Request &req, Response &res, uint64_t bytes) {
		auto taken = DownloadBudget::take(budget, bytes);
		if (!taken)
			sendError(req, res, 503,
				  "busy: other frames or files are still on their way to their "
				  "clients (at most " +
					  std::to_string(MAX_DOWNLOAD_BYTES >> 20) +
					  " MiB at once); try again once they are taken");
		return taken;
	};
	auto polls = std::make_shared<std::atomic<unsigned>>(0);

	/* The page, with the token written into the URLs of its two files. */
	for (size_t i = 0; i < webAssetCount; i++) {
		const WebAsset &a = webAssets[i];
		std::string content(reinterpret_cast<const char *>(a.data), a.size);
		if (std::string(a.path) == "/index.html") {
			for (size_t at; (at = content.find("@TOKEN@")) != std::string::npos;)
				content.replace(at, 7, guard.token());
			server.route("GET", "/",
				     [content, type = a.type](const Request &, Response &res) {
					     res.set(content, type);
				     });
		}
		server.route("GET", a.path,
			     [content, type = a.type](const Request &, Response &res) {
				     res.set(content, type);
			     });
	}

	server.route("GET", "/api/config", [&config](const Request &, Response &res) {
		sendJson(res, configJson(config));
	});

	server.route("GET", "/api/state", [&link, polls](const Request &req, Response &res) {
		uint64_t since = 0, gen = 0, wait = 0;
		std::string error;
		if (!number(req, "since", 0, UINT64_MAX, 0, since, error) ||
		    !number(req, "gen", 0, UINT64_MAX, UINT64_MAX, gen, error) ||
		    !number(req, "wait", 0, 25000, 0, wait, error))
			return sendError(req, res, 400, error);
		/* Past the bound of waiting polls, a poll is answered at once. */
		if (req.has("gen") && ++*polls <= MAX_WAITING_POLLS)
			link.waitChange(gen, std::chrono::milliseconds(wait), req.gone);
		if (req.has("gen"))
			--*polls;
		LinkState s = link.state();
		sendJson(res, stateJson(s, link.eventsSince(since)));
	});

	server.route("GET", "/api/version", [&link](const Request &req, Response &res) {
		std::optional<uint32_t> number;
		std::string error;
		BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
			auto reply = c.version(8);
			if (reply)
				number = tc::versionNumber(*reply);
			return bool(reply);
		};
		if (!link.run("version", job, error, req.gone))
			return sendBoardError(req, res, error);
		sendJson(res, "{\"version\":" + std::to_string(number.value_or(0)) + "}");
	});

	server.route("GET", "/api/module", [&link](const Request &req, Response &res) {
		std::string error;
		uint64_t len = 0, sensor = 0;
		auto module = tc::findModule(req.param("name"));
		if (!module || module->getMode == tc::noMode)
			return sendError(req, res, 400,
					 "no module \"" + req.param("name") +
						 "\" that can be read");
		if (!number(req, "len", 1, MAX_GET_BYTES, std::nullopt, len, error) ||
		    !number(req, "sensor", 0, UINT32_MAX, 0, sensor, error))
			return sendError(req, res, 400, error);
		std::vector<uint8_t> bytes;
		BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
			auto reply = c.get(module->getMode, uint32_t(len), 0, uint32_t(sensor));
			if (reply)
				bytes = std::move(*reply);
			return bool(reply);
		};
		if (!link.run("get " + module->name, job, error, req.gone))
			return sendBoardError(req, res, error);
		sendBytes(res, std::move(bytes));
	});

	server.route("POST", "/api/module", [&link](const Request &req, Response &res) {
		std::string error;
		uint64_t sensor = 0;
		auto module = tc::findModule(req.param("name"));
		if (!module || module->setMode == tc::noMode)
			return sendError(req, res, 400,
					 "no module \"" + req.param("name") +
						 "\" that can be written");
		if (!number(req, "sensor", 0, UINT32_MAX, 0, sensor, error))
			return sendError(req, res, 400, error);
		if (req.body.empty() || req.body.size() > MAX_SET_BYTES)
			return sendError(req, res, 400,
					 "a payload of 1 to " + std::to_string(MAX_SET_BYTES) +
						 " bytes is needed, not " +
						 std::to_string(req.body.size()));
		std::vector<uint8_t> payload(req.body.begin(), req.body.end());
		int status = -1;
		BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
			status = c.set(module->setMode, payload, 0, uint32_t(sensor));
			return status >= 0;
		};
		if (!link.run("set " + module->name, job, error, req.gone))
			return sendBoardError(req, res, error);
		std::printf("tuning-web: set %s (%zu bytes, sensor %llu): status %d\n",
			    module->name.c_str(), payload.size(), (unsigned long long)sensor,
			    status);
		std::fflush(stdout);
		sendJson(res, "{\"status\":" + std::to_string(status) +
				      ",\"text\":" + jsonString(tc::statusText(status)) + "}");
	});

	server.route("GET", "/api/frame", [&link, share](const Request &req, Response &res) {
		std::string error;
		uint64_t width = 0, height = 0, sensor = 0;
		std::string kind = req.param("kind");
		if (kind != "raw" && kind != "nv12")
			return sendError(req, res, 400, "kind must be raw or nv12");
		if (!number(req, "width", 2, 16384, std::nullopt, width, error) ||
		    !number(req, "height", 2, 16384, std::nullopt, height, error) ||
		    !number(req, "sensor", 0, UINT32_MAX, 0, sensor, error))
			return sendError(req, res, 400, error);
		if (width % 2 || height % 2)
			return sendError(req, res, 400, "width and height must be even");
		bool raw = kind == "raw";
		uint64_t frameBytes = raw ? width * height * 2 : width * height * 3 / 2;
		auto tooLarge = [](uint64_t total) {
			return "a reply of " + std::to_string(total) +
			       " bytes is too large (at most " + std::to_string(MAX_FILE_BYTES) +
			       ")";
		};
		/* Only a raw frame's WDR flag, from the top block, may double it later. */
		if (frameBytes > MAX_FILE_BYTES)
			return sendError(req, res, 400, tooLarge(frameBytes));
		/* What the reply may come to: two frames when the WDR flag says so. */
		auto held = share(req, res,
				  raw && 2 * frameBytes <= MAX_FILE_BYTES ? 2 * frameBytes
									  : frameBytes);
		if (!held)
			return;
		std::vector<uint8_t> bytes;
		uint32_t wdr = 0;
		std::string refusal; /* the job's own answer, apart from the link's error */
		BoardLink::Job job = [&](tc::Client &c, const tc::Progress &progress) {
			uint64_t total = frameBytes;
			if (raw) {
				std::vector<uint8_t> top;
				if (!readTop(c, sensor, top))
					return false;
				wdr = wdrEnable(top, sensor);
				total = wdr ? 2 * frameBytes : frameBytes;
			}
			if (total > MAX_FILE_BYTES) {
				refusal = tooLarge(total);
				return true;
			}
			auto reply = c.file(raw ? tc::Raw : tc::Nv12, uint32_t(total), 0,
					    uint32_t(sensor), progress);
			if (reply)
				bytes = std::move(*reply);
			return bool(reply);
		};
		if (!link.run(raw ? "raw frame" : "NV12 frame", job, error, req.gone))
			return sendBoardError(req, res, error);
		if (!refusal.empty())
			return sendError(req, res, 400, refusal);
		/* With wdrEnable other than 1 the daemon reads one frame into the first half. */
		res.header("X-Frames", wdr == 1 ? "2" : "1");
		res.header("X-Wdr", std::to_string(wdr));
		res.header("X-Frame-Bytes", std::to_string(frameBytes));
		sendBytes(res, std::move(bytes), held);
	});

	server.route("GET", "/api/iq", [&link, share](const Request &req, Response &res) {
		std::string error;
		uint64_t bytesWanted = 0, sensor = 0;
		std::string source = req.param("source");
		if (source != "file" && source != "tag")
			return sendError(req, res, 400, "source must be file or tag");
		if (!number(req, "bytes", 1, MAX_FILE_BYTES, std::nullopt, bytesWanted, error) ||
		    !number(req, "sensor", 0, UINT32_MAX, 0, sensor, error))
			return sendError(req, res, 400, error);
		auto held = share(req, res, bytesWanted);
		if (!held)
			return;
		std::vector<uint8_t> bytes;
		BoardLink::Job job = [&](tc::Client &c, const tc::Progress &progress) {
			std::vector<uint8_t> top;
			if (!readTop(c, sensor, top))
				return false;
			auto reply = c.file(tc::SensorBin, uint32_t(bytesWanted),
					    source == "tag" ? 1 : 0, uint32_t(sensor), progress);
			if (reply)
				bytes = std::move(*reply);
			return bool(reply);
		};
		if (!link.run("sensor-setting file", job, error, req.gone))
			return sendBoardError(req, res, error);
		res.header("Content-Disposition", "attachment; filename=\"iq-sensor" +
							  std::to_string(sensor) + "-" + source +
							  ".bin\"");
		sendBytes(res, std::move(bytes), held);
	});
}

} /* namespace web */
