/* SPDX-License-Identifier: MIT */
/*
 * Colour science for calibration and verification: sRGB (IEC 61966-2-1,
 * D65) to and from linear light and CIE XYZ, XYZ to CIELAB, and the CIEDE2000
 * colour difference. Lab and the difference come from Little CMS (lcms2):
 * cmsXYZ2Lab under the D65 white and cmsCIE2000DeltaE with kL = kC = kH = 1.
 *
 * Scales: 8-bit sRGB values as doubles 0..255 (means of many pixels are not
 * whole), linear light 0..1, XYZ with the white's Y = 1, Lab as usual (L
 * 0..100).
 */
#ifndef CLIENT_CALIB_COLOUR_H
#define CLIENT_CALIB_COLOUR_H

#include <array>

namespace tc
{

using Vec3 = std::array<double, 3>;

/* One sRGB component (0..255) to linear light (0..1) and back; encode clips to 0..1. */
double srgbDecode(double value);
double srgbEncode(double linear);
Vec3 srgbToLinear(const Vec3 &srgb);
Vec3 linearToSrgb(const Vec3 &linear);

/* Linear sRGB to XYZ (D65, white Y = 1) and back. */
Vec3 linearToXyz(const Vec3 &linear);
Vec3 xyzToLinear(const Vec3 &xyz);

/* XYZ (white Y = 1) to Lab under the D65 white. */
Vec3 xyzToLab(const Vec3 &xyz);
/* 8-bit sRGB (clipped to 0..255) to Lab under D65. */
Vec3 srgbToLab(const Vec3 &srgb);

double deltaE2000(const Vec3 &lab1, const Vec3 &lab2);
/* The chroma sqrt(a^2 + b^2) of a Lab colour. */
double chroma(const Vec3 &lab);

/* The reference Lab (D65, from its sRGB value) of a chart patch (chart.h). */
Vec3 chartLab(unsigned patch);
/* The chart patch's sRGB value decoded to linear light. */
Vec3 chartLinear(unsigned patch);

} /* namespace tc */

#endif /* CLIENT_CALIB_COLOUR_H */
