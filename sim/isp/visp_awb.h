/* SPDX-License-Identifier: MIT */
/*
 * The simulated ISP's white balance by the light: statistics of the frame,
 * the light's temperature found on the white-balance curve (or given by
 * hand), and the colour matrix and lens-shading colour tables interpolated
 * by that temperature (fields: visp_layout.h, the profile's awb, ccm and lsc).
 *
 * Statistics: the frame after black level (and WDR, defect correction) in
 * VISP_STATS_COLS x VISP_STATS_ROWS blocks; a block with more than a
 * 32nd of its sampled 2 x 2 cells clipped (a sample at 4000 or more), or
 * whose green mean is below 64, is left out; the others ("used") give a
 * point (r/g, b/g) after the shading gain at the block's centre (without the
 * colour tables, which the estimate chooses). A point is kept when it lies
 * within awb bound.side of the curve (green: the side towards less r and b)
 * and projects onto it between bound.kelvin low and high (0: no bound). The
 * estimate is where the kept points' mean projects onto the curve (no point
 * kept: the mean of the used ones; none used: the curve's middle), within
 * bound.kelvin. Along the curve and between tables everything is linear in
 * mired (10^6 / kelvin), clamped at the ends, so the matrix is a continuous
 * function of the temperature and, at a table's temperature, that table.
 */
#ifndef VISP_AWB_H
#define VISP_AWB_H

#include "visp_pipeline.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VISP_STATS_COLS 32
#define VISP_STATS_ROWS 24

enum visp_awb_source {
	VISP_AWB_NONE = 0,	/* no temperature: the tables rest */
	VISP_AWB_ESTIMATED = 1, /* awb mode 2: found on the curve */
	VISP_AWB_BY_HAND = 2	/* awb kelvin */
};

/* What the white balance decided for one frame (the awb-info record's fields). */
struct visp_awb {
	uint32_t source;	/* enum visp_awb_source */
	uint32_t mired;		/* 16 * 10^6 / kelvin (mired in Q4); 0 with no source */
	uint32_t kelvin;	/* 16 * 10^6 / mired, rounded */
	uint32_t curve_gains;	/* 1: gain[] comes from the curve (mode 2 with a curve) */
	uint32_t gain[4];	/* Q10, as applied */
	uint32_t ccm_table[2];	/* the ccm tables either side (low, high kelvin) */
	uint32_t ccm_weight[2]; /* Q12, summing to 4096; 0, 0 with no table in use */
	uint32_t lsc_table[2], lsc_weight[2];
	uint32_t kept, used;	   /* blocks kept near the curve, blocks neither clipped nor dark */
	uint32_t mean_rg, mean_bg; /* Q12: the kept blocks' mean */
};

/* Samples after black level: 12-bit codes, sample (0, 0) at p, rows stride samples apart. */
struct visp_awb_frame {
	const uint16_t *p;
	uint32_t stride, width, height, bayer;
};

/* The temperature (and, in mode 2, the curve's gains) of a frame: d is filled in whole. */
void visp_awb_decide(const struct visp_stores *st, const struct visp_awb_frame *frame,
		     struct visp_awb *d);

/*
 * The same in two steps, for a frame worked on in bands of rows: the blocks'
 * sums (visp_awb_gather, once a band: the blocks whose first row lies in
 * [y0, y1), into s, which it sets), added up band by band (sums of
 * integers: the same whatever the bands), then the decision from the whole
 * frame's (visp_awb_settle; NULL: no statistics).
 */
struct visp_awb_stats {
	uint32_t used, kept;
	uint32_t sum[4]; /* Q12: r/g and b/g of the kept blocks, then of the used ones */
};

void visp_awb_gather(const struct visp_stores *st, const struct visp_awb_frame *frame, uint32_t y0,
		     uint32_t y1, struct visp_awb_stats *s);
void visp_awb_add(struct visp_awb_stats *total, const struct visp_awb_stats *s);
void visp_awb_settle(const struct visp_stores *st, const struct visp_awb_stats *s,
		     struct visp_awb *d);

/* The colour matrix (Q10, row-major) for d: from the ccm tables when d has a temperature. */
void visp_awb_matrix(const struct visp_stores *st, const struct visp_awb *d, int32_t m[9]);

/*
 * The lens-shading grid for d: grid[(c * rows + row) * cols + col] (Q10, at
 * most 4095), the store's grids or, with colour tables and a temperature,
 * gr's grid times the tables' ratio for r and b.
 */
void visp_awb_shading(const struct visp_stores *st, const struct visp_awb *d, uint16_t *grid);

/* d's fields into an awb-info record of size bytes (the record's other bytes kept). */
void visp_awb_info_put(const struct visp_awb *d, uint8_t *record, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* VISP_AWB_H */
