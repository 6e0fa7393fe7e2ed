/* SPDX-License-Identifier: MIT */
/*
 * Tunings of the simulated ISP worked out from the sensor's truths, for
 * tests, benchmarks and pictures: what a perfect calibration of the
 * simulated camera would find, written into the module stores.
 *
 *   blc   level = the pedestal
 *   lsc   gain = 1 / V at each grid point (the sensor's vignetting)
 *   awb   gain = 1 / (F * S * M * L): a grey reflector of 100% reaches 4095
 *   ccm   the inverse of the white-balanced colour response diag(gain) * S * M * diag(L)
 *   gamma the sRGB transfer curve
 *
 * (notation of sim/isp/visp_sensor.h), so that the chart's patches come out
 * as their sRGB reference values. The host may use floating point; the
 * results are the integers the stores hold.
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

/* The colour response of each camera channel (r, g, b) to a white reflector at the centre. */
std::array<double, 3> greyResponse(const SceneSettings &scene, const ModuleStores &stores);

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
/* The chart's reference sRGB value of a patch. */
std::array<double, 3> referenceSrgb(unsigned patch);

} /* namespace sim */

#endif /* SIM_ISP_TUNING_H */
