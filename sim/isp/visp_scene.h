/* SPDX-License-Identifier: MIT */
/*
 * The scene in front of the simulated sensor.
 *
 * A scene is drawn in code at any frame size, as linear reflectances (Q12,
 * 4096 = a perfect white reflector) in linear sRGB primaries, one row at a
 * time. The chart scene holds, on a dark grey background (10%):
 *
 * - the 24-patch colour chart, 4 rows x 6 columns, on a near-black (3%)
 *   surround, each patch drawn with its published sRGB value decoded to
 *   linear light (visp_tables.h), so that a perfect camera gives back the
 *   reference sRGB values;
 * - a slanted edge: a dark (5%) square on a light (80%) ground, turned
 *   5 degrees, anti-aliased, for sharpness;
 * - a flat mid grey (18%) area;
 * - a grey ramp, linear in reflectance from 0 at the left to 100% at the
 *   right.
 *
 * visp_scene_layout() says where each lies in pixels for a frame size, so
 * no tool needs to find the chart. Other scenes: flat (80% everywhere, for
 * lens shading), dark (the lens capped: no light reaches the sensor) and
 * pattern (the board's old test patterns, which this library does not
 * draw: the caller keeps its own).
 *
 * The light falling on the scene is a blackbody of the scene's colour
 * temperature (2000..12000 K, default 6500 K: the chart's reference values
 * are for D65) at a relative level (default VISP_LIGHT_DEFAULT). Colour
 * under an illuminant is the reflectance times the illuminant's white in
 * linear sRGB, scaled to luminance 1 (a von Kries model in sRGB primaries).
 */
#ifndef VISP_SCENE_H
#define VISP_SCENE_H

#include "visp_base.h"
#include "visp_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

enum visp_scene_kind {
	VISP_SCENE_PATTERN = 0,
	VISP_SCENE_CHART = 1,
	VISP_SCENE_FLAT = 2,
	VISP_SCENE_DARK = 3,
};

#define VISP_KELVIN_DEFAULT 6500
/* The white patch at about 72% of full scale in G (a perfect white at the centre: 100%). */
#define VISP_LIGHT_DEFAULT 1000
#define VISP_LIGHT_MAX	   100000

struct visp_scene {
	uint32_t kind;	 /* enum visp_scene_kind */
	uint32_t kelvin; /* clamped to 2000..12000 */
	uint32_t light;	 /* relative light level, 0..VISP_LIGHT_MAX */
};

struct visp_rect {
	uint32_t x, y, w, h;
};

struct visp_layout {
	struct visp_rect chart;		      /* the chart with its surround */
	struct visp_rect patch[VISP_PATCHES]; /* row by row from the top left */
	struct visp_rect ramp;		      /* the grey ramp, 0 at x, 100% at x + w - 1 */
	struct visp_rect edge;		      /* the light ground of the slanted edge */
	struct visp_rect edge_square;	      /* the dark square before it is turned */
	struct visp_rect flat;		      /* the 18% grey area */
};

/* Reflectances (Q12) of the chart scene's areas. */
#define VISP_REFL_BACKGROUND 410
#define VISP_REFL_SURROUND   123
#define VISP_REFL_EDGE_LIGHT 3277
#define VISP_REFL_EDGE_DARK  205
#define VISP_REFL_FLAT_GREY  737
#define VISP_REFL_FLAT_FIELD 3277
#define VISP_EDGE_DEGREES    5

void visp_scene_defaults(struct visp_scene *scene);
void visp_scene_layout(uint32_t width, uint32_t height, struct visp_layout *layout);

/* The illuminant's white in linear sRGB, Q12, scaled to luminance 4096 (Rec. 709 weights). */
void visp_illuminant(uint32_t kelvin, uint32_t rgb[3]);

/* Row y of the scene: width reflectances r, g, b (Q12) into rgb (3 * width entries). */
void visp_scene_row(const struct visp_scene *scene, const struct visp_layout *layout,
		    uint32_t width, uint32_t y, uint16_t *rgb);

#ifdef __cplusplus
}
#endif

#endif /* VISP_SCENE_H */
