/* SPDX-License-Identifier: MIT */
/*
 * The simulated image pipeline (see visp_pipeline.h for the stages).
 *
 * The Bayer stages work on planes of 12-bit codes with a border of two
 * mirrored samples on every side (mirroring by an even distance keeps each
 * sample's colour), so that neighbourhoods need no edge tests. Stages with
 * a neighbourhood write into the second plane and the two are swapped.
 * Demosaicing, the colour matrix, gamma and the colour-space conversion run
 * together, two rows at a time, straight into the NV12 frame, whose planes
 * the Y and UV filters then rework with the freed Bayer planes as scratch.
 *
 * Workspace: two padded planes of 16-bit codes, the gamma table, the lens
 * shading's column table and its grid (the store's, or with the colour
 * tables of the light's temperature: visp_awb.h).
 */
#include "visp_pipeline.h"

#include "visp_awb.h"

#include "visp_sensor.h"
#include "visp_tables.h"

#define CODE_MAX	    4095
#define VISP_SHADING_POINTS (4 * VISP_LSC_ROWS * VISP_LSC_COLS)

struct plane {
	uint16_t *p; /* sample (0, 0) */
	uint32_t stride;
};

struct pipe {
	const struct visp_stores *st;
	uint32_t width, height, bayer, full;
	struct plane a, b;
	uint8_t *lut;	   /* 4096: 12-bit linear to 8-bit output */
	uint32_t *column;  /* width: lens-shading grid column << 12 | fraction */
	uint16_t *shading; /* the lens-shading grid in use, VISP_SHADING_POINTS */
	uint8_t *scratch;  /* width * height * 2 bytes once the Bayer stages are done */
	uint16_t *scratch16;
	uint32_t *columns; /* width: column sums of the box filter */
};

static uint32_t field(const struct pipe *pp, uint32_t id, uint32_t at, uint32_t fallback)
{
	return visp_le16(pp->st->data[id], pp->st->size[id], at, fallback);
}

static int32_t sfield(const struct pipe *pp, uint32_t id, uint32_t at, int32_t fallback)
{
	return (int16_t)visp_le16(pp->st->data[id], pp->st->size[id], at, (uint16_t)fallback);
}

static size_t plane_size(uint32_t width, uint32_t height)
{
	return (size_t)(width + 4) * (height + 4) * 2;
}

size_t visp_nv12_workspace(uint32_t width, uint32_t height)
{
	return 2 * plane_size(width, height) + 4096 + (size_t)width * 4 + VISP_SHADING_POINTS * 2;
}

int visp_nv12_uses_short(const struct visp_stores *st)
{
	return visp_le16(st->data[VPIX_ID_WDR], st->size[VPIX_ID_WDR], VISP_WDR_ENABLE, 0) &&
	       visp_le32(st->data[VPIX_ID_TOP], st->size[VPIX_ID_TOP], TOP_WDR_ENABLE_OFFSET, 0);
}

static inline uint16_t *at(const struct plane *pl, int32_t x, int32_t y)
{
	return pl->p + (ptrdiff_t)y * pl->stride + x;
}

/* The two-sample border, mirrored about the first and last row and column. */
static void pad(const struct pipe *pp, const struct plane *pl)
{
	int32_t w = (int32_t)pp->width, h = (int32_t)pp->height, y, k;

	for (y = 0; y < h; y++) {
		uint16_t *r = at(pl, 0, y);

		for (k = 1; k <= 2; k++) {
			r[-k] = r[k];
			r[w - 1 + k] = r[w - 1 - k];
		}
	}
	for (k = 1; k <= 2; k++) {
		memcpy(at(pl, -2, -k), at(pl, -2, k), (size_t)(w + 4) * 2);
		memcpy(at(pl, -2, h - 1 + k), at(pl, -2, h - 1 - k), (size_t)(w + 4) * 2);
	}
}

static void swap(struct pipe *pp)
{
	struct plane t = pp->a;

	pp->a = pp->b;
	pp->b = t;
}

