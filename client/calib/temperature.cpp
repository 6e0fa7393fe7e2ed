/* SPDX-License-Identifier: MIT */
/*
 * The blend of the two tables neighbouring a temperature (temperature.h).
 */
#include "client/calib/temperature.h"

#include <cmath>

namespace tc
{

Blend blendAt(const std::vector<double> &miredsDescending, double kelvin)
{
	const std::vector<double> &m = miredsDescending;
	const double at = mired(kelvin);
	Blend blend;
	if (m.empty() || at >= m.front())
		return blend;
	if (at <= m.back()) {
		blend.lower = blend.upper = unsigned(m.size() - 1);
		return blend;
	}
	unsigned i = 0;
	while (m[i + 1] > at)
		i++;
	blend.lower = i;
	blend.upper = i + 1;
	blend.upperWeight = (m[i] - at) / (m[i] - m[i + 1]);
	blend.lowerWeight = 1 - blend.upperWeight;
	return blend;
}

bool apartInMired(const std::vector<double> &kelvins, std::string &error)
{
	for (size_t i = 0; i < kelvins.size(); i++)
		for (size_t j = i + 1; j < kelvins.size(); j++)
			if (std::fabs(mired(kelvins[i]) - mired(kelvins[j])) < 1) {
				error = "two lights' temperatures are less than 1 mired apart";
				return false;
			}
	return true;
}

} /* namespace tc */
