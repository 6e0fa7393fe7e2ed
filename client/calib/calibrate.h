/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's colour calibrations from a raw capture, apart from its
 * connection: the white-balance gains from grey patches and the lens-shading
 * gain grid from a flat field. Each works on the first frame of a capture,
 * black subtracted, and gives the values of one module field with a line to
 * print; the values are checked against the board profile's field, so what
 * is printed can be set.
 *
 * White balance: the mean of each Bayer channel over the grey areas (the six
 * grey patches of the bottom row of a 4 x 6 colour chart inside the given
 * chart rectangle, each taken as the inner half of its cell, or one region),
 * leaving out the samples at 0 and at full scale, summed over the areas none
 * of whose channels has more than kClippedShare of its samples at full
 * scale. With G the mean of gr and gb, the gains are r = G / R, gr = gb = 1,
 * b = G / B.
 *
 * Lens shading: per channel, the level at each grid point (col * (W - 1) /
 * 16, row * (H - 1) / 14), from a plane fitted to a 16 x 16 pixel box about
 * it (kept inside the frame); the gain is the centre point's level over the
 * point's, clipped to the field's range. Samples at 0 and at full scale (the
 * sensor's defective sites) count nowhere.
 */
#ifndef CLIENT_CALIB_CALIBRATE_H
#define CLIENT_CALIB_CALIBRATE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/calib/frame_stats.h"
#include "client/calib/stats.h"
#include "client/core/board_access.h"
#include "client/core/board_profile.h"
#include "visp_board.h"

namespace tc
{

/*
 * The lens-shading gain grid: points per channel, in rows of kGridCols; the simulated board's
 * (the lsc gain field of its profile, u16[4][rows][columns]).
 */
constexpr unsigned kGridCols = VISP_LSC_GAIN_LEN2, kGridRows = VISP_LSC_GAIN_LEN1,
		   kGridPoints = kGridCols * kGridRows;
/* An area with more of its samples at full scale is clipped (a defective site or two are not). */
constexpr double kClippedShare = 0.05;

/* The pixel of grid point (col, row) in a frame of width x height. */
inline unsigned gridX(unsigned col, unsigned width)
{
	return col * (width - 1) / (kGridCols - 1);
}
inline unsigned gridY(unsigned row, unsigned height)
{
	return row * (height - 1) / (kGridRows - 1);
}

/* The sample at (x, y) of a raw frame of 16-bit little-endian samples, width a line. */
inline unsigned rawSample(const std::vector<uint8_t> &frame, unsigned width, unsigned x, unsigned y)
{
	const size_t at = 2 * (size_t(y) * width + x);
	return unsigned(frame[at] | frame[at + 1] << 8);
}

/*
 * Per channel (r, gr, gb, b) of the region of a raw frame whose geometry has
 * been checked: the plane v = level + dx (x - cx) + dy (y - cy) fitted (least
 * squares) to its samples, leaving out those at 0 and at full scale (the
 * sensor's dead and hot sites); with too few samples for a plane, their mean.
 */
struct ChannelPlane {
	double level = 0, dx = 0, dy = 0;
	uint64_t count = 0, atFull = 0; /* the samples fitted; those at full scale */
};
std::array<ChannelPlane, 4> channelPlanes(const std::vector<uint8_t> &frame,
					  const StatsRequest &geometry, const Region &region,
					  double cx, double cy);

/* The values a calibration found for one field, and the line that reports them. */
struct Calibration {
	std::string module, field;
	std::vector<double> values;
	std::string text;
};

/*
 * The grey areas of white balance: --chart x0,y0,x1,y1 (the chart's corners,
 * x1 and y1 just past it) or --roi x,y,w,h, exactly one of them, inside a
 * frame of width x height. false with error.
 */
bool greyAreas(const std::optional<std::string> &chart, const std::optional<std::string> &roi,
	       unsigned width, unsigned height, std::vector<Region> &areas, std::string &error);

/* The black level (r, gr, gb, b) of the profile's blc level field in a blc block. */
bool blackOfBlock(const BoardProfile *profile, const std::vector<uint8_t> &block, double black[4],
		  std::string &error);

/* The most the profile's blc level holds; 0 without a profile or the field. */
double highestBlack(const BoardProfile *profile);

/* The blc level of a dark raw frame: each channel's mean, rounded (blackLevels). */
bool blackCalibration(const std::vector<uint8_t> &frame, const StatsRequest &geometry,
		      Calibration &result, std::string &error);

/*
 * The awb gain of a raw frame's grey areas over black; false with error, and
 * clipped (when given) true when every area reaches full scale.
 */
bool whiteBalance(const BoardProfile *profile, const std::vector<uint8_t> &frame,
		  const StatsRequest &geometry, const std::vector<Region> &areas,
		  const double black[4], Calibration &result, std::string &error,
		  bool *clipped = nullptr);

/* The lsc gain grid of a raw flat-field frame over black; false with error. */
bool lensShading(const BoardProfile *profile, const std::vector<uint8_t> &frame,
		 const StatsRequest &geometry, const double black[4], Calibration &result,
		 std::string &error);

/* The values checked against the field and replaced by what their codes stand for. */
bool quantiseCalibration(const BoardProfile *profile, Calibration &calibration, std::string &error);

/* The calibration's values written into block, its module's; false with error. */
bool applyCalibration(const BoardProfile *profile, const Calibration &calibration,
		      std::vector<uint8_t> &block, std::string &error);

/* A module's block as a calibration sets it: the fields written in, its trailer in place. */
struct CalibratedBlock {
	Module module;
	std::vector<uint8_t> bytes;
};

/*
 * The blocks that set found (the fields of one or more modules; each
 * module's block as keeper kept it, which it must have), in the order of
 * their modules' first fields; awb's mode made manual (0) beside gains a
 * calibration found. false with error when a field cannot go into its block.
 */
bool calibratedBlocks(const BoardProfile *profile, const BlockKeeper &keeper, const Where &at,
		      const std::vector<Calibration> &found, std::vector<CalibratedBlock> &blocks,
		      std::string &error);

} /* namespace tc */

#endif /* CLIENT_CALIB_CALIBRATE_H */