/* blc: raw samples to 12-bit codes above the black level. */
static void load(const struct pipe *pp, const uint8_t *raw, const struct plane *pl)
{
	uint32_t level[4], mul[4], c, x, y;

	for (c = 0; c < 4; c++) {
		level[c] = field(pp, VPIX_ID_BLC, VISP_BLC_LEVEL + 2 * c, 0);
		level[c] = level[c] > CODE_MAX ? CODE_MAX : level[c];
		mul[c] = level[c] < pp->full ? ((uint32_t)CODE_MAX << 16) / (pp->full - level[c])
					     : 0;
	}
	for (y = 0; y < pp->height; y++) {
		uint16_t *o = at(pl, 0, (int32_t)y);
		const uint8_t *s = raw + (size_t)y * pp->width * 2;

		for (x = 0; x < pp->width; x++) {
			uint32_t cc = visp_colour_at(pp->bayer, x, y);
			uint32_t v = (uint32_t)s[2 * x] | (uint32_t)s[2 * x + 1] << 8;

			v = v > level[cc] ? (v - level[cc]) * mul[cc] >> 16 : 0;
			o[x] = (uint16_t)(v > CODE_MAX ? CODE_MAX : v);
		}
	}
}

/* wdr: the long frame (a) and the short one (b) into a. */
static void merge(const struct pipe *pp)
{
	uint32_t ratio = field(pp, VPIX_ID_WDR, VISP_WDR_RATIO, VISP_WDR_RATIO_UNTUNED);
	uint32_t knee = 3072, b, x, y;

	ratio = (uint32_t)visp_clamp((int32_t)ratio, 1, 64);
	b = ratio > 1 ? CODE_MAX * ratio / (ratio - 1) : 0;
	for (y = 0; y < pp->height; y++) {
		uint16_t *l = at(&pp->a, 0, (int32_t)y);
		const uint16_t *s = at(&pp->b, 0, (int32_t)y);

		for (x = 0; x < pp->width; x++) {
			uint32_t m = l[x];

			if (m > knee) {
				uint32_t w = m - knee; /* 0..1023 */

				m = (m * (1024 - w) + s[x] * ratio * w) >> 10;
			}
			if (b)
				m = m * b / (m + b);
			l[x] = (uint16_t)(m > CODE_MAX ? CODE_MAX : m);
		}
	}
}

/* dpc: a into b. */
static void defects(const struct pipe *pp)
{
	uint32_t thr = field(pp, VPIX_ID_DPC, VISP_DPC_THRESHOLD, VISP_DPC_THRESHOLD_UNTUNED);
	int32_t s = (int32_t)pp->a.stride, t;
	uint32_t x, y;

	/* The threshold in 12-bit codes. */
	t = (int32_t)(pp->full ? visp_muldiv(thr, CODE_MAX, pp->full) : thr);
	for (y = 0; y < pp->height; y++) {
		const uint16_t *p = at(&pp->a, 0, (int32_t)y);
		uint16_t *o = at(&pp->b, 0, (int32_t)y);

		for (x = 0; x < pp->width; x++, p++) {
			int32_t n[4] = { p[-2], p[2], p[-2 * s], p[2 * s] };
			int32_t lo = n[0], hi = n[0], v = p[0], k;

			for (k = 1; k < 4; k++) {
				lo = n[k] < lo ? n[k] : lo;
				hi = n[k] > hi ? n[k] : hi;
			}
			if (v > hi + t || v < lo - t)
				v = (n[0] + n[1] + n[2] + n[3] + 2) >> 2;
			o[x] = (uint16_t)v;
		}
	}
}

/* awb mode 1: gains that make the frame's mean r, g and b equal (Q10). */
static void grey_world(const struct pipe *pp, uint32_t gain[4])
{
	uint32_t sum[4] = { 0, 0, 0, 0 }, x, y, g;

	for (y = 0; y < pp->height; y += 4)
		for (x = 0; x < pp->width; x += 4) {
			const uint16_t *p = at(&pp->a, (int32_t)x, (int32_t)y);
			uint32_t s = pp->a.stride;

			sum[visp_colour_at(pp->bayer, x, y)] += p[0] >> 4;
			sum[visp_colour_at(pp->bayer, x + 1, y)] += p[1] >> 4;
			sum[visp_colour_at(pp->bayer, x, y + 1)] += p[s] >> 4;
			sum[visp_colour_at(pp->bayer, x + 1, y + 1)] += p[s + 1] >> 4;
		}
	g = (sum[VISP_GR] + sum[VISP_GB]) / 2;
	gain[VISP_R] = sum[VISP_R] ? visp_muldiv(g, 1024, sum[VISP_R]) : 1024;
	gain[VISP_B] = sum[VISP_B] ? visp_muldiv(g, 1024, sum[VISP_B]) : 1024;
	gain[VISP_GR] = gain[VISP_GB] = 1024;
	for (x = 0; x < 4; x++)
		gain[x] = gain[x] > 8191 ? 8191 : gain[x];
}

