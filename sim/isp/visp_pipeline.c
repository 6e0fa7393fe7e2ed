/* SPDX-License-Identifier: MIT */
/*
 * The simulated image pipeline (see visp_pipeline.h for the stages and
 * their phases).
 *
 * The Bayer stages work on planes of 12-bit codes with a border of two
 * mirrored samples on every side (mirroring by an even distance keeps each
 * sample's colour), so that neighbourhoods need no edge tests. A stage with
 * a neighbourhood reads one plane and writes the other; the two are swapped
 * between phases. Demosaicing, the colour matrix, gamma and the colour-space
 * conversion run together, two rows at a time, into the NV12 frame or, when
 * filters follow, into a copy of its planes in the freed Bayer plane: each Y
 * filter reads one copy and writes the other, the last one writing the
 * frame, and the UV filter reads the copy and writes the frame. A filter's
 * box mean comes from running column sums over its band's rows, so a band
 * needs nothing of another's but the rows the phase before wrote.
 *
 * Every phase writes only its band's rows (and the border rows mirrored
 * from them) and reads only what earlier phases wrote, and the statistics
 * are sums of integers, added up in band order: the frame is the same
 * whatever the bands.
 *
 * Workspace: the render's state, two padded planes of 16-bit codes, the
 * gamma table, the lens shading's column table and its grid, and one band's
 * memory (for the entry that runs on one band).
 */
#include "visp_pipeline.h"

#include "visp_awb.h"

#include "visp_sensor.h"
#include "visp_tables.h"

#define CODE_MAX	    4095
#define VISP_SHADING_POINTS (4 * VISP_LSC_ROWS * VISP_LSC_COLS)
#define ALIGN16(n)	    (((size_t)(n) + 15) & ~(size_t)15)

enum phase {
	LOAD,
	DEFECTS,
	STATS,
	GAINS,
	DENOISE,
	YUV,
	FILTER1,
	FILTER2,
	FILTER3,
	PHASES
};

/* The header's count of phases is this one's. */
typedef char visp_phase_count_check[PHASES == VISP_NV12_PHASES ? 1 : -1];

struct plane {
	uint16_t *p; /* sample (0, 0) */
	uint32_t stride;
};

/* A Y or UV filter: blend towards the box mean, or sharpen away from it (ysp). */
struct filter {
	int32_t radius, strength, sharpen, threshold;
};

/* A render's state, at the start of the workspace; only the joins change it. */
struct pipe {
	const struct visp_stores *st;
	const uint8_t *raw_long, *raw_short; /* raw_short: NULL unless merging */
	uint8_t *nv12;
	struct visp_awb *awb, own_awb;
	uint32_t width, height, bayer, full;
	struct plane a, b;
	uint8_t *lut;	   /* 4096: 12-bit linear to 8-bit output */
	uint32_t *column;  /* width: lens-shading grid column << 12 | fraction */
	uint16_t *shading; /* the lens-shading grid in use, VISP_SHADING_POINTS */
	uint32_t level[4], mul[4];
	uint32_t dpc, sdns, mode, unity, gradient;
	int32_t dpc_threshold; /* 12-bit codes */
	int32_t m[9], off[3];
	uint32_t filters; /* of yf, in order */
	struct filter yf[3], uvf;
	int32_t bright, contrast, sat, hue, sn, cs;
};

/* A band's memory: its statistics, then the filters' column sums and a row of means. */
struct band {
	struct visp_awb_stats awb;
	uint32_t grey[4];
};

#define STATE_SIZE ALIGN16(sizeof(struct pipe))
#define BAND_HEAD  ALIGN16(sizeof(struct band))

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

size_t visp_nv12_band_size(uint32_t width)
{
	return BAND_HEAD + (size_t)width * 4 + ALIGN16(width);
}

