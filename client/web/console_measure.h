/* SPDX-License-Identifier: MIT */
/*
 * The console's measuring benches, one per page (pageOf(): its
 * X-Tuning-Page header; at most MAX_MEASURE_PAGES, the least recently used
 * dropped): a frame captured for measuring is held there (the last raw and
 * the last NV12 one, the first frame of a WDR pair), so that the statistics
 * and the calibrations work on exactly the picture the page shows, and a
 * calibration's result is held until it is applied.
 *
 *   POST /api/measure/capture   ?kind=raw|nv12&width=&height=&sensor=
 *                               (raw also &bits=&bayer=): captures a frame,
 *                               holds it, and answers its bytes
 *   GET  /api/measure/stats     ?kind=&roi=x,y,w,h&bins=N: per-channel
 *                               statistics of the held frame (frame_stats.h)
 *   POST /api/measure/calibrate ?step=black|wb|lsc|ccm|gamma (wb:
 *                               &chart=x0,y0,x1,y1 or &roi=x,y,w,h; ccm:
 *                               &chart=; wb, lsc, ccm: &black=N|R,GR,GB,B,
 *                               else the board's blc level): the values of
 *                               the step's fields from the held raw frame
 *                               (ccm over the board's lsc and awb gains:
 *                               the ccm matrix and offset and the awb gain;
 *                               gamma: the sRGB curve, without a frame);
 *                               a frame that does not suit the step
 *                               (frame_checks.h) gets 422
 *   POST /api/measure/apply     ?step=|all: the step's last result (all:
 *                               every step's) written into its modules, all
 *                               or nothing (each read and kept, changed,
 *                               trailer in place, set, read back; on a
 *                               failure every kept block put back)
 *   POST /api/measure/verify    ?chart=x0,y0,x1,y1: the chart's patches in
 *                               the held NV12 frame against their references
 *                               (CIEDE2000, verify.h) and the verdict within
 *                               the profile's bounds; ?flat=1: the frame as
 *                               a flat field (corners against the centre)
 *
 * Bad parameters get 400, a step that needs what is not there yet (no
 * frame held, no result to apply, no board profile) 409, the board away
 * 503; all with a JSON {"error": ...} body. A held frame is at most
 * MAX_MEASURE_FRAME_BYTES (one raw, one NV12 per page; all pages' together
 * MAX_MEASURE_HELD_BYTES, the least recent pages' frames dropped past it:
 * "no raw frame ... capture one"); a capture takes
 * its share of the console's download budget like any frame download (503
 * at once when it is not left), and its reply is the held frame itself.
 * Histograms have at most MAX_MEASURE_BINS bins. The routes are the group
 * measureRoutes() of console_routes.h; the calibrations take the fields
 * from ConsoleConfig::profile.
 */
#ifndef CLIENT_WEB_CONSOLE_MEASURE_H
#define CLIENT_WEB_CONSOLE_MEASURE_H

#include <cstdint>

namespace web
{

enum : uint32_t {
	MAX_MEASURE_FRAME_BYTES = 16u << 20,
	MAX_MEASURE_BINS = 4096,
	MAX_MEASURE_PAGES = 8,
	MAX_MEASURE_HELD_BYTES = 64u << 20, /* every page's frames together */
};

} /* namespace web */

#endif /* CLIENT_WEB_CONSOLE_MEASURE_H */