/* True when every lens-shading and white-balance gain is 1 (the untuned start). */
static int unity(const struct pipe *pp, const uint32_t wb[4])
{
	uint32_t i;

	for (i = 0; i < 4; i++)
		if (wb[i] != 1024)
			return 0;
	for (i = 0; i < VISP_SHADING_POINTS; i++)
		if (pp->shading[i] != 1024)
			return 0;
	return 1;
}

/* lsc and awb: a, in place; d: the white balance's decision. */
static void gains(const struct pipe *pp, struct visp_awb *d)
{
	struct visp_awb_frame frame;
	uint32_t *wb = d->gain, mode = field(pp, VPIX_ID_AWB, VISP_AWB_MODE, 0);
	uint32_t c, k, x, y, h1 = pp->height > 1 ? pp->height - 1 : 1;

	frame.p = pp->a.p;
	frame.stride = pp->a.stride;
	frame.width = pp->width;
	frame.height = pp->height;
	frame.bayer = pp->bayer;
	visp_awb_decide(pp->st, &frame, d);
	if (d->curve_gains) {
		/* the curve's gains, in d already */
	} else if (mode == 1 || mode == 2) {
		grey_world(pp, wb);
	} else {
		for (c = 0; c < 4; c++) {
			wb[c] = field(pp, VPIX_ID_AWB, VISP_AWB_GAIN + 2 * c, 1024);
			wb[c] = wb[c] > 8191 ? 8191 : wb[c];
		}
	}
	visp_awb_shading(pp->st, d, pp->shading);
	if (unity(pp, wb))
		return;
	for (y = 0; y < pp->height; y++) {
		uint32_t pos = y * (VISP_LSC_ROWS - 1) * 4096 / h1, row = pos >> 12,
			 fy = pos & 4095;
		uint32_t grid[4][VISP_LSC_COLS];
		uint16_t *p = at(&pp->a, 0, (int32_t)y);

		if (row >= VISP_LSC_ROWS - 1) {
			row = VISP_LSC_ROWS - 2;
			fy = 4096;
		}
		for (c = 0; c < 4; c++)
			for (k = 0; k < VISP_LSC_COLS; k++) {
				uint32_t g0 =
					pp->shading[(c * VISP_LSC_ROWS + row) * VISP_LSC_COLS + k];
				uint32_t g1 =
					pp->shading[(c * VISP_LSC_ROWS + row + 1) * VISP_LSC_COLS +
						    k];

				/* Q10: lens shading times white balance, at most 32 x. */
				grid[c][k] = ((g0 * (4096 - fy) + g1 * fy) >> 12) * wb[c] >> 10;
			}
		for (x = 0; x < pp->width; x++) {
			const uint32_t *g = grid[visp_colour_at(pp->bayer, x, y)];
			uint32_t col = pp->column[x] >> 12, fx = pp->column[x] & 4095;
			uint32_t gain = (g[col] * (4096 - fx) + g[col + 1] * fx) >> 12;
			uint32_t v = p[x] * gain >> 10;

			p[x] = (uint16_t)(v > CODE_MAX ? CODE_MAX : v);
		}
	}
}

