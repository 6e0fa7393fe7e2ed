/* SPDX-License-Identifier: MIT */
/*
 * The sensor characterised from flat and dark frames, in the manner of EMVA
 * 1288: a series of exposure steps, each a pair of flat frames taken at the
 * same exposure, and two or more dark frames. From the pair, the mean signal
 * (dark subtracted), the temporal variance (var(A - B) / 2, which no fixed
 * pattern reaches) and the spatial variance (of (A + B) / 2, less its
 * temporal share). The photon-transfer fit (temporal variance = K * signal +
 * read variance) over the linear range gives the conversion gain K in DN per
 * electron; with it, the darks give the read noise and the DSNU, the step
 * nearest half of saturation the PRNU, the plateau of the signal the full well,
 * and a straight line through signal against exposure the linearity.
 *
 * Frames are read through a PlaneView (client/calib/edge_mtf.h): doubles, 16-bit
 * or 8-bit samples, its own black subtracted, its clip codes counted. The
 * sites measured are the view's (every site, or the green quincunx of a Bayer
 * frame) or, with SensorOptions::cell, the one site of each 2x2 cell of a
 * Bayer channel: characteriseBayer measures r, gr, gb and b one by one.
 * The frames are read, not copied whole: the working memory is some 70 bytes
 * a site of the region.
 */
#ifndef CLIENT_CALIB_SENSOR_CHAR_H
#define CLIENT_CALIB_SENSOR_CHAR_H

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "client/calib/edge_mtf.h"
#include "client/calib/frame_stats.h"

namespace tc
{

struct ExposureStep {
	double exposure = 0; /* relative (exposure time x gain, or any unit it is linear in) */
	PlaneView a, b;	     /* two flat frames taken at that exposure */
};

struct SensorSeries {
	std::vector<ExposureStep> steps; /* in rising exposure */
	std::vector<PlaneView> darks;	 /* two or more, no light */
};

struct SensorOptions {
	Region region; /* the region of interest (width 0: the whole frame) */
	/* -1: the view's sites; 0..3: only the site at that place of each 2x2
	 * cell (row-major, in the frame's coordinates), one Bayer channel. */
	int cell = -1;
	/* Subtracted from the flats' means in place of the darks' mean. */
	std::optional<double> black;
	unsigned minSteps = 6;
	unsigned minSites = 1024;   /* sites of the region, per frame */
	double fitTop = 0.7;	    /* the photon-transfer fit up to this share of saturation */
	double linearLow = 0.05;    /* the linearity fit between these shares */
	double linearHigh = 0.95;   /* ... of saturation */
	double maxClippedShare = 0; /* of a frame's sites, in the fit range and in the darks */
	/* Above 0: the sites at a clip code in any dark (hot or dead) are defective
	 * and left out of every frame, up to this share of the region's sites
	 * (more: refused). 0: a dark at a clip code is refused as above. */
	double maxDefectShare = 0;
	double stalledRise = 0.05; /* a rise under this share of the proportional one: stalled */
	double varianceFall = 0.5; /* a variance under this share of its peak: fallen */
	/* The spatial variances about a quadratic surface fitted to the mean
	 * image (lens shading, uneven light), not about its mean. */
	bool removeShading = false;
};

/* One exposure step's figures, in DN of the view (its black subtracted). */
struct StepFigures {
	double exposure = 0;
	double signal = 0;	       /* mean of the pair less the dark level */
	double temporalVariance = 0;   /* var(A - B) / 2 less the darks' temporal variance */
	double spatialVariance = 0;    /* of (A + B) / 2 less its temporal share and the DSNU's */
	double snr = 0;		       /* signal over the temporal noise (the darks' included) */
	double snrModel = 0;	       /* the same from K, the read noise and the shot noise */
	double linearityDeviation = 0; /* % of the straight line's value (in the linearity range) */
	size_t clipped = 0;	       /* sites of the pair at a clip code */
	bool inFit = false, inLinearity = false;
};

struct SensorFigures {
	bool ok = false;
	std::string refusal;		 /* one line: why not, when !ok */
	size_t sites = 0;		 /* measured per frame */
	size_t defects = 0;		 /* sites left out as defective (maxDefectShare) */
	double darkLevel = 0;		 /* the darks' mean (DN) */
	double offset = 0;		 /* what the signals had subtracted: black, or darkLevel */
	double darkTemporalVariance = 0; /* DN^2, quantisation included */
	double quantisationVariance = 0; /* 1/12 DN^2 for integer samples, 0 for doubles */
	double gain = 0;		 /* K, DN per electron: the fit's slope */
	double electronsPerDn = 0;	 /* 1 / K */
	double fitReadVariance = 0;	 /* the fit's intercept, DN^2 */
	double readNoiseE = 0, readNoiseDn = 0; /* from the darks, quantisation removed */
	double dsnuDn = 0, dsnuE = 0;		/* spatial sigma of the dark */
	double prnu = 0;			/* % of the signal */
	unsigned prnuStep = 0;
	double saturationDn = 0, fullWellE = 0;
	unsigned saturationStep = 0;
	double dynamicRange = 0, dynamicRangeDb = 0, dynamicRangeStops = 0;
	double linearityError = 0; /* the largest |deviation|, % */
	unsigned fitSteps = 0, linearitySteps = 0;
	std::vector<StepFigures> steps;
};

/* The characterisation of one lattice of sites. */
SensorFigures characteriseSensor(const SensorSeries &series, const SensorOptions &options = {});

/*
 * Each Bayer channel on its own, in the order r, gr, gb, b, for frames of
 * that order ("RGGB", "BGGR", "GRBG", "GBRG"; options.cell is ignored). On
 * an unknown order every channel is refused.
 */
std::array<SensorFigures, 4> characteriseBayer(const SensorSeries &series, const std::string &bayer,
					       const SensorOptions &options = {});

} /* namespace tc */

#endif /* CLIENT_CALIB_SENSOR_CHAR_H */
