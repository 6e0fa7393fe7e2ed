/* SPDX-License-Identifier: MIT */
/*
 * Whether a captured frame suits the step that measures it, before the step
 * uses it: each check gives its reason in one line, as a tool prints it.
 *
 * Any frame: one all of zeros, or whose every sample is the same, is no
 * picture from the sensor (a writer that never wrote, a geometry the board
 * does not make) and is refused for every measuring step.
 *
 * Per Bayer channel the samples at 0 and at full scale (the sensor's dead
 * and hot sites) count nowhere. The frame is cut into tiles (kTilesX x
 * kTilesY); a tile's mean per channel is what the checks compare.
 *
 * Dark (the lens capped): per channel the spread of the samples (their
 * standard deviation) at most full scale / 128 (8 DN of 10 bits; a sensor's
 * read noise is a few DN), the mean at most a plausible pedestal plus four
 * spreads (a quarter of full scale: 256 of 10 bits, 1024 of 12; or
 * highestBlack, the most the blc level holds, when that is less and not 0),
 * and every tile's mean
 * within four spreads of the tile's noise (spread / sqrt(samples)) plus 2 DN
 * of 10 bits of the frame's: no light, no structure.
 *
 * Flat (an evenly lit field): no channel with more than kClippedShare of its
 * samples at full scale (clipped: the exposure can be lowered); the centre
 * tile's level over black at least full scale / 32 in every channel; and
 * the tiles' levels over black on a smooth surface: a polynomial of degree
 * four in x and y fitted to them (least squares) leaves no tile further
 * than kFlatResidual of the fit, as a lens's shading does but the edges of
 * patches do not.
 *
 * Chart (a raw frame at the given corners, over black; or an NV12 frame's
 * Y): each patch's measured area (chart.h) uniform inside (the means of its
 * four quarters each within 10% of the patch's mean plus 3 DN of 10 bits, in
 * every channel), the six greys' green (Y) levels over black (Y over 16)
 * falling from white to black by at least 1 DN of 10 bits each (both at full
 * scale excepted), and the white at least kChartContrast times the black
 * (NV12: half that, as an untuned pipeline leaves it).
 */
#ifndef CLIENT_CALIB_FRAME_CHECKS_H
#define CLIENT_CALIB_FRAME_CHECKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "client/calib/chart.h"
#include "client/calib/stats.h"

namespace tc
{

constexpr unsigned kTilesX = 16, kTilesY = 12;
constexpr double kFlatResidual = 0.04, kChartContrast = 3.0;

/* The frame (raw or NV12 as geometry.raw says) is a picture: not all zeros, not one value. */
bool checkPicture(const std::vector<uint8_t> &frame, const StatsRequest &geometry,
		  std::string &error);

/* A raw frame is dark: the lens capped. */
bool checkDark(const std::vector<uint8_t> &frame, const StatsRequest &geometry, std::string &error,
	       double highestBlack = 0);

/*
 * A raw frame is a flat field over black, not clipped; clipped (when given)
 * says that the exposure is what is wrong.
 */
bool checkFlat(const std::vector<uint8_t> &frame, const StatsRequest &geometry,
	       const double black[4], std::string &error, bool *clipped = nullptr);

/* A raw frame (black: its black level) or an NV12 one (black ignored) holds the chart at chart. */
bool checkChartPatches(const std::vector<uint8_t> &frame, const StatsRequest &geometry,
		       const ChartCorners &chart, const double black[4], std::string &error);

} /* namespace tc */

#endif /* CLIENT_CALIB_FRAME_CHECKS_H */
