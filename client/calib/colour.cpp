/* SPDX-License-Identifier: MIT */
/*
 * Colour conversions (see colour.h). The sRGB transfer function and its
 * matrix are the standard's; Lab and CIEDE2000 are lcms2's.
 */
#include "client/calib/colour.h"

#include <algorithm>
#include <cmath>
#include <lcms2.h>

#include "client/calib/chart.h"

namespace tc
{

namespace
{

/* IEC 61966-2-1: linear sRGB to XYZ under D65, and its inverse. */
constexpr double kToXyz[3][3] = { { 0.4124564, 0.3575761, 0.1804375 },
				  { 0.2126729, 0.7151522, 0.0721750 },
				  { 0.0193339, 0.1191920, 0.9503041 } };
constexpr double kFromXyz[3][3] = { { 3.2404542, -1.5371385, -0.4985314 },
				    { -0.9692660, 1.8760108, 0.0415560 },
				    { 0.0556434, -0.2040259, 1.0572252 } };
/* The D65 white of the same matrix: its rows' sums. */
constexpr cmsCIEXYZ kD65 = { 0.9504700, 1.0000000, 1.0888300 };

Vec3 times(const double m[3][3], const Vec3 &v)
{
	return { m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
		 m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
		 m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2] };
}

} /* namespace */

double srgbDecode(double value)
{
	const double v = std::clamp(value / 255.0, 0.0, 1.0);
	return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double srgbEncode(double linear)
{
	const double v = std::clamp(linear, 0.0, 1.0);
	return 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

Vec3 srgbToLinear(const Vec3 &s)
{
	return { srgbDecode(s[0]), srgbDecode(s[1]), srgbDecode(s[2]) };
}

Vec3 linearToSrgb(const Vec3 &l)
{
	return { srgbEncode(l[0]), srgbEncode(l[1]), srgbEncode(l[2]) };
}

Vec3 linearToXyz(const Vec3 &linear)
{
	return times(kToXyz, linear);
}

Vec3 xyzToLinear(const Vec3 &xyz)
{
	return times(kFromXyz, xyz);
}

Vec3 xyzToLab(const Vec3 &xyz)
{
	const cmsCIEXYZ in = { xyz[0], xyz[1], xyz[2] };
	cmsCIELab lab;
	cmsXYZ2Lab(&kD65, &lab, &in);
	return { lab.L, lab.a, lab.b };
}

Vec3 srgbToLab(const Vec3 &srgb)
{
	return xyzToLab(linearToXyz(srgbToLinear(srgb)));
}

double deltaE2000(const Vec3 &lab1, const Vec3 &lab2)
{
	const cmsCIELab a = { lab1[0], lab1[1], lab1[2] }, b = { lab2[0], lab2[1], lab2[2] };
	return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
}

double chroma(const Vec3 &lab)
{
	return std::hypot(lab[1], lab[2]);
}

Vec3 chartLab(unsigned patch)
{
	const uint8_t *s = kChart[patch % kChartPatches].srgb;
	return srgbToLab({ double(s[0]), double(s[1]), double(s[2]) });
}

Vec3 chartLinear(unsigned patch)
{
	const uint8_t *s = kChart[patch % kChartPatches].srgb;
	return srgbToLinear({ double(s[0]), double(s[1]), double(s[2]) });
}

} /* namespace tc */
