/* SPDX-License-Identifier: MIT */
/*
 * White balance by the light (see visp_awb.h): block statistics, the
 * projection onto the curve, and the interpolation of the tables. Ratios
 * are Q12 (taken up to 4), temperatures mired in Q4 (16 * 10^6 / kelvin),
 * weights Q12; every product fits 32 bits.
 */
#include "visp_awb.h"

#include "visp_sensor.h"

#define CLIP_CODE 4000
#define DARK_CODE 64
#define RATIO_MAX 16383 /* the profile's limit of curve.rg and curve.bg: 4 */
#define MIRED_Q4  16000000u
#define KELVIN_LO 1000
#define KELVIN_HI 20000

struct curve {
	uint32_t n;
	int32_t rg[VISP_AWB_CURVE_POINTS], bg[VISP_AWB_CURVE_POINTS];
	int32_t mired[VISP_AWB_CURVE_POINTS]; /* falling: the points by rising kelvin */
};

/* Where a point projects onto the curve. */
struct foot {
	int32_t mired;
	int32_t across; /* distance from the curve (Q12), < 0 on the green side */
};

static uint32_t rd(const struct visp_stores *st, uint32_t id, uint32_t at, uint32_t fallback)
{
	return visp_le16(st->data[id], st->size[id], at, fallback);
}

static int32_t mired_of(uint32_t kelvin)
{
	return (int32_t)(MIRED_Q4 / (uint32_t)visp_clamp((int32_t)kelvin, KELVIN_LO, KELVIN_HI));
}

static uint32_t count_of(const struct visp_stores *st, uint32_t id, uint32_t at, uint32_t most)
{
	uint32_t n = rd(st, id, at, 0);

	return n > most ? most : n;
}

/* The curve's points in use, sorted by rising kelvin. */
static void load_curve(const struct visp_stores *st, struct curve *c)
{
	uint32_t i, j;

	c->n = count_of(st, VPIX_ID_AWB, VISP_AWB_CURVE_COUNT, VISP_AWB_CURVE_POINTS);
	for (i = 0; i < c->n; i++) {
		int32_t m = mired_of(rd(st, VPIX_ID_AWB, VISP_AWB_CURVE_KELVIN + 2 * i, 0));
		int32_t rg =
			visp_clamp((int32_t)rd(st, VPIX_ID_AWB, VISP_AWB_CURVE_RG + 2 * i, 4096), 1,
				   RATIO_MAX);
		int32_t bg =
			visp_clamp((int32_t)rd(st, VPIX_ID_AWB, VISP_AWB_CURVE_BG + 2 * i, 4096), 1,
				   RATIO_MAX);

		for (j = i; j > 0 && c->mired[j - 1] < m; j--) {
			c->mired[j] = c->mired[j - 1];
			c->rg[j] = c->rg[j - 1];
			c->bg[j] = c->bg[j - 1];
		}
		c->mired[j] = m;
		c->rg[j] = rg;
		c->bg[j] = bg;
	}
}

/* The nearest point of the curve (n >= 2) to (x, y). */
static void project(const struct curve *c, int32_t x, int32_t y, struct foot *f)
{
	uint32_t best = 0xffffffffu, i;

	for (i = 0; i + 1 < c->n; i++) {
		int32_t ax = c->rg[i], ay = c->bg[i];
		int32_t dx = c->rg[i + 1] - ax, dy = c->bg[i + 1] - ay;
		int32_t px = x - ax, py = y - ay, ex, ey, t = 0, cross, origin;
		int32_t len2 = dx * dx + dy * dy, dot = px * dx + py * dy;
		uint32_t d2;

		if (len2 > 0)
			t = dot <= 0 ? 0
			    : dot >= len2
				    ? 4096
				    : (int32_t)visp_muldiv((uint32_t)dot, 4096, (uint32_t)len2);
		ex = px - ((dx * t) >> 12);
		ey = py - ((dy * t) >> 12);
		d2 = (uint32_t)(ex * ex) + (uint32_t)(ey * ey);
		if (d2 >= best)
			continue;
		best = d2;
		cross = dx * py - dy * px;
		origin = dy * ax - dx * ay; /* the cross product of the origin */
		f->across = (int32_t)visp_isqrt(d2);
		if ((cross < 0) == (origin < 0) && cross)
			f->across = -f->across;
		f->mired = c->mired[i] + (((c->mired[i + 1] - c->mired[i]) * t) >> 12);
	}
}

