/* SPDX-License-Identifier: MIT */
/*
 * Sharpness from a slanted edge, by the edge method of ISO 12233: in a region
 * holding one straight edge between two flat levels, tilted 2 to 20 degrees
 * from the vertical or the horizontal, the edge is found (the centroid of each
 * row's derivative, a line fitted through them), every sample is placed by
 * its distance from that line into bins of a quarter pixel (the oversampled
 * edge spread function), which is differentiated, windowed and Fourier
 * transformed into the modulation transfer function across the edge.
 *
 * Frequencies are in cycles per pixel of the frame, across the edge. The
 * measurement reads a plane of samples through a PlaneView: doubles, 16-bit
 * or 8-bit samples, with a black level subtracted and the codes at which a
 * sample counts as clipped. The green plane of a Bayer frame is read as it
 * sits: both greens at their own sites (a quincunx, one site in two of each
 * row), in the frame's own coordinates, so no resampling or averaging of the
 * two greens widens the edge.
 */
#ifndef CLIENT_CALIB_EDGE_MTF_H
#define CLIENT_CALIB_EDGE_MTF_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/calib/frame_stats.h"

namespace tc
{

enum class SampleType {
	F64,  /* double */
	U16,  /* uint16_t in the host's order */
	Le16, /* 16-bit little-endian bytes, as a raw frame arrives */
	U8,   /* bytes, as the Y plane of an NV12 frame */
};

struct PlaneView {
	const void *data = nullptr;
	SampleType type = SampleType::F64;
	unsigned width = 0, height = 0;
	size_t stride = 0; /* samples from one row to the next */
	double black = 0;  /* subtracted from every sample */
	/* A sample at or below clipLow, or at or above clipHigh (before the black
	 * level is subtracted), is clipped. */
	double clipLow = -1e300, clipHigh = 1e300;
	/* -1: every site holds a sample; 0 or 1: only the sites with
	 * (x + y) % 2 == quincunx do (the greens of a Bayer frame). */
	int quincunx = -1;
};

/* Sample i (row * stride + column) of the plane as it is stored, before the black level. */
double sampleAt(const PlaneView &p, size_t i);

/* The view of doubles in a row-major width x height array (nothing clips). */
PlaneView doublePlane(const std::vector<double> &samples, unsigned width, unsigned height);

/*
 * The green quincunx of a raw frame (16-bit little-endian samples of bits
 * bits, Bayer order "RGGB", "BGGR", "GRBG" or "GBRG"), black subtracted;
 * codes 0 and 2^bits - 1 clip. The view points into frame, which must
 * outlive it. false with error on a bad order, geometry or size.
 */
bool greenPlane(const std::vector<uint8_t> &frame, unsigned width, unsigned height, unsigned bits,
		const std::string &bayer, unsigned black, PlaneView &view, std::string &error);

/* The Y plane of an NV12 frame; codes 0 and 255 clip. false with error on a bad size. */
bool lumaPlane(const std::vector<uint8_t> &frame, unsigned width, unsigned height, PlaneView &view,
	       std::string &error);

struct EdgeOptions {
	double minAngle = 2, maxAngle = 20; /* degrees from the nearer axis */
	double minContrastToNoise = 10;	    /* the step over the noise's sigma */
	double maxClippedShare = 0.005;	    /* of the region's samples */
	unsigned minHalfWidth = 6;	    /* pixels of profile on each side of the edge */
	double curveStep = 0.01;	    /* cycles per pixel between points of the curve */
	double curveEnd = 1.0;		    /* the curve's last frequency, at most 2 */
};

struct EdgeMtf {
	bool ok = false;
	std::string refusal; /* why not, when !ok */
	Region region;
	bool vertical = true; /* the edge runs near the columns (else near the rows) */
	/* Degrees from the nearer axis, signed: positive when the edge leans
	 * towards +x going down (vertical) or towards +y going right (horizontal). */
	double angle = 0;
	double low = 0, high = 0;	    /* the two plateaus, black subtracted */
	double noise = 0;		    /* the sigma of one sample, estimated from the region */
	double oversampling = 4;	    /* bins per pixel of the edge spread function */
	std::vector<double> esf;	    /* dark to light, a bin every 1/oversampling pixel */
	std::vector<double> frequency, mtf; /* the curve, cycles per pixel */
	double mtf50 = 0;		    /* where the curve first falls to 0.5 (0: never) */
	double mtfQuarter = 0;		    /* the curve at 0.25 cycles per pixel */
	double overshoot = 0;  /* the light side's peak above its plateau, a share of the step */
	double undershoot = 0; /* the dark side's dip below its plateau, a share of the step */
};

/* The slanted edge in the region of view (in the view's pixels). */
EdgeMtf measureEdge(const PlaneView &view, const Region &region, const EdgeOptions &options = {});

/* One measurement a zone, in order. */
std::vector<EdgeMtf> measureZones(const PlaneView &view, const std::vector<Region> &zones,
				  const EdgeOptions &options = {});

} /* namespace tc */

#endif /* CLIENT_CALIB_EDGE_MTF_H */
