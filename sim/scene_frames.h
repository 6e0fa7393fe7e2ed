/* SPDX-License-Identifier: MIT */
/*
 * The simulated board's rendered frames: the scene through the sensor
 * (raw) and through the image pipeline (NV12), made by the sim/isp library
 * and kept until something they depend on changes.
 *
 * A raw frame depends on the scene and sensor settings, the geometry and
 * bit depth, and the exposure the ae store (and, for the short WDR frame,
 * the wdr store) asks for; an NV12 frame also on every module store. Each
 * frame is rendered under a key made of exactly those bytes; a capture
 * whose key matches the last one reuses the frame. The pattern scene's raw
 * frames are kept the same way (their size, width and depth are their key).
 * Not thread-safe: the driver calls it under its capture lock.
 */
#ifndef SIM_SCENE_FRAMES_H
#define SIM_SCENE_FRAMES_H

#include <array>
#include <cstdint>
#include <vector>

#include "common/vpix_abi.h"
#include "sim/frame_settings.h"
#include "sim/isp/visp_awb.h"
#include "sim/isp/visp_pipeline.h"

namespace sim
{

using ModuleStores = std::array<std::vector<uint8_t>, VPIX_MODULE_COUNT>;

class SceneFrames
{
public:
	/* Raw frame index (0, or 1 the short one) as written: settings.frameSize bytes. */
	std::vector<uint8_t> raw(const SceneSettings &scene, const RawFrameSettings &settings,
				 const ModuleStores &stores, unsigned index);
	/* The NV12 frame: settings.frameSize bytes; the raw frames behind it at its geometry. */
	std::vector<uint8_t> nv12(const SceneSettings &scene, const RawFrameSettings &raw,
				  const Nv12Settings &settings, const ModuleStores &stores);
	/* What the white balance decided for the last NV12 frame (source 0: nothing). */
	const visp_awb &awb() const { return awb_; }

private:
	struct Cached {
		std::vector<uint8_t> key;
		std::vector<uint8_t> frame;
	};
	const std::vector<uint8_t> &rawAt(Cached &cache, const SceneSettings &scene, unsigned width,
					  unsigned height, unsigned bits,
					  const ModuleStores &stores, unsigned index);

	Cached pattern_[2]; /* the test patterns of raw frames 0 and 1 */
	Cached raw_[2];	    /* raw captures, frames 0 and 1 */
	Cached nv12Raw_[2]; /* the raw frames behind the NV12 frame */
	Cached nv12_;
	visp_awb awb_{};
};

/*
 * Renders without a cache: width * height 16-bit samples; empty for the
 * pattern scene. In bands of rows on threads threads at once (0: one a core
 * this process may run on); the bytes are the same whatever their number.
 */
std::vector<uint8_t> renderRaw(const SceneSettings &scene, unsigned width, unsigned height,
			       unsigned bits, const visp_shot &shot, unsigned threads = 0);
/*
 * The NV12 frame of raw frames (short: empty without WDR); empty on a bad
 * geometry. awb, if given, gets the white balance's decision. In bands of
 * rows on threads threads at once, as renderRaw; the bytes and the decision
 * are the same whatever their number.
 */
std::vector<uint8_t> renderNv12(const std::vector<uint8_t> &rawLong,
				const std::vector<uint8_t> &rawShort, const SceneSettings &scene,
				unsigned width, unsigned height, unsigned bits,
				const ModuleStores &stores, visp_awb *awb = nullptr,
				unsigned threads = 0);
/* The stores as the library reads them. */
visp_stores storesView(const ModuleStores &stores);

} /* namespace sim */

#endif /* SIM_SCENE_FRAMES_H */
