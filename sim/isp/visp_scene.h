/* SPDX-License-Identifier: MIT */
/*
 * The scene in front of the simulated sensor.
 *
 * A scene is drawn in code at any frame size, one row at a time, as what
 * the sensor's colour channels see of it under the scene's light: per
 * pixel the response (Q12) of the channel its Bayer site samples, from the
 * scene's palette
 * (visp_palette.h, worked out in user space from measured spectra). The
 * neutral parts are spectrally flat: one of reflectance k (Q12, 4096 = a
 * perfect white reflector) gives k * white[c] >> 12. The chart scene holds,
 * on a dark grey background (10%):
 *
 * - the 24-patch colour chart, 4 rows x 6 columns, on a near-black (3%)
 *   surround, each patch drawn with its own response (palette.patch[n]);
 * - a slanted edge: a dark (5%) square on a light (80%) ground, turned
 *   5 degrees, anti-aliased, for sharpness;
 * - a flat mid grey (18%) area;
 * - a grey ramp, linear in reflectance from 0 at the left to 100% at the
 *   right.
 *
 * visp_scene_layout() says where each lies in pixels for a frame size, so
 * no tool needs to find the chart. The chart can also be placed elsewhere
 * (struct visp_chart_place): moved, scaled, turned and tilted, drawn over
 * the other parts; its layout rectangles then no longer say where it lies
 * (visp_chart_corners() does). Other scenes: flat (80% everywhere, for
 * lens shading), dark (the lens capped: no light reaches the sensor) and
 * pattern (the board's old test patterns, which this library does not
 * draw: the caller keeps its own).
 *
 * The light's colour is the palette's; its level is relative (default
 * VISP_LIGHT_DEFAULT). A response is capped at VISP_RESPONSE_MAX (eight
 * times the white's green) as it is drawn.
 */
#ifndef VISP_SCENE_H
#define VISP_SCENE_H

#include "visp_base.h"
#include "visp_palette.h"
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

/* The white patch at about 72% of full scale in G (a perfect white at the centre: 100%). */
#define VISP_LIGHT_DEFAULT 1000
#define VISP_LIGHT_MAX	   100000
#define VISP_RESPONSE_MAX  32767

/*
 * Where the chart lies when placed is not 0 (0: the default layout). Its
 * centre is at cx, cy (fractions of the frame's width and height, Q16); its
 * size is scale times the default chart's (Q12, 4096: the default size);
 * it is turned by angle (tenths of a degree, clockwise in the picture) and
 * tilted by tilt (Q12), a perspective in which the chart's rows are
 * stretched by 1 / (1 - tilt * v / h) at a height v from its centre (h its
 * height): a positive tilt makes its bottom edge wider than its top one.
 */
struct visp_chart_place {
	uint32_t placed;
	uint32_t cx, cy; /* Q16, 0..65536 */
	uint32_t scale;	 /* Q12, VISP_CHART_SCALE_MIN..VISP_CHART_SCALE_MAX */
	int32_t angle;	 /* tenths of a degree, -VISP_CHART_ANGLE_MAX..VISP_CHART_ANGLE_MAX */
	int32_t tilt;	 /* Q12, -VISP_CHART_TILT_MAX..VISP_CHART_TILT_MAX */
};

#define VISP_CHART_SCALE_MIN 410  /* a tenth of the default size */
#define VISP_CHART_SCALE_MAX 6554 /* 1.6 times it */
#define VISP_CHART_ANGLE_MAX 450
#define VISP_CHART_TILT_MAX  1229 /* 0.3 */

struct visp_scene {
	uint32_t kind;	/* enum visp_scene_kind */
	uint32_t light; /* relative light level, 0..VISP_LIGHT_MAX */
	struct visp_chart_place chart;
	struct visp_palette palette; /* the camera's channels under the light */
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
	uint32_t width, height;		      /* of the frame */
};

/* Reflectances (Q12) of the chart scene's neutral areas. */
#define VISP_REFL_BACKGROUND 410
#define VISP_REFL_SURROUND   123
#define VISP_REFL_EDGE_LIGHT 3277
#define VISP_REFL_EDGE_DARK  205
#define VISP_REFL_FLAT_GREY  737
#define VISP_REFL_FLAT_FIELD 3277
#define VISP_EDGE_DEGREES    5

/* The chart at the default light level; the palette all zero (a black scene) until set. */
void visp_scene_defaults(struct visp_scene *scene);
void visp_scene_layout(uint32_t width, uint32_t height, struct visp_layout *layout);

/* 1 when a placement's fields are in their ranges (one not placed always is). */
int visp_chart_place_valid(const struct visp_chart_place *place);

/*
 * The corners of the chart with its surround in a width x height frame, in
 * 16ths of a pixel from the frame's top-left edge: x, y of the top-left,
 * top-right, bottom-right and bottom-left corners (as the chart is read:
 * the top-left one by the dark skin patch).
 */
void visp_chart_corners(const struct visp_chart_place *place, uint32_t width, uint32_t height,
			int32_t xy[8]);

/*
 * Row y of the scene as a mosaic: width responses (Q12) into row, of each
 * pixel the channel its site of the Bayer order (enum visp_bayer) samples:
 * r for r sites, g for gr and gb, b for b.
 */
void visp_scene_row(const struct visp_scene *scene, const struct visp_layout *layout,
		    uint32_t width, uint32_t y, uint32_t bayer, uint16_t *row);

#ifdef __cplusplus
}
#endif

#endif /* VISP_SCENE_H */