/* sdns: a into b, towards the mean of the 3 x 3 same-colour samples. */
static void bayer_denoise(const struct pipe *pp, uint32_t strength)
{
	int32_t s = (int32_t)pp->a.stride;
	uint32_t x, y;

	for (y = 0; y < pp->height; y++) {
		const uint16_t *p = at(&pp->a, 0, (int32_t)y);
		uint16_t *o = at(&pp->b, 0, (int32_t)y);

		for (x = 0; x < pp->width; x++, p++) {
			int32_t sum = p[-2 * s - 2] + p[-2 * s] + p[-2 * s + 2] + p[-2] + p[0] +
				      p[2] + p[2 * s - 2] + p[2 * s] + p[2 * s + 2];
			int32_t mean = (sum * 7282 + 32768) >> 16;

			o[x] = (uint16_t)(p[0] + (((mean - p[0]) * (int32_t)strength) >> 8));
		}
	}
}

/*
 * dmsc: r, g, b (12-bit) of the sample at p of colour c. Bilinear or
 * gradient-corrected (Malvar, He and Cutler's 5 x 5 kernels, here in 16ths).
 * Each computes only the neighbour sums it needs; a bilinear value is a
 * mean of codes and needs no clipping.
 */
static void demosaic(const uint16_t *p, int32_t s, uint32_t c, int gradient, int32_t rgb[3])
{
	int32_t C = p[0], own = c == VISP_R || c == VISP_GR ? 0 : 2;

	if (c == VISP_R || c == VISP_B) {
		int32_t cross = p[-1] + p[1] + p[-s] + p[s];
		int32_t diag = p[-s - 1] + p[-s + 1] + p[s - 1] + p[s + 1];

		rgb[own] = C;
		if (gradient) {
			int32_t far = p[-2] + p[2] + p[-2 * s] + p[2 * s];

			rgb[1] = visp_clamp((8 * C + 4 * cross - 2 * far) >> 4, 0, CODE_MAX);
			rgb[2 - own] = visp_clamp((12 * C + 4 * diag - 3 * far) >> 4, 0, CODE_MAX);
		} else {
			rgb[1] = cross >> 2;
			rgb[2 - own] = diag >> 2;
		}
	} else {
		/* along: the colour beside it in its row (r on a gr site); across: in its column.
		 */
		int32_t row = p[-1] + p[1], col = p[-s] + p[s];

		rgb[1] = C;
		if (gradient) {
			int32_t row2 = p[-2] + p[2], col2 = p[-2 * s] + p[2 * s];
			int32_t diag = p[-s - 1] + p[-s + 1] + p[s - 1] + p[s + 1];

			rgb[own] = visp_clamp((10 * C + 8 * row - 2 * row2 - 2 * diag + col2) >> 4,
					      0, CODE_MAX);
			rgb[2 - own] = visp_clamp(
				(10 * C + 8 * col - 2 * col2 - 2 * diag + row2) >> 4, 0, CODE_MAX);
		} else {
			rgb[own] = row >> 1;
			rgb[2 - own] = col >> 1;
		}
	}
}

static void gamma_table(const struct pipe *pp)
{
	uint32_t enable = field(pp, VPIX_ID_GAMMA, VISP_GAMMA_ENABLE, 1), v;

	for (v = 0; v <= CODE_MAX; v++) {
		uint32_t out = v;

		if (enable) {
			uint32_t pos = v * (VISP_GAMMA_POINTS - 1), i = pos / CODE_MAX;
			uint32_t f = pos % CODE_MAX, c0, c1;

			c0 = field(pp, VPIX_ID_GAMMA, VISP_GAMMA_CURVE + 2 * i,
				   i * CODE_MAX / (VISP_GAMMA_POINTS - 1));
			c1 = i + 1 < VISP_GAMMA_POINTS
				     ? field(pp, VPIX_ID_GAMMA, VISP_GAMMA_CURVE + 2 * (i + 1),
					     (i + 1) * CODE_MAX / (VISP_GAMMA_POINTS - 1))
				     : c0;
			c0 = c0 > CODE_MAX ? CODE_MAX : c0;
			c1 = c1 > CODE_MAX ? CODE_MAX : c1;
			out = (c0 * (CODE_MAX - f) + c1 * f) / CODE_MAX;
		}
		pp->lut[v] = (uint8_t)((out * 255 + 2047) / CODE_MAX);
	}
}

