/* SPDX-License-Identifier: MIT */
/*
 * The simulated image sensor: the scene through a lens and a colour filter
 * array into a raw Bayer mosaic of 16-bit little-endian samples.
 *
 * The truths of the sensor (struct visp_sensor) are the simulator's, never
 * the protocol's. For a sample at (x, y) of Bayer colour c (r, gr, gb, b;
 * gr and gb are both green), channel ch (r, g or b) of the scene's
 * response p (visp_scene.h, Q12 of the white's green):
 *
 *   F        = light / 1000 * exposure / 10000 us                 (the light)
 *   V(x, y)  = 1 - vignette[ch] * r^2 / R^2                       (lens fall-off)
 *   S        = F * V * p / 4096 * (1 + prnu * n_p) * range[c]     (DN at unit gain)
 *   e        = min(S / K, full_well)                              (electrons)
 *   DN       = pedestal[c] + dsnu * n_d + K g e + temporal noise, clipped to 0..2^bits-1
 *   variance = (K g)^2 (e + read_noise_e^2)                       (temporal, DN^2)
 *
 * with range[c] = 2^bits - 1 - pedestal[c], r the distance of the sample's
 * centre from the frame's centre and R half the frame's diagonal; K the
 * conversion gain (DN per electron at unit analogue gain, at the frames'
 * bit depth) and g the analogue gain. So a green response of 4096 reaches
 * the range at the frame's centre at light 1000, 10 ms and unit gain; the
 * light sets the DN, and the conversion gain the electrons behind them
 * (their noise and the full well). n_p and n_d are a fixed pattern: per
 * site, drawn from the seed and the site's row alone, the same in every
 * frame (sd 1, uniform: a byte each); the temporal noise is Gaussian
 * (a sum of four uniform bytes) from the seed, the frame index and the row.
 * A conversion gain of 0 is a sensor without temporal noise or full well;
 * a full well of 0 does not clip. A few sites are defective: even-numbered
 * defects are hot (full scale), odd ones dead (0), at positions drawn from
 * the seed. The same settings give the same bytes.
 *
 * No 3x3 matrix makes a real camera's channels exact (the palette comes
 * from measured spectra), so a tuning can only come close: black level =
 * pedestal, lens shading = 1 / V per channel, white balance on the flat
 * white, the least-squares colour matrix (sim/isp_tuning.h).
 *
 * Rendering needs a caller workspace of visp_raw_workspace() bytes; a frame
 * is prepared once (visp_raw_begin) and then made whole or a few rows at a
 * time (visp_raw_rows), in any order; visp_raw_rows_into() takes a row
 * buffer of the caller's, so that bands of rows can be made at once on
 * several threads from one prepared frame.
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

/* Bounds the renderer holds the truths to. */
#define VISP_VIGNETTE_MAX	 4096u	     /* Q12: the corners dark */
#define VISP_CONVERSION_GAIN_MAX (16u << 16) /* 16 DN per electron */
#define VISP_READ_NOISE_E_MAX	 (1000u << 4)
#define VISP_FULL_WELL_MAX	 10000000u
#define VISP_DSNU_MAX		 (64u << 4) /* 64 DN */
#define VISP_PRNU_MAX		 16384u	    /* 25% */

struct visp_sensor {
	uint32_t bayer;		  /* enum visp_bayer */
	uint32_t bits;		  /* 8..16, default 10 */
	uint16_t pedestal[4];	  /* black level by colour r, gr, gb, b, DN; default 64 each */
	uint32_t vignette[3];	  /* corner fall-off of r, g, b, Q12; default 0.46, 0.40, 0.34 */
	uint32_t conversion_gain; /* DN per electron at unit gain and the frames' depth, Q16;
				     default 0.05 */
	uint32_t read_noise_e;	  /* electrons, Q4; default 30 (1.5 DN) */
	uint32_t full_well;	  /* electrons (the signal clips there); default 20000 */
	uint32_t dsnu;		  /* sd of a fixed offset per site, DN, Q4; default 0.5 DN */
	uint32_t prnu;		  /* sd of a fixed gain per site, Q16 fraction; default 1% */
	uint32_t seed;		  /* default 1 */
	uint32_t defects;	  /* defective sites, at most VISP_MAX_DEFECTS; default 24 */
	uint32_t frame;		  /* the capture's number: its temporal noise is its own (the
				     fixed pattern is not); default 0 */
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
	uint32_t factor;	 /* F (times the analogue gain), Q12 of range per Q12 response */
	uint32_t range[4];	 /* full - pedestal */
	uint32_t cap;		 /* the full well, Q12 of range (at most 8191) */
	uint32_t *gain[4];	 /* by colour, the fixed pattern's gain by its byte times the
				    range, Q(12 - gain_shift) */
	uint32_t gain_shift;	 /* bits - 6 */
	int32_t *offset;	 /* and its offset, DN Q16 */
	uint16_t *vx[3], *vy[3]; /* fall-off by channel per column and per row, Q12 */
	uint32_t *sigma;	 /* noise scale by signal >> shift */
	uint16_t *row;		 /* one scene row */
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
/* The same with a scene row of the caller's (visp_raw_row_size() bytes): several at once. */
size_t visp_raw_row_size(uint32_t width);
void visp_raw_rows_into(const struct visp_raw_frame *frame, uint32_t y0, uint32_t rows,
			uint8_t *out, uint16_t *row);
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
