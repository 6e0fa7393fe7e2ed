/* SPDX-License-Identifier: MIT */
/*
 * Colour temperature as the tables per light see it: reciprocal
 * temperature (mired, 10^6 / K), in which a light's colour and the tables
 * fitted to it change nearly linearly, and the blend of the two tables
 * neighbouring a temperature.
 *
 * A set of tables is held in order of mired (from the warmest light to the
 * coolest). A temperature between two tables gives each a weight linear in
 * mired, the weights summing to one; one beyond the first or the last
 * table takes that table alone (clamped), so that whatever is blended is a
 * continuous function of the temperature.
 */
#ifndef CLIENT_CALIB_TEMPERATURE_H
#define CLIENT_CALIB_TEMPERATURE_H

#include <string>
#include <vector>

namespace tc
{

inline double mired(double kelvin)
{
	return 1e6 / kelvin;
}

/* The two tables a temperature falls between and their weights. */
struct Blend {
	unsigned lower = 0, upper = 0; /* indices; lower is the warmer (higher mired) */
	double lowerWeight = 1, upperWeight = 0;
};

/*
 * The blend at kelvin (> 0) of tables at miredsDescending (strictly
 * decreasing, at least one). Equal indices with weight 1 when clamped.
 */
Blend blendAt(const std::vector<double> &miredsDescending, double kelvin);

/* False with error when two of the lights' temperatures lie less than 1 mired apart. */
bool apartInMired(const std::vector<double> &kelvins, std::string &error);

} /* namespace tc */

#endif /* CLIENT_CALIB_TEMPERATURE_H */