/* dmsc, ccm (the matrix of d's temperature), gamma and BT.601 studio range into the NV12 frame. */
static void to_yuv(const struct pipe *pp, const struct visp_awb *d, uint8_t *nv12)
{
	int32_t m[9], off[3], s = (int32_t)pp->a.stride;
	int gradient = field(pp, VPIX_ID_DMSC, VISP_DMSC_METHOD, 0) == 1;
	uint8_t *uv = nv12 + (size_t)pp->width * pp->height;
	uint32_t x, y, k;

	visp_awb_matrix(pp->st, d, m);
	for (k = 0; k < 3; k++)
		off[k] = visp_clamp(sfield(pp, VPIX_ID_CCM, VISP_CCM_OFFSET + 2 * k, 0), -4095,
				    4095);
	for (y = 0; y < pp->height; y += 2)
		for (x = 0; x < pp->width; x += 2) {
			int32_t sum[3] = { 0, 0, 0 };
			uint32_t q;

			for (q = 0; q < 4; q++) {
				uint32_t px = x + (q & 1), py = y + (q >> 1);
				int32_t in[3], out[3];

				demosaic(at(&pp->a, (int32_t)px, (int32_t)py), s, q ^ pp->bayer,
					 gradient, in);
				for (k = 0; k < 3; k++) {
					int32_t v = (m[3 * k] * in[0] + m[3 * k + 1] * in[1] +
						     m[3 * k + 2] * in[2] + 512) >>
						    10;

					out[k] = pp->lut[visp_clamp(v + off[k], 0, CODE_MAX)];
					sum[k] += out[k];
				}
				nv12[(size_t)py * pp->width + px] =
					(uint8_t)(((66 * out[0] + 129 * out[1] + 25 * out[2] +
						    128) >>
						   8) +
						  16);
			}
			uv[(size_t)(y / 2) * pp->width + x] = (uint8_t)visp_clamp(
				((-38 * sum[0] - 74 * sum[1] + 112 * sum[2] + 512) >> 10) + 128, 16,
				240);
			uv[(size_t)(y / 2) * pp->width + x + 1] = (uint8_t)visp_clamp(
				((112 * sum[0] - 94 * sum[1] - 18 * sum[2] + 512) >> 10) + 128, 16,
				240);
		}
}

/*
 * The mean of the (2r + 1)^2 neighbourhood of every element of a plane of
 * w x h elements, step bytes apart (2 for one channel of the UV plane), into
 * dst (same layout); edges repeat the outermost element. Running sums: a
 * row sum and a column sum move one element at a time (tmp holds the row
 * sums, col the column sums: w entries).
 */
static void box(const uint8_t *src, uint8_t *dst, uint32_t w, uint32_t h, uint32_t step, int32_t r,
		uint16_t *tmp, uint32_t *col)
{
	int32_t x, y, k, n = (2 * r + 1) * (2 * r + 1), recip = 65536 / n;
	int32_t wl = (int32_t)w - 1, hl = (int32_t)h - 1;
	size_t stride = (size_t)w * step;

	for (y = 0; y < (int32_t)h; y++) {
		const uint8_t *s = src + (size_t)y * stride;
		uint16_t *t = tmp + (size_t)y * w;
		int32_t sum = 0;

		for (k = -r; k <= r; k++)
			sum += s[(size_t)visp_clamp(k, 0, wl) * step];
		for (x = 0; x < (int32_t)w; x++) {
			t[x] = (uint16_t)sum;
			sum += s[(size_t)visp_clamp(x + r + 1, 0, wl) * step] -
			       s[(size_t)visp_clamp(x - r, 0, wl) * step];
		}
	}
	for (x = 0; x < (int32_t)w; x++) {
		col[x] = 0;
		for (k = -r; k <= r; k++)
			col[x] += tmp[(size_t)visp_clamp(k, 0, hl) * w + (size_t)x];
	}
	for (y = 0; y < (int32_t)h; y++) {
		const uint16_t *in = tmp + (size_t)visp_clamp(y + r + 1, 0, hl) * w;
		const uint16_t *out = tmp + (size_t)visp_clamp(y - r, 0, hl) * w;
		uint8_t *d = dst + (size_t)y * stride;

		for (x = 0; x < (int32_t)w; x++) {
			d[(size_t)x * step] = (uint8_t)(((int32_t)col[x] * recip + 32768) >> 16);
			col[x] += (uint32_t)in[x] - out[x];
		}
	}
}