/* A curve's r/g or b/g (values v) at mired m, linear in mired, clamped at the ends. */
static int32_t along(const struct curve *c, const int32_t *v, int32_t m)
{
	uint32_t i;

	if (m >= c->mired[0])
		return v[0];
	for (i = 0; i + 1 < c->n; i++)
		if (m >= c->mired[i + 1]) {
			int32_t span = c->mired[i] - c->mired[i + 1];

			return span ? v[i] + (v[i + 1] - v[i]) * (c->mired[i] - m) / span : v[i];
		}
	return v[c->n - 1];
}

/*
 * A grid of the lsc store (Q10 codes, clipped at 4095) of rows x cols points
 * from offset first, row by row, read bilinearly at (px, py), Q12 of a cell;
 * past the last point, the last cell's edge.
 */
static uint32_t grid_at(const struct visp_stores *st, uint32_t first, uint32_t rows, uint32_t cols,
			uint32_t px, uint32_t py)
{
	uint32_t col = px >> 12, row = py >> 12, fx = px & 4095, fy = py & 4095, v[4], k;

	if (col >= cols - 1) {
		col = cols - 2;
		fx = 4096;
	}
	if (row >= rows - 1) {
		row = rows - 2;
		fy = 4096;
	}
	for (k = 0; k < 4; k++) {
		v[k] = rd(st, VPIX_ID_LSC, first + ((row + (k >> 1)) * cols + col + (k & 1)) * 2,
			  1024);
		v[k] = v[k] > 4095 ? 4095 : v[k];
	}
	return (((v[0] * (4096 - fx) + v[1] * fx) >> 12) * (4096 - fy) +
		((v[2] * (4096 - fx) + v[3] * fx) >> 12) * fy) >>
	       12;
}

/* The shading gain (Q10) of grid channel g at pixel (x, y), bilinear on the lsc grid. */
static uint32_t shade_at(const struct visp_stores *st, uint32_t g, uint32_t x, uint32_t y,
			 uint32_t w, uint32_t h)
{
	return grid_at(st, VISP_LSC_OFFSET(g, 0, 0), VISP_LSC_ROWS, VISP_LSC_COLS,
		       x * (VISP_LSC_COLS - 1) * 4096 / (w > 1 ? w - 1 : 1),
		       y * (VISP_LSC_ROWS - 1) * 4096 / (h > 1 ? h - 1 : 1));
}

/* The store's grid a channel's shading starts from: gr's for r and b under colour tables. */
static uint32_t grid_of(uint32_t c, int tables)
{
	return tables && (c == VISP_R || c == VISP_B) ? VISP_GR : c;
}

static uint32_t ratio_at(const struct visp_stores *st, uint32_t base, uint32_t t, uint32_t px,
			 uint32_t py);

/*
 * The shading gain (Q10) the statistics give colour k at the block centred
 * on (x, y): its grid's, and under colour tables, for r and b, times the
 * middle table's ratio. The estimate chooses the tables, so it cannot wait
 * for them; the fall-off's colour changes little from one light to another,
 * and without any table the off-centre blocks would read redder or bluer
 * than the centre and move the estimate.
 */
static uint32_t stats_shade(const struct visp_stores *st, uint32_t k, uint32_t tables, uint32_t x,
			    uint32_t y, uint32_t w, uint32_t h)
{
	uint32_t gain = shade_at(st, grid_of(k, tables > 0), x, y, w, h);

	if (tables && (k == VISP_R || k == VISP_B)) {
		uint32_t px = visp_muldiv(x, (VISP_LSC_CCOLS - 1) * 4096, w > 1 ? w - 1 : 1);
		uint32_t py = visp_muldiv(y, (VISP_LSC_CROWS - 1) * 4096, h > 1 ? h - 1 : 1);

		gain = gain * ratio_at(st, k == VISP_R ? VISP_LSC_TABLE_R : VISP_LSC_TABLE_B,
				       (tables - 1) / 2, px, py) >>
		       10;
	}
	return gain;
}

/* The points of the blocks whose first row lies in [y0, y1): kept ones into sum[0..1], used
 * ones into sum[2..3]. */
