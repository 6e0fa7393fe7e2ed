/* SPDX-License-Identifier: MIT */
/*
 * What the route files of tuning-web share (console_*.cpp): the Console a
 * handler works on (the board link, the configuration, the download budget,
 * the count of waiting polls), the Route table entry, and the helpers that
 * answer a request (JSON from nlohmann::json, errors with a log line, bytes
 * sent from where they are) or read its query parameters.
 *
 * A group of routes is a function returning its table, e.g.
 *
 *	std::vector<Route> frameRoutes();
 *
 * and installConsole() installs every group of its list. Each handler is a
 * plain function (Console &, const HttpRequest &, HttpResponse &): it checks
 * its parameters, hands one job to the BoardLink and turns the outcome into a
 * response.
 */
#ifndef CLIENT_WEB_CONSOLE_ROUTES_H
#define CLIENT_WEB_CONSOLE_ROUTES_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/web/console_memory.h"
#include "client/web/console_server.h"
#include "client/web/http_server.h"

namespace tc
{
class Client;
struct RawCapture;
} // namespace tc

namespace web
{

class BoardLink;
class RequestGuard;

/* Keys in the order they are set, as a reader of the answers expects them. */
using Json = nlohmann::ordered_json;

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
						uint64_t n);

private:
	std::mutex lock_;
	uint64_t left_;
};

/* The frames and calibration results held for measuring (console_measure.cpp). */
struct MeasureBench;
std::shared_ptr<MeasureBench> makeMeasureBench();

/* What every handler works on; lives as long as the server's routes. */
struct Console {
	Console(BoardLink &l, const RequestGuard &g, const ConsoleConfig &c)
	    : link(l), guard(g), config(c),
	      budget(std::make_shared<DownloadBudget>(MAX_DOWNLOAD_BYTES))
	{
	}

	BoardLink &link;
	const RequestGuard &guard;
	const ConsoleConfig &config;
	std::shared_ptr<DownloadBudget> budget;
	std::atomic<unsigned> polls{ 0 }; /* state requests waiting for a change */
	ModuleMemory memory;

	const tc::BoardProfile *profile() const
	{
		return config.profile ? &*config.profile : nullptr;
	}
	/* The module's bytes on this board; nullopt when no profile says. */
	std::optional<uint32_t> moduleSize(const std::string &module) const;
	std::shared_ptr<MeasureBench> bench = makeMeasureBench();
};

using RouteHandler = void (*)(Console &, const HttpRequest &, HttpResponse &);

struct Route {
	const char *method;
	const char *path;
	RouteHandler handler;
	size_t maxBody = 0; /* the bytes its body may have; 0: the server's bound */
};

/*
 * The groups of routes (console_state.cpp, console_modules.cpp,
 * console_params.cpp, console_frames.cpp, console_measure.cpp,
 * console_tuning.cpp, console_board.cpp).
 */
std::vector<Route> stateRoutes();
std::vector<Route> moduleRoutes();
std::vector<Route> paramRoutes();
std::vector<Route> frameRoutes();
std::vector<Route> measureRoutes();
std::vector<Route> tuningRoutes();
std::vector<Route> boardRoutes();

/*
 * Within a job: sets payload as module for sensor. When the set is accepted,
 * before (the block it replaces, if it was read) and payload go onto the
 * undo stack of page (pageOf() of the request) for the module, and payload
 * is remembered as the board's. The daemon's status, or -1 when the client
 * failed.
 */
int setModuleBlock(Console &console, tc::Client &c, const std::string &page,
		   const std::string &module, uint32_t setMode, uint32_t sensor,
		   const std::vector<uint8_t> &payload, const std::vector<uint8_t> *before);

/*
 * Within the link's first job on a new connection: reads every block the
 * console knows again; note names the modules that differ (by field where
 * the profile names them). false when the client failed.
 */
bool checkReturnedBoard(Console &console, tc::Client &c, std::string &note);

/* The payload of a set with its trailer byte, the set dataMode, in place. */
std::vector<uint8_t> withTrailer(std::vector<uint8_t> payload, uint32_t setMode);

/* "ccm: all 288 bytes are zero: ..." */
std::string zeroBlockText(const std::string &module, size_t size);

/* Installs routes, each handler called with console. */
void installRoutes(HttpServer &server, const std::shared_ptr<Console> &console,
		   const std::vector<Route> &routes);

/*
 * The page a request comes from: its X-Tuning-Page header (1 to 64 of
 * A-Z a-z 0-9 _ -, made by each page when it loads), "" when it has none or
 * another. State a page keeps on the console (its measurements, its undo) is
 * kept per page, for a bounded number of pages.
 */
std::string pageOf(const HttpRequest &req);

/* The text of j; a string that is not UTF-8 has its bad bytes replaced. */
std::string jsonText(const Json &j);

void sendJson(HttpResponse &res, const Json &body, int status = 200);

/* status with {"error": error} and a log line. */
void sendError(const HttpRequest &req, HttpResponse &res, int status, const std::string &error);

/* status with answer and its "error": error, and a log line. */
void sendFailure(const HttpRequest &req, HttpResponse &res, int status, Json answer,
		 const std::string &error);

/* The failure of a job: 503 (the board is away or busy, or the job failed). */
void sendBoardError(const HttpRequest &req, HttpResponse &res, const std::string &error);

/* Sends the bytes from where they are (a frame is not copied once more), then lets share go. */
void sendBytes(HttpResponse &res, std::vector<uint8_t> &&bytes,
	       std::shared_ptr<const void> share = nullptr);

/* A share of the download budget for bytes; null (and 503 sent) when it is not left. */
std::shared_ptr<const void> takeDownload(Console &console, const HttpRequest &req,
					 HttpResponse &res, uint64_t bytes);

/* A decimal query parameter in [min, max]; fallback when it is absent. */
bool number(const HttpRequest &req, const char *name, uint64_t min, uint64_t max,
	    std::optional<uint64_t> fallback, uint64_t &out, std::string &error);

/* kind=raw|nv12; false with error. */
bool kindParam(const HttpRequest &req, bool &raw, std::string &error);

/* A frame download's parameters and the bytes of one frame. */
struct FrameRequest {
	bool raw = false;
	uint64_t width = 0, height = 0, sensor = 0, frameBytes = 0;
};

/*
 * kind=raw|nv12, even width= and height= in [2, 16384] and sensor= (a top
 * block record, default 0), one frame of them at most maxBytes; false with a
 * 400 sent.
 */
bool frameRequest(const HttpRequest &req, HttpResponse &res, uint64_t maxBytes, FrameRequest &out);

/*
 * The frame into got as the job named what (raw: one or two as the sensor's
 * WDR flag says, within MAX_FILE_BYTES), with its share of the download
 * budget, held until its client has taken the bytes: two raw frames when the
 * WDR flag can still double it within MAX_FILE_BYTES, else one. Null with the
 * answer sent: 503 when the budget is not left or from the board, 400 for a
 * request the WDR flag refuses.
 */
std::shared_ptr<const void> fetchFrame(Console &console, const HttpRequest &req, HttpResponse &res,
				       const FrameRequest &frame, const std::string &what,
				       tc::RawCapture &got);

/* Reads the top block, which also tells the daemon the sensor names and WDR flags. */
bool readTop(tc::Client &c, uint64_t sensor, std::vector<uint8_t> &top);

} /* namespace web */

#endif /* CLIENT_WEB_CONSOLE_ROUTES_H */