/* Blend plane towards its box mean by strength / 256. */
static void smooth(const struct pipe *pp, uint8_t *plane, uint32_t w, uint32_t h, uint32_t step,
		   int32_t r, uint32_t strength)
{
	uint8_t *mean = pp->scratch;
	size_t i, n = (size_t)w * h;

	if (!strength)
		return;
	box(plane, mean, w, h, step, r, pp->scratch16, pp->columns);
	for (i = 0; i < n; i++) {
		int32_t v = plane[i * step], d = mean[i * step] - v;

		plane[i * step] = (uint8_t)(v + ((d * (int32_t)strength + 128) >> 8));
	}
}

/* ysp: unsharp mask with coring. */
static void sharpen(const struct pipe *pp, uint8_t *y)
{
	int32_t strength = (int32_t)field(pp, VPIX_ID_YSP, VISP_YSP_STRENGTH, 0);
	int32_t thr = (int32_t)field(pp, VPIX_ID_YSP, VISP_YSP_THRESHOLD, 0);
	size_t i, n = (size_t)pp->width * pp->height;

	strength = strength > 1023 ? 1023 : strength;
	if (!strength)
		return;
	box(y, pp->scratch, pp->width, pp->height, 1, 1, pp->scratch16, pp->columns);
	for (i = 0; i < n; i++) {
		int32_t d = y[i] - pp->scratch[i];

		d = d > thr ? d - thr : d < -thr ? d + thr : 0;
		y[i] = (uint8_t)visp_clamp(y[i] + ((d * strength + 128) >> 8), 0, 255);
	}
}

/* sin and cos of whole degrees, Q14. */
static void sin_cos_degrees(int32_t deg, int32_t *sn, int32_t *cs)
{
	int32_t a = deg < 0 ? -deg : deg, s, c;

	a %= 360;
	if (a <= 90) {
		s = visp_sine_q14[a];
		c = visp_sine_q14[90 - a];
	} else if (a <= 180) {
		s = visp_sine_q14[180 - a];
		c = -(int32_t)visp_sine_q14[a - 90];
	} else if (a <= 270) {
		s = -(int32_t)visp_sine_q14[a - 180];
		c = -(int32_t)visp_sine_q14[270 - a];
	} else {
		s = -(int32_t)visp_sine_q14[360 - a];
		c = visp_sine_q14[a - 270];
	}
	*sn = deg < 0 ? -s : s;
	*cs = c;
}

/* bcsh, with the studio range's limits. */
static void adjust(const struct pipe *pp, uint8_t *nv12)
{
	int32_t bright = visp_clamp(sfield(pp, VPIX_ID_BCSH, VISP_BCSH_BRIGHTNESS, 0), -128, 127);
	int32_t contrast = (int32_t)field(pp, VPIX_ID_BCSH, VISP_BCSH_CONTRAST, 256);
	int32_t sat = (int32_t)field(pp, VPIX_ID_BCSH, VISP_BCSH_SATURATION, 256);
	int32_t hue = visp_clamp(sfield(pp, VPIX_ID_BCSH, VISP_BCSH_HUE, 0), -180, 180), sn, cs;
	size_t i, n = (size_t)pp->width * pp->height;
	uint8_t *uv = nv12 + n;

	contrast = contrast > 1023 ? 1023 : contrast;
	sat = sat > 1023 ? 1023 : sat;
	if (bright || contrast != 256)
		for (i = 0; i < n; i++)
			nv12[i] = (uint8_t)visp_clamp(
				((((int32_t)nv12[i] - 128) * contrast + 128) >> 8) + 128 + bright,
				16, 235);
	if (!hue && sat == 256)
		return;
	sin_cos_degrees(hue, &sn, &cs);
	for (i = 0; i < n / 2; i += 2) {
		int32_t u = uv[i] - 128, v = uv[i + 1] - 128;
		int32_t u2 = (u * cs - v * sn) >> 6, v2 = (u * sn + v * cs) >> 6; /* Q8 */

		uv[i] = (uint8_t)visp_clamp(((u2 * sat + 32768) >> 16) + 128, 16, 240);
		uv[i + 1] = (uint8_t)visp_clamp(((v2 * sat + 32768) >> 16) + 128, 16, 240);
	}
}