void visp_awb_gather(const struct visp_stores *st, const struct visp_awb_frame *fr, uint32_t y0,
		     uint32_t y1, struct visp_awb_stats *out)
{
	uint32_t side[2], lo, hi, bx, by, x, y, k, *sum = out->sum;
	uint32_t tables = count_of(st, VPIX_ID_LSC, VISP_LSC_TABLE_COUNT, VISP_LSC_TABLES);
	struct curve curve, *c = &curve;

	side[0] = rd(st, VPIX_ID_AWB, VISP_AWB_BOUND_SIDE, 0);
	side[1] = rd(st, VPIX_ID_AWB, VISP_AWB_BOUND_SIDE + 2, 0);
	lo = rd(st, VPIX_ID_AWB, VISP_AWB_BOUND_KELVIN, 0);
	hi = rd(st, VPIX_ID_AWB, VISP_AWB_BOUND_KELVIN + 2, 0);
	memset(out, 0, sizeof(*out));
	load_curve(st, c);
	for (by = 0; by < VISP_STATS_ROWS; by++) {
		uint32_t b0 = (by * fr->height / VISP_STATS_ROWS) & ~1u;
		uint32_t b1 = ((by + 1) * fr->height / VISP_STATS_ROWS) & ~1u;

		if (b0 < y0 || b0 >= y1)
			continue; /* another band's block row */
		for (bx = 0; bx < VISP_STATS_COLS; bx++) {
			uint32_t x0 = (bx * fr->width / VISP_STATS_COLS) & ~1u;
			uint32_t x1 = ((bx + 1) * fr->width / VISP_STATS_COLS) & ~1u;
			uint32_t s[4] = { 0, 0, 0, 0 }, mean[4], n = 0, clipped = 0, g;
			int32_t rg, bg;
			struct foot f;

			for (y = b0; y + 1 < b1; y += 4)
				for (x = x0; x + 1 < x1; x += 4) {
					const uint16_t *p = fr->p + (size_t)y * fr->stride + x;
					uint32_t v[4] = { p[0], p[1], p[fr->stride],
							  p[fr->stride + 1] };
					int clip = 0;

					for (k = 0; k < 4; k++) {
						s[visp_colour_at(fr->bayer, x + (k & 1),
								 y + (k >> 1))] += v[k];
						clip |= v[k] >= CLIP_CODE;
					}
					n++;
					clipped += (uint32_t)clip;
				}
			if (!n || clipped * 32 > n)
				continue;
			for (k = 0; k < 4; k++) /* Q4 means, times the shading gain at the centre */
				mean[k] = (s[k] * 16 /
					   n) * stats_shade(st, k, tables, (x0 + x1) / 2,
							    (b0 + b1) / 2, fr->width, fr->height) >>
					  10;
			g = (mean[VISP_GR] + mean[VISP_GB]) / 2;
			if (s[VISP_GR] + s[VISP_GB] < 2 * DARK_CODE * n || !g)
				continue;
			out->used++;
			rg = (int32_t)visp_muldiv(mean[VISP_R], 4096, g);
			bg = (int32_t)visp_muldiv(mean[VISP_B], 4096, g);
			rg = rg > RATIO_MAX ? RATIO_MAX : rg;
			bg = bg > RATIO_MAX ? RATIO_MAX : bg;
			sum[2] += (uint32_t)rg;
			sum[3] += (uint32_t)bg;
			if (c->n < 2)
				continue;
			project(c, rg, bg, &f);
			if ((f.across < 0 ? (uint32_t)-f.across > side[0]
					  : (uint32_t)f.across > side[1]) ||
			    (lo && f.mired > mired_of(lo)) || (hi && f.mired < mired_of(hi)))
				continue;
			out->kept++;
			sum[0] += (uint32_t)rg;
			sum[1] += (uint32_t)bg;
		}
	}
}

/* Of the first n tables, whose kelvin lie at at(t), the two either side of mired m. */
static void between(const struct visp_stores *st, uint32_t id, uint32_t n, uint32_t first,
		    uint32_t stride, int32_t m, uint32_t pick[2], uint32_t weight[2])
{
	int32_t best[2] = { 0, 0 }, tm;
	int found[2] = { 0, 0 };
	uint32_t t;

	weight[0] = weight[1] = 0;
	pick[0] = pick[1] = 0;
	if (!n)
		return;
	for (t = 0; t < n; t++) {
		tm = mired_of(rd(st, id, first + t * stride, 0));
		/* low: the nearest at or below the temperature (mired at or above m) */
		if (tm >= m && (!found[0] || tm < best[0])) {
			found[0] = 1;
			best[0] = tm;
			pick[0] = t;
		}
		if (tm <= m && (!found[1] || tm > best[1])) {
			found[1] = 1;
			best[1] = tm;
			pick[1] = t;
		}
	}
	if (!found[0]) {
		pick[0] = pick[1];
		best[0] = best[1];
	}
	if (!found[1]) {
		pick[1] = pick[0];
		best[1] = best[0];
	}
	weight[1] = best[0] > best[1] ? (uint32_t)((best[0] - m) * 4096 / (best[0] - best[1])) : 0;
	weight[0] = 4096 - weight[1];
}

