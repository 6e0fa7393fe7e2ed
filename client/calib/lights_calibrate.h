/* SPDX-License-Identifier: MIT */
/*
 * One calibration under several lights: from a chart frame and a flat frame
 * under each light (raw, over one black level), the board's tables per
 * colour temperature, apart from any connection or printing.
 *
 *   lsc  the luminance grid (the four gain grids) from the flat of the light
 *        nearest the middle of the lights' mired range; a colour table per
 *        light (three at most: the warmest, that middle one, the coolest):
 *        r's and b's gain under that light over the luminance grid's gr, on
 *        the 11 x 9 table grid, so that r and b take their own light's
 *        shading when the board multiplies gr's grid by the table
 *   awb  mode 2 (the light found on the curve), kelvin 0; the curve
 *        (wb_curve.h, a straight line in ln r/g, ln b/g against mired,
 *        reaching 75 mired beyond the lights) as its eight points, r/g and
 *        b/g of a grey as the board's statistics see it (over black and the
 *        luminance grid, no colour tables); the bounds either side the
 *        calibration greys' largest distance from those points' polyline,
 *        as the board measures it (in r/g, b/g), plus 0.05 times the grey's
 *        own |(r/g, b/g)| (5% of its ratios); the bounds along it the
 *        curve's ends
 *   ccm  a matrix per light (light_fit.h: least mean CIEDE2000, white kept,
 *        a penalty on the change between neighbouring temperatures); each
 *        light's chart colours are measured through its own shading and
 *        white-balanced by its greys' levels (the reference greys over the
 *        camera's, per channel, through the origin), and the board's matrix
 *        is that matrix times the light's green level: the board's gains
 *        from the curve leave green at 1, so the matrix carries the chart's
 *        exposure; the offset 0, the plain matrix the middle light's
 *   gamma the sRGB curve
 */
#ifndef CLIENT_CALIB_LIGHTS_CALIBRATE_H
#define CLIENT_CALIB_LIGHTS_CALIBRATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "client/calib/calibrate.h"
#include "client/calib/chart.h"
#include "client/calib/chart_reference.h"
#include "client/calib/light_fit.h"
#include "client/calib/stats.h"
#include "client/calib/wb_curve.h"
#include "client/core/board_profile.h"

namespace tc
{

struct LightCapture {
	std::string name;	    /* as the user gave it */
	double kelvin = 0;	    /* its CCT */
	std::vector<uint8_t> chart; /* raw frames */
	std::vector<uint8_t> flat;
	ChartCorners corners;
};

struct LightsOptions {
	ChartReference reference = ChartReference::Measured;
	double smoothing = 3.0; /* light_fit.h */
};

struct LightsCalibration {
	std::vector<Calibration> fields; /* lsc, awb, ccm, gamma */
	MatrixCalibration matrices;	 /* per light, warmest first */
	std::vector<std::string> names;	 /* of matrices.lights */
	WbCurve curve;
	double bound[2] = {};  /* green, magenta: as set */
	unsigned lumLight = 0; /* the light whose flat gave the luminance grid (input order) */
	std::string text;      /* what was found, a few lines */
};

/*
 * The calibration from three lights or more (six at most, 1 mired apart at
 * least) over black; false with error (a frame unfit, a fit that fails, a
 * field missing from the profile).
 */
bool calibrateLights(const BoardProfile *profile, const std::vector<LightCapture> &lights,
		     const StatsRequest &geometry, const double black[4],
		     const LightsOptions &options, LightsCalibration &result, std::string &error);

/*
 * The signed distance (r/g, b/g units) of a point from the polyline through
 * points (rg, bg), negative on the side of the origin (less r and b, the
 * greener side), as the board measures it.
 */
double curveDistance(const std::vector<double> &rg, const std::vector<double> &bg, double x,
		     double y);

} /* namespace tc */

#endif /* CLIENT_CALIB_LIGHTS_CALIBRATE_H */