size_t visp_nv12_workspace(uint32_t width, uint32_t height)
{
	return STATE_SIZE + 2 * plane_size(width, height) + 4096 + (size_t)width * 4 +
	       VISP_SHADING_POINTS * 2 + visp_nv12_band_size(width);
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

/* The two-sample border of rows y0..y1 - 1, and the border rows mirrored from them. */
static void pad(const struct pipe *pp, const struct plane *pl, uint32_t y0, uint32_t y1)
{
	int32_t w = (int32_t)pp->width, h = (int32_t)pp->height, y, k;
	size_t row = (size_t)(w + 4) * 2;

	for (y = (int32_t)y0; y < (int32_t)y1; y++) {
		uint16_t *r = at(pl, 0, y);

		for (k = 1; k <= 2; k++) {
			r[-k] = r[k];
			r[w - 1 + k] = r[w - 1 - k];
		}
	}
	for (k = 1; k <= 2; k++) {
		if (k >= (int32_t)y0 && k < (int32_t)y1)
			memcpy(at(pl, -2, -k), at(pl, -2, k), row);
		if (h - 1 - k >= (int32_t)y0 && h - 1 - k < (int32_t)y1)
			memcpy(at(pl, -2, h - 1 + k), at(pl, -2, h - 1 - k), row);
	}
}

static void swap(struct pipe *pp)
{
	struct plane t = pp->a;

	pp->a = pp->b;
	pp->b = t;
}

/* blc: raw samples to 12-bit codes above the black level. */
static void load(const struct pipe *pp, const uint8_t *raw, const struct plane *pl, uint32_t y0,
		 uint32_t y1)
{
	uint32_t x, y;

	for (y = y0; y < y1; y++) {
		uint16_t *o = at(pl, 0, (int32_t)y);
		const uint8_t *s = raw + (size_t)y * pp->width * 2;

		for (x = 0; x < pp->width; x++) {
			uint32_t cc = visp_colour_at(pp->bayer, x, y);
			uint32_t v = (uint32_t)s[2 * x] | (uint32_t)s[2 * x + 1] << 8;

			v = v > pp->level[cc] ? (v - pp->level[cc]) * pp->mul[cc] >> 16 : 0;
			o[x] = (uint16_t)(v > CODE_MAX ? CODE_MAX : v);
		}
	}
}

/* wdr: the long frame (a) and the short one (b) into a. */
static void merge(const struct pipe *pp, uint32_t y0, uint32_t y1)
{
	uint32_t ratio = field(pp, VPIX_ID_WDR, VISP_WDR_RATIO, VISP_WDR_RATIO_UNTUNED);
	uint32_t knee = 3072, b, x, y;

	ratio = (uint32_t)visp_clamp((int32_t)ratio, 1, 64);
	b = ratio > 1 ? CODE_MAX * ratio / (ratio - 1) : 0;
	for (y = y0; y < y1; y++) {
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
static void defects(const struct pipe *pp, uint32_t y0, uint32_t y1)
{
	int32_t s = (int32_t)pp->a.stride, t = pp->dpc_threshold;
	uint32_t x, y;

	for (y = y0; y < y1; y++) {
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

/* awb mode 1: a sixteenth of the samples (rows 4k and 4k + 1, every fourth pair), by colour. */
static void grey_sums(const struct pipe *pp, uint32_t y0, uint32_t y1, uint32_t sum[4])
{
	uint32_t x, y, s = pp->a.stride;

	for (y = (y0 + 3) & ~3u; y < y1; y += 4)
		for (x = 0; x < pp->width; x += 4) {
			const uint16_t *p = at(&pp->a, (int32_t)x, (int32_t)y);

			sum[visp_colour_at(pp->bayer, x, y)] += p[0] >> 4;
			sum[visp_colour_at(pp->bayer, x + 1, y)] += p[1] >> 4;
			sum[visp_colour_at(pp->bayer, x, y + 1)] += p[s] >> 4;
			sum[visp_colour_at(pp->bayer, x + 1, y + 1)] += p[s + 1] >> 4;
		}
}

/* awb mode 1: gains that make the frame's mean r, g and b equal (Q10). */
static void grey_world(const uint32_t sum[4], uint32_t gain[4])
{
	uint32_t g = (sum[VISP_GR] + sum[VISP_GB]) / 2, x;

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

/* The statistics of a band: the white balance's blocks and the grey world's sums. */
static void statistics(const struct pipe *pp, uint32_t y0, uint32_t y1, struct band *b)
{
	memset(b, 0, sizeof(*b));
	if (pp->mode == 2) {
		struct visp_awb_frame frame;

		frame.p = pp->a.p;
		frame.stride = pp->a.stride;
		frame.width = pp->width;
		frame.height = pp->height;
		frame.bayer = pp->bayer;
		visp_awb_gather(pp->st, &frame, y0, y1, &b->awb);
	}
	if (pp->mode == 1 || pp->mode == 2)
		grey_sums(pp, y0, y1, b->grey);
}

/* The white balance's decision from every band's statistics, and what follows from it. */
static void decide(struct pipe *pp, const uint8_t *bands, uint32_t count)
{
	struct visp_awb_stats total;
	struct visp_awb *d = pp->awb;
	uint32_t grey[4] = { 0, 0, 0, 0 }, *wb = d->gain, i, k;

	memset(&total, 0, sizeof(total));
	for (i = 0; i < count; i++) {
		const struct band *b =
			(const struct band *)(const void *)(bands +
							    i * visp_nv12_band_size(pp->width));

		visp_awb_add(&total, &b->awb);
		for (k = 0; k < 4; k++)
			grey[k] += b->grey[k];
	}
	visp_awb_settle(pp->st, &total, d);
	if (d->curve_gains) {
		/* the curve's gains, in d already */
	} else if (pp->mode == 1 || pp->mode == 2) {
		grey_world(grey, wb);
	} else {
		for (k = 0; k < 4; k++) {
			wb[k] = field(pp, VPIX_ID_AWB, VISP_AWB_GAIN + 2 * k, 1024);
			wb[k] = wb[k] > 8191 ? 8191 : wb[k];
		}
	}
	visp_awb_shading(pp->st, d, pp->shading);
	pp->unity = (uint32_t)unity(pp, wb);
	visp_awb_matrix(pp->st, d, pp->m);
	for (k = 0; k < 3; k++)
		pp->off[k] = visp_clamp(sfield(pp, VPIX_ID_CCM, VISP_CCM_OFFSET + 2 * k, 0), -4095,
					4095);
}

/* lsc and awb: a, in place. */
static void gains(const struct pipe *pp, uint32_t y0, uint32_t y1)
{
	const uint32_t *wb = pp->awb->gain;
	uint32_t c, k, x, y, h1 = pp->height > 1 ? pp->height - 1 : 1;

	for (y = y0; y < y1; y++) {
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
static void bayer_denoise(const struct pipe *pp, uint32_t y0, uint32_t y1)
{
	int32_t s = (int32_t)pp->a.stride, strength = (int32_t)pp->sdns;
	uint32_t x, y;

	for (y = y0; y < y1; y++) {
		const uint16_t *p = at(&pp->a, 0, (int32_t)y);
		uint16_t *o = at(&pp->b, 0, (int32_t)y);

		for (x = 0; x < pp->width; x++, p++) {
			int32_t sum = p[-2 * s - 2] + p[-2 * s] + p[-2 * s + 2] + p[-2] + p[0] +
				      p[2] + p[2 * s - 2] + p[2 * s] + p[2 * s + 2];
			int32_t mean = (sum * 7282 + 32768) >> 16;

			o[x] = (uint16_t)(p[0] + (((mean - p[0]) * strength) >> 8));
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

/* The freed Bayer plane (b, once the Bayer stages are done): copies of the NV12 planes. */
static uint8_t *copies(const struct pipe *pp)
{
	return (uint8_t *)(void *)(pp->b.p - 2 * pp->b.stride - 2);
}

/* Where the Y plane stands before Y filter i (i = filters: after the last, the frame). */
static uint8_t *y_plane(const struct pipe *pp, uint32_t i)
{
	return (pp->filters - i) % 2 ? copies(pp) : pp->nv12;
}

/* bcsh on Y, with the studio range's limits. */
static void adjust_y(const struct pipe *pp, uint8_t *y, size_t n)
{
	size_t i;

	if (!pp->bright && pp->contrast == 256)
		return;
	for (i = 0; i < n; i++)
		y[i] = (uint8_t)visp_clamp(((((int32_t)y[i] - 128) * pp->contrast + 128) >> 8) +
						   128 + pp->bright,
					   16, 235);
}

/* bcsh on n bytes of interleaved U and V. */
static void adjust_uv(const struct pipe *pp, uint8_t *uv, size_t n)
{
	size_t i;

	if (!pp->hue && pp->sat == 256)
		return;
	for (i = 0; i < n; i += 2) {
		int32_t u = uv[i] - 128, v = uv[i + 1] - 128;
		int32_t u2 = (u * pp->cs - v * pp->sn) >> 6, v2 = (u * pp->sn + v * pp->cs) >> 6;

		uv[i] = (uint8_t)visp_clamp(((u2 * pp->sat + 32768) >> 16) + 128, 16, 240);
		uv[i + 1] = (uint8_t)visp_clamp(((v2 * pp->sat + 32768) >> 16) + 128, 16, 240);
	}
}

/*
 * dmsc, ccm, gamma and BT.601 studio range of rows y0..y1 - 1 into the Y
 * plane before the first Y filter and the UV plane before the UV filter
 * (the frame's when there is none, which then takes bcsh at once).
 */
static void to_yuv(const struct pipe *pp, uint32_t y0, uint32_t y1)
{
	int32_t s = (int32_t)pp->a.stride;
	size_t area = (size_t)pp->width * pp->height;
	uint8_t *yp = y_plane(pp, 0), *uv = pp->uvf.strength ? copies(pp) + area : pp->nv12 + area;
	uint32_t x, y, k;

	for (y = y0; y < y1; y += 2)
		for (x = 0; x < pp->width; x += 2) {
			int32_t sum[3] = { 0, 0, 0 };
			uint32_t q;

			for (q = 0; q < 4; q++) {
				uint32_t px = x + (q & 1), py = y + (q >> 1);
				int32_t in[3], out[3];

				demosaic(at(&pp->a, (int32_t)px, (int32_t)py), s, q ^ pp->bayer,
					 (int)pp->gradient, in);
				for (k = 0; k < 3; k++) {
					const int32_t *m = pp->m + 3 * k;
					int32_t v = (m[0] * in[0] + m[1] * in[1] + m[2] * in[2] +
						     512) >>
						    10;

					out[k] = pp->lut[visp_clamp(v + pp->off[k], 0, CODE_MAX)];
					sum[k] += out[k];
				}
				yp[(size_t)py * pp->width + px] =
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
	if (!pp->filters)
		adjust_y(pp, yp + (size_t)y0 * pp->width, (size_t)(y1 - y0) * pp->width);
	if (!pp->uvf.strength)
		adjust_uv(pp, uv + (size_t)(y0 / 2) * pp->width, (size_t)(y1 - y0) / 2 * pp->width);
}

/*
 * Box means of a channel of w x h elements, step bytes apart, rows stride
 * bytes apart; edges repeat the outermost element. col holds, for each
 * column, the sum over the 2r + 1 rows around the current one: box_start
 * sets it for row y, box_row gives row y's means (a running sum along the
 * row) and moves it down a row.
 */
static void box_start(const uint8_t *src, size_t stride, uint32_t w, uint32_t h, uint32_t step,
		      int32_t r, uint32_t y, uint32_t *col)
{
	int32_t k;
	uint32_t x;

	for (x = 0; x < w; x++)
		col[x] = 0;
	for (k = -r; k <= r; k++) {
		const uint8_t *s =
			src + (size_t)visp_clamp((int32_t)y + k, 0, (int32_t)h - 1) * stride;

		for (x = 0; x < w; x++)
			col[x] += s[(size_t)x * step];
	}
}

static void box_row(const uint8_t *src, size_t stride, uint32_t w, uint32_t h, uint32_t step,
		    int32_t r, uint32_t y, uint32_t *col, uint8_t *mean)
{
	int32_t n = (2 * r + 1) * (2 * r + 1), recip = 65536 / n, wl = (int32_t)w - 1, x, k;
	int32_t hl = (int32_t)h - 1, sum = 0;
	const uint8_t *in = src + (size_t)visp_clamp((int32_t)y + r + 1, 0, hl) * stride;
	const uint8_t *out = src + (size_t)visp_clamp((int32_t)y - r, 0, hl) * stride;

	for (k = -r; k <= r; k++)
		sum += (int32_t)col[visp_clamp(k, 0, wl)];
	for (x = 0; x < (int32_t)w; x++) {
		mean[(size_t)x * step] = (uint8_t)((sum * recip + 32768) >> 16);
		sum += (int32_t)col[visp_clamp(x + r + 1, 0, wl)] -
		       (int32_t)col[visp_clamp(x - r, 0, wl)];
	}
	for (x = 0; x < (int32_t)w; x++)
		col[x] += (uint32_t)in[(size_t)x * step] - out[(size_t)x * step];
}

/* n elements of src and their means into dst by filter f (strength / 256 of a full blend). */
static void blend(const struct filter *f, const uint8_t *src, const uint8_t *mean, uint8_t *dst,
		  uint32_t n)
{
	int32_t strength = f->strength, thr = f->threshold;
	uint32_t i;

	if (f->sharpen) /* ysp: unsharp mask with coring */
		for (i = 0; i < n; i++) {
			int32_t d = src[i] - mean[i];

			d = d > thr ? d - thr : d < -thr ? d + thr : 0;
			dst[i] = (uint8_t)visp_clamp(src[i] + ((d * strength + 128) >> 8), 0, 255);
		}
	else
		for (i = 0; i < n; i++) {
			int32_t v = src[i], d = mean[i] - v;

			dst[i] = (uint8_t)(v + ((d * strength + 128) >> 8));
		}
}

/* Y filter i (mdns, ydns, ysp: those on, in order) and, with the first, cdns; then bcsh. */
static void filter_rows(const struct pipe *pp, uint32_t i, uint32_t y0, uint32_t y1, uint8_t *band)
{
	uint32_t w = pp->width, h = pp->height, half = w / 2, y, c;
	uint32_t *col = (uint32_t *)(void *)(band + BAND_HEAD);
	uint8_t *mean = band + BAND_HEAD + (size_t)w * 4;

	if (i < pp->filters) {
		const struct filter *f = &pp->yf[i];
		const uint8_t *src = y_plane(pp, i);
		uint8_t *dst = y_plane(pp, i + 1);

		box_start(src, w, w, h, 1, f->radius, y0, col);
		for (y = y0; y < y1; y++) {
			box_row(src, w, w, h, 1, f->radius, y, col, mean);
			blend(f, src + (size_t)y * w, mean, dst + (size_t)y * w, w);
			if (i + 1 == pp->filters)
				adjust_y(pp, dst + (size_t)y * w, w);
		}
	}
	if (i == 0 && pp->uvf.strength) {
		const uint8_t *src = copies(pp) + (size_t)w * h;
		uint8_t *dst = pp->nv12 + (size_t)w * h;

		/* U and V apart, each with half the column sums. */
		for (c = 0; c < 2; c++)
			box_start(src + c, w, half, h / 2, 2, pp->uvf.radius, y0 / 2,
				  col + c * half);
		for (y = y0 / 2; y < y1 / 2; y++) {
			for (c = 0; c < 2; c++)
				box_row(src + c, w, half, h / 2, 2, pp->uvf.radius, y,
					col + c * half, mean + c);
			blend(&pp->uvf, src + (size_t)y * w, mean, dst + (size_t)y * w, w);
			adjust_uv(pp, dst + (size_t)y * w, w);
		}
	}
}

static int32_t strength_of(const struct pipe *pp, uint32_t id)
{
	uint32_t v = field(pp, id, VISP_DNS_STRENGTH, 0);

	return (int32_t)(v > 255 ? 255 : v);
}

/* The fields every band reads, read once. */
static void settings(struct pipe *pp)
{
	const struct {
		uint32_t id;
		int32_t radius, sharpen;
	} order[3] = { { VPIX_ID_MDNS, 2, 0 }, { VPIX_ID_YDNS, 1, 0 }, { VPIX_ID_YSP, 1, 1 } };
	uint32_t c, k, thr;

	for (c = 0; c < 4; c++) {
		uint32_t level = field(pp, VPIX_ID_BLC, VISP_BLC_LEVEL + 2 * c, 0);

		level = level > CODE_MAX ? CODE_MAX : level;
		pp->level[c] = level;
		pp->mul[c] = level < pp->full ? ((uint32_t)CODE_MAX << 16) / (pp->full - level) : 0;
	}
	pp->dpc = field(pp, VPIX_ID_DPC, VISP_DPC_ENABLE, 0) != 0;
	thr = field(pp, VPIX_ID_DPC, VISP_DPC_THRESHOLD, VISP_DPC_THRESHOLD_UNTUNED);
	pp->dpc_threshold = (int32_t)(pp->full ? visp_muldiv(thr, CODE_MAX, pp->full) : thr);
	pp->sdns = (uint32_t)strength_of(pp, VPIX_ID_SDNS);
	pp->mode = field(pp, VPIX_ID_AWB, VISP_AWB_MODE, 0);
	pp->gradient = field(pp, VPIX_ID_DMSC, VISP_DMSC_METHOD, 0) == 1;
	for (k = 0; k < 3; k++) {
		struct filter f;

		f.radius = order[k].radius;
		f.sharpen = order[k].sharpen;
		f.threshold = 0;
		if (f.sharpen) {
			f.strength = (int32_t)field(pp, VPIX_ID_YSP, VISP_YSP_STRENGTH, 0);
			f.strength = f.strength > 1023 ? 1023 : f.strength;
			f.threshold = (int32_t)field(pp, VPIX_ID_YSP, VISP_YSP_THRESHOLD, 0);
		} else {
			f.strength = strength_of(pp, order[k].id);
		}
		if (f.strength)
			pp->yf[pp->filters++] = f;
	}
	pp->uvf.radius = 1;
	pp->uvf.strength = strength_of(pp, VPIX_ID_CDNS);
	pp->bright = visp_clamp(sfield(pp, VPIX_ID_BCSH, VISP_BCSH_BRIGHTNESS, 0), -128, 127);
	pp->contrast = (int32_t)field(pp, VPIX_ID_BCSH, VISP_BCSH_CONTRAST, 256);
	pp->sat = (int32_t)field(pp, VPIX_ID_BCSH, VISP_BCSH_SATURATION, 256);
	pp->contrast = pp->contrast > 1023 ? 1023 : pp->contrast;
	pp->sat = pp->sat > 1023 ? 1023 : pp->sat;
	pp->hue = visp_clamp(sfield(pp, VPIX_ID_BCSH, VISP_BCSH_HUE, 0), -180, 180);
	sin_cos_degrees(pp->hue, &pp->sn, &pp->cs);
}

int visp_nv12_begin(const uint8_t *raw_long, const uint8_t *raw_short, uint32_t bayer,
		    uint32_t bits, const struct visp_stores *st, uint32_t width, uint32_t height,
		    uint8_t *nv12, void *work, size_t work_size, struct visp_awb *awb)
{
	struct pipe *pp = work;
	uint8_t *w = (uint8_t *)work + STATE_SIZE;
	uint32_t x, w1 = width - 1;
	size_t ps = plane_size(width, height);

	if (width < 4 || height < 4 || width % 2 || height % 2 || !work ||
	    work_size < visp_nv12_workspace(width, height))
		return -1;
	memset(pp, 0, sizeof(*pp));
	pp->st = st;
	pp->raw_long = raw_long;
	pp->nv12 = nv12;
	pp->awb = awb ? awb : &pp->own_awb;
	pp->width = width;
	pp->height = height;
	pp->bayer = bayer & 3;
	bits = (uint32_t)visp_clamp((int32_t)bits, 8, 16);
	pp->full = (1u << bits) - 1;
	pp->a.stride = pp->b.stride = width + 4;
	pp->a.p = (uint16_t *)(void *)w + 2 * (width + 4) + 2;
	pp->b.p = (uint16_t *)(void *)(w + ps) + 2 * (width + 4) + 2;
	pp->lut = w + 2 * ps;
	pp->column = (uint32_t *)(void *)(w + 2 * ps + 4096);
	pp->shading = (uint16_t *)(void *)(w + 2 * ps + 4096 + (size_t)width * 4);
	for (x = 0; x < width; x++) {
		uint32_t pos = x * (VISP_LSC_COLS - 1) * 4096 / w1;

		pp->column[x] = pos >> 12 >= VISP_LSC_COLS - 1
					? (uint32_t)(VISP_LSC_COLS - 2) << 12 | 4096
					: pos;
	}
	settings(pp);
	if (raw_short && field(pp, VPIX_ID_WDR, VISP_WDR_ENABLE, 0))
		pp->raw_short = raw_short;
	gamma_table(pp);
	memset(pp->awb, 0, sizeof(*pp->awb));
	return 0;
}

int visp_nv12_phase_runs(const void *work, uint32_t phase)
{
	const struct pipe *pp = work;

	switch (phase) {
	case LOAD:
	case STATS:
	case YUV:
		return 1;
	case DEFECTS:
		return pp->dpc != 0;
	case GAINS:
		return !pp->unity;
	case DENOISE:
		return pp->sdns != 0;
	case FILTER1:
		return pp->filters >= 1 || pp->uvf.strength;
	case FILTER2:
		return pp->filters >= 2;
	case FILTER3:
		return pp->filters >= 3;
	default:
		return 0;
	}
}

int visp_nv12_rows(void *work, uint32_t phase, uint32_t y0, uint32_t y1, void *band)
{
	const struct pipe *pp = work;

	if (y0 >= y1 || y1 > pp->height || y0 % 2 || y1 % 2)
		return -1;
	if (!visp_nv12_phase_runs(work, phase))
		return 0;
	switch (phase) {
	case LOAD:
		load(pp, pp->raw_long, &pp->a, y0, y1);
		if (pp->raw_short) {
			load(pp, pp->raw_short, &pp->b, y0, y1);
			merge(pp, y0, y1);
		}
		pad(pp, &pp->a, y0, y1);
		break;
	case DEFECTS:
		defects(pp, y0, y1);
		pad(pp, &pp->b, y0, y1);
		break;
	case STATS:
		statistics(pp, y0, y1, band);
		break;
	case GAINS:
		gains(pp, y0, y1);
		pad(pp, &pp->a, y0, y1);
		break;
	case DENOISE:
		bayer_denoise(pp, y0, y1);
		pad(pp, &pp->b, y0, y1);
		break;
	case YUV:
		to_yuv(pp, y0, y1);
		break;
	default:
		filter_rows(pp, phase - FILTER1, y0, y1, band);
		break;
	}
	return 0;
}

void visp_nv12_join(void *work, uint32_t phase, const void *bands, uint32_t count)
{
	struct pipe *pp = work;

	if (!visp_nv12_phase_runs(work, phase))
		return;
	if (phase == DEFECTS || phase == DENOISE)
		swap(pp);
	else if (phase == STATS)
		decide(pp, bands, count);
}

int visp_render_nv12(const uint8_t *raw_long, const uint8_t *raw_short, uint32_t bayer,
		     uint32_t bits, const struct visp_stores *st, uint32_t width, uint32_t height,
		     uint8_t *nv12, void *work, size_t work_size)
{
	return visp_render_nv12_awb(raw_long, raw_short, bayer, bits, st, width, height, nv12, work,
				    work_size, NULL);
}

int visp_render_nv12_awb(const uint8_t *raw_long, const uint8_t *raw_short, uint32_t bayer,
			 uint32_t bits, const struct visp_stores *st, uint32_t width,
			 uint32_t height, uint8_t *nv12, void *work, size_t work_size,
			 struct visp_awb *awb)
{
	uint8_t *band;
	uint32_t phase;

	if (visp_nv12_begin(raw_long, raw_short, bayer, bits, st, width, height, nv12, work,
			    work_size, awb))
		return -1;
	/* One band, its memory at the workspace's end. */
	band = (uint8_t *)work + visp_nv12_workspace(width, height) - visp_nv12_band_size(width);
	for (phase = 0; phase < VISP_NV12_PHASES; phase++) {
		visp_nv12_rows(work, phase, 0, height, band);
		visp_nv12_join(work, phase, band, 1);
	}
	return 0;
}
