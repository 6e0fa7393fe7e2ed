/* SPDX-License-Identifier: MIT */
/*
 * The chart's references of either kind (see chart_reference.h); the
 * measured table is chart_measured.cpp's.
 */
#include "client/calib/chart_reference.h"

namespace tc
{

namespace
{

Vec3 of(const double v[3])
{
	return { v[0], v[1], v[2] };
}

const MeasuredPatch &measured(unsigned patch)
{
	return kChartMeasured[patch % kChartPatches];
}

Vec3 published(unsigned patch)
{
	const uint8_t *s = kChart[patch % kChartPatches].srgb;
	return { double(s[0]), double(s[1]), double(s[2]) };
}

} /* namespace */

const char *chartReferenceName(ChartReference reference)
{
	return reference == ChartReference::Published ? "published" : "measured";
}

bool parseChartReference(const std::string &text, ChartReference &reference, std::string &error)
{
	for (ChartReference r : { ChartReference::Measured, ChartReference::Published })
		if (text == chartReferenceName(r)) {
			reference = r;
			return true;
		}
	error = "the reference is \"measured\" (the chart's spectra under D65) or \"published\" "
		"(its published sRGB values), not \"" +
		text + "\"";
	return false;
}

Vec3 referenceXyz(unsigned patch, ChartReference reference)
{
	return reference == ChartReference::Published ? linearToXyz(chartLinear(patch))
						      : of(measured(patch).xyz);
}

Vec3 referenceLab(unsigned patch, ChartReference reference)
{
	return reference == ChartReference::Published ? chartLab(patch) : of(measured(patch).lab);
}

Vec3 referenceSrgb(unsigned patch, ChartReference reference)
{
	return reference == ChartReference::Published ? published(patch) : of(measured(patch).srgb);
}

Vec3 referenceLinear(unsigned patch, ChartReference reference)
{
	return reference == ChartReference::Published ? chartLinear(patch)
						      : xyzToLinear(of(measured(patch).xyz));
}

} /* namespace tc */
