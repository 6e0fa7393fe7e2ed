/* SPDX-License-Identifier: MIT */
/*
 * The HTTP side of tuning-web: the page and its JSON/binary API on one
 * HttpServer, every request's head first passed through the RequestGuard.
 *
 *   GET  /                 the page (and its files: /app.js, /fields.js,
 *                          /measure.js, /tuning.js, /style.css)
 *   GET  /api/config       modules with their sizes, frame geometry, IQ sizes
 *   GET  /api/state        connection, version, running operation and its
 *                          progress, events after ?since=SEQ; with ?gen=G it
 *                          waits (up to ?wait=MS) for a change from G
 *   GET  /api/version      asks the daemon for its version now
 *   GET  /api/module       ?name=&len=&sensor=: the module's bytes
 *   POST /api/module       ?name=&sensor=&force=, the payload as the body (of
 *                          the module's size unless forced): {status}
 *   GET  /api/schema       the board profile's fields of each module
 *   GET  /api/fields       ?name=&sensor=: the module's fields decoded
 *   POST /api/fields       ?name=&sensor=, {"ADDRESS": VALUE, ...}: read,
 *                          edit, set, read back: {status, old, new}
 *   GET  /api/undo         the page's undo stacks and their depths
 *   POST /api/undo         ?name=&sensor=: the block before the page's last
 *                          set again, unless the block has changed since
 *   GET  /api/frame        ?kind=raw|nv12&width=&height=&sensor=: the frame
 *                          bytes (raw: two frames back to back with WDR on,
 *                          X-Frames says how many)
 *   GET  /api/iq           ?source=file|tag&bytes=&sensor=: a sensor-setting file
 *   GET  /api/tuning       ?sensor=: the whole board as a tuning file
 *   POST /api/tuning       ?sensor=&dryRun=&force=, a tuning file as the body:
 *                          checked, then what would change (dryRun=1) or
 *                          restored, all or nothing
 *        /api/measure/...  POST capture (a frame held for measuring), GET
 *                          stats, POST calibrate, apply and verify
 *        /api/board/...    the protocol's requests one for one, for tools
 *                          (GET/POST block, GET file, GET capture)
 *
 * docs/console-api.md describes each route for scripts that use them.
 *
 * Bad parameters get 400, a board that is away 503, both with a JSON
 * {"error": ...} body and a log line; nothing of a refused or malformed
 * request reaches the board.
 *
 * Frames and sensor-setting files are held in memory from the board's reply
 * until their client has taken them: at most MAX_DOWNLOAD_BYTES of them at
 * once (counted from the request on, at the most the reply can come to);
 * a request beyond that gets 503 at once. At most MAX_WAITING_POLLS state
 * requests wait for a change at once; others are answered at once. A
 * request whose client has gone waits no longer, and its job leaves the
 * board link's queue.
 *
 * The routes live in files of one concern (console_state.cpp,
 * console_modules.cpp, console_params.cpp, console_frames.cpp,
 * console_measure.cpp, console_tuning.cpp), each a table of (method, path, handler) returned by
 * a function of console_routes.h. Another file adds its routes the same
 * way: it defines e.g. `std::vector<Route> exposureRoutes()` with handlers
 * of the form
 * `void f(Console &, const HttpRequest &, HttpResponse &)`, declares it in
 * console_routes.h and lists it in routeGroups of console_server.cpp. A
 * handler runs its board work as one BoardLink job, and answers with the
 * helpers of console_routes.h (sendJson, sendError, sendBytes, number).
 * A script of the page (assets/NAME.js) joins the assets list of
 * CMakeLists.txt and gets a <script src="/NAME.js?token=@TOKEN@" defer> in
 * index.html; every asset may be fetched with the token in its URL.
 */
#ifndef CLIENT_WEB_CONSOLE_SERVER_H
#define CLIENT_WEB_CONSOLE_SERVER_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "client/board_profile.h"
#include "common/vpix_abi.h"
#include "common/wire.h"

namespace web
{

class BoardLink;
class HttpServer;
class RequestGuard;

struct FrameSetup {
	unsigned width = 1920;
	unsigned height = 1080;
	unsigned bits = 10;	    /* raw only */
	std::string bayer = "RGGB"; /* raw only */
};

struct ConsoleConfig {
	std::string boardName;
	std::string profilePath;
	std::map<std::string, uint32_t> moduleSizes; /* by client module name; absent: ask */
	std::optional<tc::BoardProfile> profile;     /* its field schema names the fields */
	FrameSetup raw;
	FrameSetup nv12;
	uint32_t iqBytes = 65536;
	uint32_t iqTagBytes = 204800;
};

/*
 * Bounds of what one request may ask of the daemon: its reply bounds of the
 * wire definition, and for a set the data of the driver's request block.
 */
enum : uint32_t {
	MAX_GET_BYTES = GET_REPLY_MAX,
	MAX_SET_BYTES = VPIX_DATA_SIZE,
	MAX_TUNING_FILE_BYTES = 1u << 20, /* an upload of a whole-board tuning file */
	MAX_FILE_BYTES = FILE_REPLY_MAX,
	MAX_DOWNLOAD_BYTES = 64u << 20,
	MAX_WAITING_POLLS = 16,
};

void installConsole(HttpServer &server, BoardLink &link, const RequestGuard &guard,
		    const ConsoleConfig &config);

} /* namespace web */

#endif /* CLIENT_WEB_CONSOLE_SERVER_H */
