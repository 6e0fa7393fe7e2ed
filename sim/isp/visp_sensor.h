/* SPDX-License-Identifier: MIT */
/*
 * The simulated image sensor: the scene through a lens and a colour filter
 * array into a raw Bayer mosaic of 16-bit little-endian samples.
 *
 * The truths of the sensor (struct visp_sensor) are the simulator's, never
 * the protocol's. For a sample at (x, y) of Bayer colour c (r, gr, gb, b;
 * gr and gb are both green):
 *
 *   signal  = F * V(x, y) * sum_j S[c] * M[c][j] * L[j] * refl[j]      (0..1 of range)
 *   F       = light / 1000 * exposure / 10000 us * gain / 256
 *   V(x, y) = 1 - vignette * r^2 / R^2                           (lens fall-off)
 *   DN      = pedestal[c] + signal * (2^bits - 1 - pedestal[c]) + noise, clipped to 0..2^bits-1
 *
 * with refl the scene's linear reflectance, L the illuminant's white
 * (visp_illuminant), M the colour cross-talk matrix (rows sum to 1), S the
 * channel sensitivities, r the distance of the sample's centre from the
 * frame's centre and R half the frame's diagonal (default vignette 0.40:
 * the corners get 60% of the centre's light). Noise is Gaussian (a sum of
 * four uniform bytes) with variance read^2 + DN_signal * gain / 256 *
 * range / full_well: read noise in DN plus the shot noise of full_well
 * electrons at full scale. A few sites are defective: even-numbered
 * defects are hot (full scale), odd ones dead (0), at positions drawn from
 * the seed. Everything random comes from the seed, the frame index and the
 * row: the same settings give the same bytes.
 *
 * A perfect tuning therefore exists: black level = pedestal, lens shading
 * = 1 / V, white balance = 1 / (S * M * L) (scaled to the green), colour
 * matrix = the inverse of (WB * S * M * diag(L)), an sRGB gamma curve.
 *
 * Rendering needs a caller workspace of visp_raw_workspace() bytes; a frame
 * is prepared once (visp_raw_begin) and then made whole or a few rows at a
 * time (visp_raw_rows), in any order.
 */
#ifndef VISP_SENSOR_H
#define VISP_SENSOR_H

#include "visp_base.h"
#include "visp_scene.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bayer orders: the colour of a site is ((y & 1) << 1 | (x & 1)) ^ order. */
enum visp_bayer {
	VISP_BAYER_RGGB = 0,
	VISP_BAYER_GRBG = 1,
	VISP_BAYER_GBRG = 2,
	VISP_BAYER_BGGR = 3,
};

/* Colours of the mosaic, in the order of the parameter stores' channel fields. */
enum visp_colour {
	VISP_R = 0,
	VISP_GR = 1,
	VISP_GB = 2,
	VISP_B = 3,
};

#define VISP_MAX_DEFECTS 64
#define VISP_WHITE_LEVEL 4096 /* F at light 1000, Q12 */

struct visp_sensor {
	uint32_t bayer;		 /* enum visp_bayer */
	uint32_t bits;		 /* 8..16, default 10 */
	uint16_t pedestal[4];	 /* black level by colour r, gr, gb, b, DN; default 64 each */
	uint16_t sensitivity[3]; /* r, g, b, Q12; default 0.60, 1.00, 0.75 */
	int16_t crosstalk[3][3]; /* M, Q12, rows sum to 4096 */
	uint16_t vignette;	 /* corner fall-off, Q12; default 0.40 */
	uint16_t read_noise;	 /* DN, Q4; default 1.5 DN */
	uint32_t full_well;	 /* electrons at full scale; 0: no shot noise; default 20000 */
	uint32_t seed;		 /* default 1 */
	uint32_t defects;	 /* defective sites, at most VISP_MAX_DEFECTS; default 24 */
};

/* One exposure: from the ae store (visp_shot_from_stores) or set by the caller. */
struct visp_shot {
	uint32_t exposure_us; /* 1..1000000 */
	uint32_t gain;	      /* analogue gain, Q8, 256..4096 */
	uint32_t divisor;     /* exposure / divisor: 1, or the WDR ratio for the short frame */
	uint32_t auto_target; /* 0: manual; else AE picks the exposure for this mean Y */
	uint32_t index;	      /* frame index (0 long, 1 short): a noise stream of its own */
};

struct visp_raw_frame {
	struct visp_scene scene;
	struct visp_sensor sensor;
	struct visp_layout layout;
	uint32_t width, height, full, shift, exposure_us, index;
	int32_t a[4][3];   /* per colour: signal (Q12 of range) per Q12 reflectance */
	uint32_t range[4]; /* full - pedestal */
	uint16_t *vx, *vy; /* vignette fall-off per column and per row, Q12 */
	uint32_t *sigma;   /* noise scale by signal >> shift */
	uint16_t *row;	   /* one scene row */
	uint16_t defect_x[VISP_MAX_DEFECTS], defect_y[VISP_MAX_DEFECTS];
};

void visp_sensor_defaults(struct visp_sensor *sensor);
static inline uint32_t visp_colour_at(uint32_t bayer, uint32_t x, uint32_t y)
{
	return (((y & 1) << 1) | (x & 1)) ^ (bayer & 3);
}

/*
 * The exposure of raw frame index (0, or 1 for the short WDR frame) as the
 * ae store (and, for index 1, the wdr store's ratio) say. stores[id] and
 * sizes[id], by parId; a missing store or field reads as untuned.
 */
void visp_shot_from_stores(const uint8_t *const *stores, const uint32_t *sizes, uint32_t index,
			   struct visp_shot *shot);

size_t visp_raw_workspace(uint32_t width, uint32_t height);
/* 0, or -1 for a size of 0, a small workspace or the pattern scene (not drawn here). */
int visp_raw_begin(struct visp_raw_frame *frame, const struct visp_scene *scene,
		   const struct visp_sensor *sensor, const struct visp_shot *shot, uint32_t width,
		   uint32_t height, void *work, size_t work_size);
/* Rows y0 .. y0 + rows - 1 into out (2 * width bytes a row). Uses the frame's workspace. */
void visp_raw_rows(const struct visp_raw_frame *frame, uint32_t y0, uint32_t rows, uint8_t *out);
/* A whole frame: 2 * width * height bytes into out; the workspace also holds the frame's
 * state (visp_render_raw_workspace bytes). */
size_t visp_render_raw_workspace(uint32_t width, uint32_t height);
int visp_render_raw(const struct visp_scene *scene, const struct visp_sensor *sensor,
		    const struct visp_shot *shot, uint32_t width, uint32_t height, uint8_t *out,
		    void *work, size_t work_size);

/* a * b / c for setup values (c > 0), with 64-bit products and a 32-bit division. */
uint32_t visp_muldiv(uint32_t a, uint32_t b, uint32_t c);

#ifdef __cplusplus
}
#endif

#endif /* VISP_SENSOR_H */
