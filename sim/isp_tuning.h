/* SPDX-License-Identifier: MIT */
/*
 * Tunings of the simulated ISP worked out from the sensor's truths, for
 * tests, benchmarks and pictures: what a calibration of the simulated
 * camera at its best would find, written into the module stores.
 *
 *   blc   level = the pedestal
 *   lsc   gain = 1 / V of each colour's channel at each grid point (its vignetting)
 *   awb   gain = 1 / (F * white[c]): a perfect flat white of 100% reaches 4095
 *   ccm   the least-squares matrix from the chart balanced on that white to the
 *         chart's D65 references in XYZ, taken to linear sRGB
 *   gamma the sRGB transfer curve
 *
 * (notation of sim/isp/visp_sensor.h; white[c] and the patches are the
 * scene's palette). A camera's channels are no linear mix of the eye's, so
 * no matrix reproduces the chart: what is left is the camera's limit under
 * its light. The host may use floating point; the results are the integers
 * the stores hold.
 */
#ifndef SIM_ISP_TUNING_H
#define SIM_ISP_TUNING_H

#include <array>

#include "sim/scene_frames.h"

namespace sim
{

/* The default stores (defaultModule) of every parId. */
ModuleStores untunedStores();

/* stores with the perfect tuning written over their fields, for frames of this size. */
void perfectTuning(ModuleStores &stores, const SceneSettings &scene, unsigned width,
		   unsigned height);

/* The response of each camera channel (r, g, b) to a perfect flat white at the centre. */
std::array<double, 3> greyResponse(const SceneSettings &scene, const ModuleStores &stores);

/*
 * The white-balance gains (r, gr, gb, b; green 1) that the chart's six grey
 * patches give in an unshaded raw frame of this size: G / R and G / B of
 * their responses (the palette's) through each channel's fall-off where they
 * lie. Not those of a flat white: the greys are not spectrally flat, and the
 * lens shades red more than blue.
 */
std::array<double, 4> greyPatchGains(const SceneSettings &scene, unsigned width, unsigned height);

/*
 * The white balance by the light over stores: awb mode 2 on a curve of three
 * points (2850, 4150 and 6500 K), every ccm and lsc colour table in use.
 */
void curveWhiteBalance(ModuleStores &stores);

/* Little-endian field writers for tests and tools. */
void putLe16(std::vector<uint8_t> &store, size_t at, int value);
void putLe32(std::vector<uint8_t> &store, size_t at, uint32_t value);

/* The sRGB transfer curve as a gamma store's curve (12-bit in, 12-bit out). */
void putSrgbCurve(std::vector<uint8_t> &gamma);

/*
 * Mean sRGB (8-bit scale, as doubles) of the central half of each chart
 * patch in an NV12 frame, decoded as BT.601 studio range.
 */
std::array<std::array<double, 3>, VISP_PATCHES> patchMeans(const std::vector<uint8_t> &nv12,
							   unsigned width, unsigned height);
/* CIE76 colour difference of two sRGB colours (8-bit scale), both taken to Lab under D65. */
double deltaE(const std::array<double, 3> &a, const std::array<double, 3> &b);
/*
 * The chart's reference colour of a patch: its reflectance under D65 with
 * the CIE 1931 2-degree observer, as 8-bit sRGB (clipped); zeros if the
 * spectral data cannot be read.
 */
std::array<double, 3> referenceSrgb(unsigned patch);

} /* namespace sim */

#endif /* SIM_ISP_TUNING_H */
