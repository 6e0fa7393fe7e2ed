/* SPDX-License-Identifier: MIT */
/*
 * The simulated board's settings, shared by the driver (sim/driver.h), its
 * frame writers and the tests: how a raw or NV12 frame writer behaves, what
 * the camera looks at (the scene and the sensor's truths), and the test
 * patterns the writers produce with the pattern scene (sim/frames.cpp,
 * sim/scene_frames.cpp).
 */
#ifndef SIM_FRAME_SETTINGS_H
#define SIM_FRAME_SETTINGS_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/isp/visp_layout.h"
#include "sim/isp/visp_palette.h"
#include "sim/isp/visp_sensor.h"

namespace sim
{

/* How a frame writer behaves once triggered. */
enum class FrameMode {
	Normal,	       /* the file grows in pieces to exactly the frame size */
	NeverComplete, /* stops one piece short of the frame size */
	Overshoot,     /* grows past the frame size without ever being exactly it */
	NoFile,	       /* raw: the control write creates nothing; NV12: nothing is written */
};

struct RawFrameSettings {
	using Mode = FrameMode;
	uint32_t frameSize = 1920 * 1080 * 2; /* bytes of one frame (snap0 and snap1 alike) */
	unsigned bitDepth = 10;		      /* bits of each 16-bit little-endian sample */
	unsigned width = 0;		      /* samples per line of the pattern; 0: 1920 */
	unsigned height = 0;		      /* informative only; the size decides */
	Mode mode = Mode::Normal;
	std::optional<Mode> secondMode; /* snap1.raw's mode; unset: the same as mode */
	unsigned pieces = 8;		/* writes per frame (at least 1) */
	std::chrono::milliseconds pieceDelay{ 2 };
	/* The control write returns this long after the frames start: a driver
	 * write that hangs. */
	std::chrono::milliseconds controlStall{ 0 };
};

struct Nv12Settings {
	using Mode = FrameMode;
	uint32_t frameSize = 1920 * 1080 * 3 / 2;
	unsigned width = 0;  /* pixels per line; 0: 1920 */
	unsigned height = 0; /* lines of the Y plane; 0: frameSize * 2 / 3 / width */
	Mode mode = Mode::Normal;
	unsigned pieces = 8;
	std::chrono::milliseconds pieceDelay{ 2 };
};

/*
 * What the simulated camera looks at, and the truths of its sensor (see
 * sim/isp/visp_scene.h and visp_sensor.h; docs/simulated-isp.md). With the
 * pattern scene the frames are the test patterns below; with any other the
 * raw frames are the scene through the sensor and the NV12 frames those
 * through the image pipeline under the module stores. The sensor's bit
 * depth is the raw frames' (RawFrameSettings::bitDepth), not sensor.bits.
 */
enum class SceneKind {
	Pattern = VISP_SCENE_PATTERN,
	Chart = VISP_SCENE_CHART,
	Flat = VISP_SCENE_FLAT,
	Dark = VISP_SCENE_DARK,
};

struct SceneSettings {
	SceneKind kind = SceneKind::Pattern;
	unsigned light = VISP_LIGHT_DEFAULT;  /* relative light level */
	visp_sensor sensor = defaultSensor(); /* seed, pedestal, Bayer order, noise, ... */
	visp_chart_place chart{};	      /* where the chart lies; not placed: the default */
	/* The camera's channels under the light (D5100 under D65 by default; a light's
	 * colour is its palette: spectral::blackbodyPalette(K), namedPalette(NAME)). */
	/*
	 * A real sensor's temporal noise is new in every frame: with this, each
	 * capture gets the next number (visp_sensor::frame; the driver counts
	 * from its start, the kernel module from its last reset). Off, every capture of the same
	 * settings gives the same bytes, as the byte-exact tests want.
	 */
	bool movingNoise = false;
	visp_palette palette = defaultPalette();

	static visp_sensor defaultSensor();
	static visp_palette defaultPalette();
	visp_scene scene() const;
};

/*
 * The frame contents the writers produce with the pattern scene, so tests
 * can compare: a Bayer test pattern (RGGB tiles, ramps of bitDepth bits) for
 * raw frame index 0 or 1 (the two differ), and colour bars for NV12. Each is
 * exactly frameSize bytes.
 */
std::vector<uint8_t> rawPattern(const RawFrameSettings &settings, unsigned index);
std::vector<uint8_t> nv12Pattern(const Nv12Settings &settings);

} /* namespace sim */

#endif /* SIM_FRAME_SETTINGS_H */
