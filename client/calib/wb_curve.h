/* SPDX-License-Identifier: MIT */
/*
 * The white-balance curve: where a grey lies under each colour temperature,
 * with bounds either side, and the estimate of a frame's light from the
 * grey-ish points of its statistics.
 *
 * A grey's camera colour before white balance is taken as x = ln(r/g),
 * y = ln(b/g), where a light's temperature moves it along a nearly straight
 * line (for narrow sensitivities and Wien's law, exactly straight, linear
 * in mired). The curve gives x and y as polynomials in mired (of the degree
 * asked, at most the lights less one), fitted by least squares to the
 * grey patches under the calibration lights, over their mired range
 * widened by extendMired either side. A point's distance from the curve is
 * its distance to the nearest point of the curve, positive on the greener
 * side (both ratios lower, as daylight lies above the eye's locus) and
 * negative on the other: the bounds are the calibration greys' largest
 * distance on each side plus the margin.
 *
 * The estimate keeps the points within the bounds (weights above zero,
 * ratios above zero and finite), takes the weighted mean of their nearest
 * points' mired, and returns that temperature, the gains the curve gives
 * there (r: g / r, b: g / b, g: 1) and the blend of the two tables
 * neighbouring it. A light off the curve (a blackbody lies below the
 * daylight the curve may be fitted to) leaves its greys that far from the
 * curve's gains; the kept points' own gains (from their weighted mean of
 * ln r/g and ln b/g) are given beside them.
 */
#ifndef CLIENT_CALIB_WB_CURVE_H
#define CLIENT_CALIB_WB_CURVE_H

#include <string>
#include <vector>

#include "client/calib/temperature.h"
#include "client/colour.h"

namespace tc
{

struct GreyLight {
	double kelvin = 0;	 /* the light's CCT */
	std::vector<Vec3> greys; /* camera r, g, b of grey patches, before white balance */
};

struct WbCurveOptions {
	unsigned degree = 1;
	double margin = 0.05;	 /* added to the greys' distances, ln units */
	double extendMired = 75; /* the curve's reach beyond the lights */
};

struct WbCurve {
	std::vector<double> x, y; /* coefficients in (mired - centre) / 100, lowest first */
	double centre = 0;
	double warmMired = 0, coolMired = 0; /* the curve's ends, warmMired > coolMired */
	double above = 0, below = 0;	     /* bounds: greener side, other side */
};

/* The curve through the lights' greys (two lights or more, 1 mired apart); false with error. */
bool fitWbCurve(const std::vector<GreyLight> &lights, const WbCurveOptions &options, WbCurve &curve,
		std::string &error);

/* r/g and b/g of a grey under the curve's light of that temperature (clamped to its ends). */
void curveRatios(const WbCurve &curve, double kelvin, double &rg, double &bg);

struct CurveProjection {
	double kelvin = 0;   /* of the nearest point */
	double distance = 0; /* signed, ln units: positive greener */
	bool within = false; /* inside the bounds */
};

CurveProjection projectOnCurve(const WbCurve &curve, double rg, double bg);

struct WbPoint {
	double rg = 0, bg = 0; /* a cell's mean r/g and b/g before white balance */
	double weight = 1;
};

struct WbEstimate {
	double kelvin = 0;
	double gains[3] = { 1, 1, 1 };	    /* r, g, b: the curve's at kelvin */
	double pointGains[3] = { 1, 1, 1 }; /* r, g, b: the kept points' */
	Blend blend;			    /* of the tables at tableKelvins */
	std::vector<bool> kept;		    /* per point */
	unsigned keptCount = 0;
};

/*
 * The light of a frame from its points and the blend of the tables at
 * tableKelvins (warmest first, at least one); false with error when no
 * point lies within the bounds.
 */
bool estimateWb(const WbCurve &curve, const std::vector<WbPoint> &points,
		const std::vector<double> &tableKelvins, WbEstimate &estimate, std::string &error);

} /* namespace tc */

#endif /* CLIENT_CALIB_WB_CURVE_H */