void visp_awb_add(struct visp_awb_stats *total, const struct visp_awb_stats *s)
{
	uint32_t k;

	total->used += s->used;
	total->kept += s->kept;
	for (k = 0; k < 4; k++)
		total->sum[k] += s->sum[k];
}

void visp_awb_decide(const struct visp_stores *st, const struct visp_awb_frame *frame,
		     struct visp_awb *d)
{
	struct visp_awb_stats s;

	if (frame && rd(st, VPIX_ID_AWB, VISP_AWB_MODE, 0) == 2) {
		visp_awb_gather(st, frame, 0, frame->height, &s);
		visp_awb_settle(st, &s, d);
	} else {
		visp_awb_settle(st, NULL, d);
	}
}

void visp_awb_settle(const struct visp_stores *st, const struct visp_awb_stats *s,
		     struct visp_awb *d)
{
	uint32_t mode = rd(st, VPIX_ID_AWB, VISP_AWB_MODE, 0);
	uint32_t by_hand = rd(st, VPIX_ID_AWB, VISP_AWB_KELVIN, 0);
	uint32_t lo = rd(st, VPIX_ID_AWB, VISP_AWB_BOUND_KELVIN, 0);
	uint32_t hi = rd(st, VPIX_ID_AWB, VISP_AWB_BOUND_KELVIN + 2, 0);
	struct curve c;
	struct foot f;

	memset(d, 0, sizeof(*d));
	if (mode != 2 && !by_hand)
		return;
	load_curve(st, &c);
	if (mode == 2 && s) {
		d->used = s->used;
		d->kept = s->kept;
	}
	if (d->kept) {
		d->mean_rg = s->sum[0] / d->kept;
		d->mean_bg = s->sum[1] / d->kept;
	} else if (d->used) {
		d->mean_rg = s->sum[2] / d->used;
		d->mean_bg = s->sum[3] / d->used;
	}
	if (by_hand) {
		d->source = VISP_AWB_BY_HAND;
		d->mired = (uint32_t)mired_of(by_hand);
	} else if (c.n >= 2) {
		d->source = VISP_AWB_ESTIMATED;
		f.mired = (c.mired[0] + c.mired[c.n - 1]) / 2;
		if (d->used)
			project(&c, (int32_t)d->mean_rg, (int32_t)d->mean_bg, &f);
		if (lo)
			f.mired = f.mired > mired_of(lo) ? mired_of(lo) : f.mired;
		if (hi)
			f.mired = f.mired < mired_of(hi) ? mired_of(hi) : f.mired;
		d->mired = (uint32_t)f.mired;
	} else {
		return; /* mode 2 without a curve: no temperature */
	}
	d->kelvin = by_hand ? (uint32_t)visp_clamp((int32_t)by_hand, KELVIN_LO, KELVIN_HI)
			    : (MIRED_Q4 + d->mired / 2) / d->mired;
	if (mode == 2 && c.n >= 2) {
		d->curve_gains = 1;
		d->gain[VISP_R] = 4194304u / (uint32_t)along(&c, c.rg, (int32_t)d->mired);
		d->gain[VISP_B] = 4194304u / (uint32_t)along(&c, c.bg, (int32_t)d->mired);
		d->gain[VISP_GR] = d->gain[VISP_GB] = 1024;
		d->gain[VISP_R] = d->gain[VISP_R] > 8191 ? 8191 : d->gain[VISP_R];
		d->gain[VISP_B] = d->gain[VISP_B] > 8191 ? 8191 : d->gain[VISP_B];
	}
	between(st, VPIX_ID_CCM, count_of(st, VPIX_ID_CCM, VISP_CCM_TABLE_COUNT, VISP_CCM_TABLES),
		VISP_CCM_TABLE_KELVIN, VISP_CCM_TABLE_KELVIN_STRIDE, (int32_t)d->mired,
		d->ccm_table, d->ccm_weight);
	between(st, VPIX_ID_LSC, count_of(st, VPIX_ID_LSC, VISP_LSC_TABLE_COUNT, VISP_LSC_TABLES),
		VISP_LSC_TABLE_KELVIN, 2, (int32_t)d->mired, d->lsc_table, d->lsc_weight);
}

static int32_t matrix_code(const struct visp_stores *st, uint32_t at, int32_t fallback)
{
	return visp_clamp((int16_t)rd(st, VPIX_ID_CCM, at, (uint16_t)fallback), -8192, 8191);
}

