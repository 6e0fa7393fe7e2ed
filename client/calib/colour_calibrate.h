/* SPDX-License-Identifier: MIT */
/*
 * Calibrations from the colour chart in a raw capture: the colour matrix and
 * the sensor's noise, apart from any connection or printing (the tool and the
 * browser console print the structures).
 *
 * Camera colour. Each chart patch (chart.h) is measured as the board's
 * pipeline would hand it to the colour matrix: every sample over the black
 * level, rescaled so that full scale stays full scale (0..1 here, 0..4095 on
 * the board), times the lens-shading gain at its position (bilinear on the
 * 17 x 15 grid, point (col, row) at pixel (col (W-1)/16, row (H-1)/14)) and
 * the white-balance gain of its channel, clipped at 1; the means of r, of gr
 * and gb together, and of b are the patch's camera r, g, b. Samples at 0 or
 * at full scale (the sensor's dead and hot sites) are left out. A patch
 * with more than 5% of a channel's samples at 1 after the gains is clipped;
 * one whose darkest channel is below 0.002 (2 DN of 10 bits) is not lit.
 *
 * Colour matrix. The matrix M maps the camera's white-balanced r, g, b to
 * linear sRGB; the chart's references (chart_reference.h: the measured
 * ones, or the published sRGB values) in linear light. First, per channel, the grey patches give a
 * line t = level c + lift (least squares over the unclipped, lit greys): the level multiplies the
 * white-balance gains, fixing the white balance and the exposure to the chart (a gain error of 1%
 * in a channel would come out of a matrix with a diagonal of 2 as 2%); the lift is what the black
 * level leaves (a sensor's rounding, flare), a fraction of a DN that the blc level's whole DN
 * cannot take, and goes into the ccm offset as M lift. Then M is the least-squares fit of M c = t
 * over the unclipped, lit patches (c levelled and lifted) with each row summing to one, so greys
 * stay grey, solved per row through the KKT system of the equality-
 * constrained problem. The matrix is rounded to the field's codes with each
 * row's rounding put on its diagonal, so its rows still sum to one exactly,
 * and the prediction (each patch through the rounded gains, matrix and
 * offset, the sRGB curve, then CIEDE2000 against the reference) uses what
 * the board will hold. The sRGB curve must be in the gamma stage for the
 * picture to be what is predicted.
 *
 * Noise. Over each grey patch, per Bayer channel, the mean over black and
 * the standard deviation of the samples about a plane fitted to them (so
 * the lens's shading across the patch is no noise), and the SNR, 20 log10
 * (mean / deviation). Over the six greys, per channel, the variance is fitted
 * as read^2 + slope * mean: the read noise (DN) and the shot noise's slope.
 */
#ifndef CLIENT_CALIB_COLOUR_CALIBRATE_H
#define CLIENT_CALIB_COLOUR_CALIBRATE_H

#include <array>
#include <string>
#include <vector>

#include "client/calib/calibrate.h"
#include "client/calib/chart.h"
#include "client/calib/chart_reference.h"
#include "client/calib/colour.h"
#include "client/calib/stats.h"
#include "client/core/board_profile.h"

namespace tc
{

/* What the board does to a raw sample before the colour matrix. */
struct RawPipeline {
	double black[4] = {};	 /* r, gr, gb, b, in raw DN */
	std::vector<double> lsc; /* 4 x 15 x 17 gains (lsc gain's order); empty: all 1 */
	double awb[4] = { 1, 1, 1, 1 };
};

/* The lsc and awb gains of the profile's fields in those modules' blocks; false with error. */
bool pipelineGains(const BoardProfile *profile, const std::vector<uint8_t> &lsc,
		   const std::vector<uint8_t> &awb, RawPipeline &pipeline, std::string &error);

struct PatchCamera {
	Vec3 rgb{}; /* 0..1 of the range */
	bool clipped = false;
};
/* Neither clipped nor too dark to fit (its darkest channel below 0.002). */
bool patchUsable(const PatchCamera &patch);
using ChartCamera = std::array<PatchCamera, kChartPatches>;

/* The camera colour of every patch in the first frame of a raw capture; false with error. */
bool chartCamera(const std::vector<uint8_t> &frame, const StatsRequest &geometry,
		 const ChartCorners &chart, const RawPipeline &pipeline, ChartCamera &camera,
		 std::string &error);

struct CcmResult {
	double matrix[3][3] = {}; /* rows: output r, g, b; as the field's codes give it */
	Vec3 level{};		  /* r, g, b: the factors of the white-balance gains */
	double awb[4] = {};	  /* the gains times their level, as their codes give them */
	Vec3 lift{};		  /* the ccm offset, 12-bit codes */
	ChartReference reference = ChartReference::Measured;
	std::array<bool, kChartPatches> used{};
	std::array<Vec3, kChartPatches> predicted{}; /* sRGB 0..255 */
	std::array<double, kChartPatches> deltaE{};  /* CIEDE2000, NaN when not used */
	double meanDeltaE = 0, maxDeltaE = 0;	     /* over the used patches */
	unsigned usedCount = 0;
	bool gainsOutOfRange = false; /* the levels took the awb gains out of their field's range */
	Calibration ccm, offset, gains; /* the ccm matrix and offset, the awb gain */
};

/*
 * The colour matrix and levels from the patches' camera colours towards the
 * references of a kind; pipeline: its awb gains, which the levels multiply.
 * false with error (too few unclipped patches, a degenerate fit, a field
 * missing from the profile).
 */
bool colourMatrix(const BoardProfile *profile, const ChartCamera &camera,
		  const RawPipeline &pipeline, ChartReference reference, CcmResult &result,
		  std::string &error);

struct GreyNoise {
	unsigned patch = 0;
	double mean[4] = {}, stddev[4] = {}, snr[4] = {}; /* r, gr, gb, b; DN over black */
};

struct NoiseResult {
	std::vector<GreyNoise> greys; /* the unclipped grey patches with signal */
	double readNoise[4] = {}, slope[4] = {};
};

/* The noise of the grey patches of the first frame of a raw capture; false with error. */
bool chartNoise(const std::vector<uint8_t> &frame, const StatsRequest &geometry,
		const ChartCorners &chart, const double black[4], NoiseResult &result,
		std::string &error);

/*
 * The gamma stage on and its curve the sRGB transfer curve, over the
 * profile's gamma curve points up to the field's largest value, each the
 * nearest code's value; false with error when the profile names no such
 * field or it has fewer than two points.
 */
bool srgbGamma(const BoardProfile *profile, std::vector<Calibration> &found, std::string &error);

/* The text the tool prints for each. */
std::string ccmText(const CcmResult &result);
std::string noiseText(const NoiseResult &result);

} /* namespace tc */

#endif /* CLIENT_CALIB_COLOUR_CALIBRATE_H */
