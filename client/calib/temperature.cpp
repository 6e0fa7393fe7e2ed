/* SPDX-License-Identifier: MIT */
/*
 * The blend of the two tables neighbouring a temperature (temperature.h).
 */
#include "client/calib/temperature.h"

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

} /* namespace tc */