void visp_awb_matrix(const struct visp_stores *st, const struct visp_awb *d, int32_t m[9])
{
	uint32_t k;

	for (k = 0; k < 9; k++) {
		int32_t unit = k % 4 == 0 ? 1024 : 0;

		if (d && d->ccm_weight[0] + d->ccm_weight[1])
			m[k] = (matrix_code(st, VISP_CCM_TABLE_M_AT(d->ccm_table[0], k), unit) *
					(int32_t)d->ccm_weight[0] +
				matrix_code(st, VISP_CCM_TABLE_M_AT(d->ccm_table[1], k), unit) *
					(int32_t)d->ccm_weight[1] +
				2048) >>
			       12;
		else
			m[k] = matrix_code(st, VISP_CCM_MATRIX + 2 * k, unit);
	}
}

/* A colour table's ratio (Q10) at coarse position (px, py) (Q12), bilinear. */
static uint32_t ratio_at(const struct visp_stores *st, uint32_t base, uint32_t t, uint32_t px,
			 uint32_t py)
{
	return grid_at(st, VISP_LSC_TABLE_AT(base, t, 0, 0), VISP_LSC_CROWS, VISP_LSC_CCOLS, px,
		       py);
}

void visp_awb_shading(const struct visp_stores *st, const struct visp_awb *d, uint16_t *grid)
{
	int tables = d && d->lsc_weight[0] + d->lsc_weight[1];
	uint32_t c, row, col;

	for (c = 0; c < 4; c++)
		for (row = 0; row < VISP_LSC_ROWS; row++)
			for (col = 0; col < VISP_LSC_COLS; col++) {
				uint32_t g =
					rd(st, VPIX_ID_LSC,
					   VISP_LSC_OFFSET(grid_of(c, tables), row, col), 1024);

				g = g > 4095 ? 4095 : g;
				if (tables && (c == VISP_R || c == VISP_B)) {
					/* the fine grid's point on the coarse one */
					uint32_t px = col * (VISP_LSC_CCOLS - 1) * 4096 /
						      (VISP_LSC_COLS - 1);
					uint32_t py = row * (VISP_LSC_CROWS - 1) * 4096 /
						      (VISP_LSC_ROWS - 1);
					uint32_t base =
						c == VISP_R ? VISP_LSC_TABLE_R : VISP_LSC_TABLE_B;
					uint32_t ratio =
						(ratio_at(st, base, d->lsc_table[0], px, py) *
							 d->lsc_weight[0] +
						 ratio_at(st, base, d->lsc_table[1], px, py) *
							 d->lsc_weight[1] +
						 2048) >>
						12;

					g = g * ratio >> 10;
					g = g > 4095 ? 4095 : g;
				}
				grid[(c * VISP_LSC_ROWS + row) * VISP_LSC_COLS + col] = (uint16_t)g;
			}
}

void visp_awb_info_put(const struct visp_awb *d, uint8_t *record, uint32_t size)
{
	const struct {
		uint16_t at;
		uint32_t value;
	} out[] = {
		{ VISP_AWB_INFO_KELVIN, d->kelvin },
		{ VISP_AWB_INFO_SOURCE, d->source },
		{ VISP_AWB_INFO_GAIN, d->gain[0] },
		{ VISP_AWB_INFO_GAIN + 2, d->gain[1] },
		{ VISP_AWB_INFO_GAIN + 4, d->gain[2] },
		{ VISP_AWB_INFO_GAIN + 6, d->gain[3] },
		{ VISP_AWB_INFO_CCM_TABLE, d->ccm_table[0] },
		{ VISP_AWB_INFO_CCM_TABLE + 2, d->ccm_table[1] },
		{ VISP_AWB_INFO_CCM_WEIGHT, d->ccm_weight[0] },
		{ VISP_AWB_INFO_CCM_WEIGHT + 2, d->ccm_weight[1] },
		{ VISP_AWB_INFO_LSC_TABLE, d->lsc_table[0] },
		{ VISP_AWB_INFO_LSC_TABLE + 2, d->lsc_table[1] },
		{ VISP_AWB_INFO_LSC_WEIGHT, d->lsc_weight[0] },
		{ VISP_AWB_INFO_LSC_WEIGHT + 2, d->lsc_weight[1] },
		{ VISP_AWB_INFO_BLOCKS_KEPT, d->kept },
		{ VISP_AWB_INFO_BLOCKS_USED, d->used },
		{ VISP_AWB_INFO_MEAN, d->mean_rg },
		{ VISP_AWB_INFO_MEAN + 2, d->mean_bg },
	};
	uint32_t i;

	for (i = 0; i < sizeof(out) / sizeof(out[0]); i++)
		visp_put16(record, size, out[i].at, out[i].value > 0xffff ? 0xffff : out[i].value);
}
