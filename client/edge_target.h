/* SPDX-License-Identifier: MIT */
/*
 * Synthetic slanted edges of a known blur, for checking and timing the
 * slanted-edge measurement (edge_mtf.h): a straight step between two levels,
 * seen through a point spread that is a sum of round Gaussians (one for a
 * plain blur; a wide one of negative weight beside it for a sharpened edge)
 * and integrated exactly over each square pixel. Its MTF across the edge is
 * known in closed form: the Gaussians' exp(-2 pi^2 sigma^2 f^2), weighted,
 * times the pixel aperture's sinc(f cos a) sinc(f sin a).
 */
#ifndef CLIENT_EDGE_TARGET_H
#define CLIENT_EDGE_TARGET_H

#include <vector>

namespace tc
{

struct Gaussian {
	double weight = 1, sigma = 1; /* pixels */
};

struct EdgeTarget {
	double angle = 5;	 /* degrees from the vertical, > 0: leaning to +x going down */
	bool horizontal = false; /* the edge near the rows instead (the picture transposed) */
	double x = 0, y = 0;	 /* a point of the edge, in pixels (a pixel's centre is integral) */
	double dark = 0, light = 1;
	bool lightRight = true; /* the light side at +x (+y when horizontal) */
	std::vector<Gaussian> psf{ Gaussian{} };

	/* The share of the step a pixel whose centre is at distance d across the edge sees. */
	double profile(double d) const;
	/* The closed-form MTF across the edge at f cycles per pixel, and where it is 0.5. */
	double mtf(double f) const;
	double mtf50() const;
	/* The largest rise of the pixels' profile above the light level, a share of the step. */
	double overshoot() const;
};

/* The target's pixels, row-major width x height. */
std::vector<double> renderEdge(const EdgeTarget &t, unsigned width, unsigned height);

} /* namespace tc */

#endif /* CLIENT_EDGE_TARGET_H */