static uint32_t strength_of(const struct pipe *pp, uint32_t id)
{
	uint32_t v = field(pp, id, VISP_DNS_STRENGTH, 0);

	return v > 255 ? 255 : v;
}

int visp_render_nv12(const uint8_t *raw_long, const uint8_t *raw_short, uint32_t bayer,
		     uint32_t bits, const struct visp_stores *st, uint32_t width, uint32_t height,
		     uint8_t *nv12, void *work, size_t work_size)
{
	struct visp_awb awb;

	return visp_render_nv12_awb(raw_long, raw_short, bayer, bits, st, width, height, nv12, work,
				    work_size, &awb);
}

int visp_render_nv12_awb(const uint8_t *raw_long, const uint8_t *raw_short, uint32_t bayer,
			 uint32_t bits, const struct visp_stores *st, uint32_t width,
			 uint32_t height, uint8_t *nv12, void *work, size_t work_size,
			 struct visp_awb *awb)
{
	struct pipe pp;
	uint8_t *w = work;
	uint32_t x, w1 = width > 1 ? width - 1 : 1, strength;
	size_t ps = plane_size(width, height);

	if (width < 4 || height < 4 || width % 2 || height % 2 ||
	    work_size < visp_nv12_workspace(width, height))
		return -1;
	memset(&pp, 0, sizeof(pp));
	pp.st = st;
	pp.width = width;
	pp.height = height;
	pp.bayer = bayer & 3;
	bits = (uint32_t)visp_clamp((int32_t)bits, 8, 16);
	pp.full = (1u << bits) - 1;
	pp.a.stride = pp.b.stride = width + 4;
	pp.a.p = (uint16_t *)(void *)w + 2 * (width + 4) + 2;
	pp.b.p = (uint16_t *)(void *)(w + ps) + 2 * (width + 4) + 2;
	pp.lut = w + 2 * ps;
	pp.column = (uint32_t *)(void *)(w + 2 * ps + 4096);
	pp.shading = (uint16_t *)(void *)(w + 2 * ps + 4096 + (size_t)width * 4);
	for (x = 0; x < width; x++) {
		uint32_t pos = x * (VISP_LSC_COLS - 1) * 4096 / w1;

		pp.column[x] = pos >> 12 >= VISP_LSC_COLS - 1
				       ? (uint32_t)(VISP_LSC_COLS - 2) << 12 | 4096
				       : pos;
	}

	load(&pp, raw_long, &pp.a);
	if (raw_short && field(&pp, VPIX_ID_WDR, VISP_WDR_ENABLE, 0)) {
		load(&pp, raw_short, &pp.b);
		merge(&pp);
	}
	pad(&pp, &pp.a);
	if (field(&pp, VPIX_ID_DPC, VISP_DPC_ENABLE, 0)) {
		defects(&pp);
		swap(&pp);
	}
	gains(&pp, awb);
	pad(&pp, &pp.a);
	strength = strength_of(&pp, VPIX_ID_SDNS);
	if (strength) {
		bayer_denoise(&pp, strength);
		swap(&pp);
		pad(&pp, &pp.a);
	}
	gamma_table(&pp);
	to_yuv(&pp, awb, nv12);

	/* The Bayer planes are free now: scratch for the Y and UV filters. */
	pp.scratch = w;
	pp.scratch16 = (uint16_t *)(void *)(w + ps);
	pp.columns = (uint32_t *)(void *)(w + (((size_t)width * height + 3) & ~(size_t)3));
	smooth(&pp, nv12, width, height, 1, 2, strength_of(&pp, VPIX_ID_MDNS));
	smooth(&pp, nv12, width, height, 1, 1, strength_of(&pp, VPIX_ID_YDNS));
	strength = strength_of(&pp, VPIX_ID_CDNS);
	smooth(&pp, nv12 + (size_t)width * height, width / 2, height / 2, 2, 1, strength);
	smooth(&pp, nv12 + (size_t)width * height + 1, width / 2, height / 2, 2, 1, strength);
	sharpen(&pp, nv12);
	adjust(&pp, nv12);
	return 0;
}
