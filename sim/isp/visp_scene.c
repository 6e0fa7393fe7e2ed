/* SPDX-License-Identifier: MIT */
/*
 * The scene (see visp_scene.h): its layout as fractions of the frame, and
 * each row drawn as runs of constant response, with the ramp, the turned
 * square's anti-aliased border and a placed chart the only per-pixel work.
 */
#include "visp_scene.h"
#include "visp_tables.h"

/* sin and cos of the edge's angle, Q14. */
#define EDGE_SIN 1428
#define EDGE_COS 16322

/* sin of 0..900 tenths of a degree, Q14, between the table's whole degrees linearly. */
static int32_t sine_tenths(int32_t t)
{
	int32_t d = t / 10, f = t % 10;

	if (d >= 90)
		return visp_sine_q14[90];
	return visp_sine_q14[d] + ((visp_sine_q14[d + 1] - visp_sine_q14[d]) * f + 5) / 10;
}

/*
 * A placed chart in one frame, in 16ths of a pixel: its centre, its size
 * before the tilt, sin and cos of its angle (Q14) and its tilt (Q12).
 */
struct placed {
	int32_t cx, cy, w, h, sin, cos, tilt;
};

static void placed_of(const struct visp_chart_place *p, uint32_t width, uint32_t height,
		      struct placed *g)
{
	int32_t a = p->angle < 0 ? -p->angle : p->angle;

	/* The default chart is 38/64 of the width and 40/64 of the height. */
	g->cx = (int32_t)((width * p->cx) >> 12);
	g->cy = (int32_t)((height * p->cy) >> 12);
	g->w = (int32_t)(((width * 38 / 4) * p->scale) >> 12);
	g->h = (int32_t)(((height * 10) * p->scale) >> 12);
	g->sin = p->angle < 0 ? -sine_tenths(a) : sine_tenths(a);
	g->cos = sine_tenths(900 - a);
	g->tilt = p->tilt;
}

/* The picture point (16ths) of the chart's point u, v from its centre (16ths). */
static void placed_forward(const struct placed *g, int32_t u, int32_t v, int32_t *x, int32_t *y)
{
	int32_t d = 4096 - g->tilt * v / (g->h ? g->h : 1);
	int32_t p = u * 4096 / d, q = v * 4096 / d;

	*x = g->cx + (int32_t)(((int64_t)p * g->cos - (int64_t)q * g->sin) >> 14);
	*y = g->cy + (int32_t)(((int64_t)p * g->sin + (int64_t)q * g->cos) >> 14);
}

/* The chart's point from its centre (16ths) of the picture point x, y (16ths). */
static void placed_inverse(const struct placed *g, int32_t x, int32_t y, int32_t *u, int32_t *v)
{
	int32_t dx = x - g->cx, dy = y - g->cy;
	int32_t p = (int32_t)(((int64_t)dx * g->cos + (int64_t)dy * g->sin) >> 14);
	int32_t q = (int32_t)(((int64_t)dy * g->cos - (int64_t)dx * g->sin) >> 14);
	int32_t d = 4096 + g->tilt * q / (g->h ? g->h : 1);

	*u = p * 4096 / d;
	*v = q * 4096 / d;
}

int visp_chart_place_valid(const struct visp_chart_place *p)
{
	return !p->placed ||
	       (p->cx <= 65536 && p->cy <= 65536 && p->scale >= VISP_CHART_SCALE_MIN &&
		p->scale <= VISP_CHART_SCALE_MAX && p->angle >= -VISP_CHART_ANGLE_MAX &&
		p->angle <= VISP_CHART_ANGLE_MAX && p->tilt >= -VISP_CHART_TILT_MAX &&
		p->tilt <= VISP_CHART_TILT_MAX);
}

void visp_chart_corners(const struct visp_chart_place *p, uint32_t width, uint32_t height,
			int32_t xy[8])
{
	static const int8_t sx[4] = { -1, 1, 1, -1 }, sy[4] = { -1, -1, 1, 1 };
	struct placed g;
	int i;

	if (!p->placed) {
		struct visp_layout l;

		visp_scene_layout(width, height, &l);
		for (i = 0; i < 4; i++) {
			xy[2 * i] = (int32_t)(16 * (l.chart.x + (sx[i] > 0 ? l.chart.w : 0)));
			xy[2 * i + 1] = (int32_t)(16 * (l.chart.y + (sy[i] > 0 ? l.chart.h : 0)));
		}
		return;
	}
	placed_of(p, width, height, &g);
	for (i = 0; i < 4; i++)
		placed_forward(&g, sx[i] * g.w / 2, sy[i] * g.h / 2, &xy[2 * i], &xy[2 * i + 1]);
}

void visp_scene_defaults(struct visp_scene *scene)
{
	memset(scene, 0, sizeof(*scene));
	scene->kind = VISP_SCENE_CHART;
	scene->light = VISP_LIGHT_DEFAULT;
}

static struct visp_rect part(uint32_t width, uint32_t height, uint32_t x0, uint32_t y0, uint32_t x1,
			     uint32_t y1)
{
	struct visp_rect r;

	/* Corners in 64ths of the frame. */
	r.x = width * x0 / 64;
	r.y = height * y0 / 64;
	r.w = width * x1 / 64 - r.x;
	r.h = height * y1 / 64 - r.y;
	return r;
}

void visp_scene_layout(uint32_t width, uint32_t height, struct visp_layout *l)
{
	uint32_t i, side;

	l->chart = part(width, height, 3, 6, 41, 46);
	for (i = 0; i < VISP_PATCHES; i++) {
		uint32_t col = i % 6, row = i / 6;
		uint32_t x0 = l->chart.x + l->chart.w * col / 6;
		uint32_t x1 = l->chart.x + l->chart.w * (col + 1) / 6;
		uint32_t y0 = l->chart.y + l->chart.h * row / 4;
		uint32_t y1 = l->chart.y + l->chart.h * (row + 1) / 4;
		uint32_t mx = (x1 - x0) / 8, my = (y1 - y0) / 8;

		l->patch[i].x = x0 + mx;
		l->patch[i].y = y0 + my;
		l->patch[i].w = x1 - x0 - 2 * mx;
		l->patch[i].h = y1 - y0 - 2 * my;
	}
	l->edge = part(width, height, 43, 6, 61, 24);
	side = (l->edge.w < l->edge.h ? l->edge.w : l->edge.h) * 5 / 8;
	l->edge_square.x = l->edge.x + (l->edge.w - side) / 2;
	l->edge_square.y = l->edge.y + (l->edge.h - side) / 2;
	l->edge_square.w = side;
	l->edge_square.h = side;
	l->flat = part(width, height, 43, 28, 61, 46);
	l->ramp = part(width, height, 3, 50, 61, 58);
	l->width = width;
	l->height = height;
}

static uint32_t capped(uint32_t v)
{
	return v < VISP_RESPONSE_MAX ? v : VISP_RESPONSE_MAX;
}

/* A row being drawn: its samples and the channel (0 r, 1 g, 2 b) of its even and odd ones. */
struct line {
	uint16_t *out;
	uint32_t ch[2];
	const struct visp_palette *p;
};

/* A spectrally flat surface of reflectance k (Q12): k * white[c] >> 12. */
static void neutral(const struct visp_palette *p, uint32_t k, uint16_t v[3])
{
	uint32_t c;

	for (c = 0; c < 3; c++)
		v[c] = (uint16_t)(k * capped(p->white[c]) >> 12);
}

static void patch_of(const struct visp_palette *p, uint32_t n, uint16_t v[3])
{
	uint32_t c;

	for (c = 0; c < 3; c++)
		v[c] = (uint16_t)capped(p->patch[n][c]);
}

/* n samples from x0 of a surface of responses v: each its site's channel. */
static void fill(const struct line *l, uint32_t x0, uint32_t n, const uint16_t v[3])
{
	const uint16_t a = v[l->ch[x0 & 1]], b = v[l->ch[(x0 + 1) & 1]];
	uint16_t *q = l->out + x0;

	for (; n >= 2; n -= 2, q += 2) {
		q[0] = a;
		q[1] = b;
	}
	if (n)
		q[0] = a;
}

static int inside(const struct visp_rect *r, uint32_t y)
{
	return y >= r->y && y < r->y + r->h;
}

/* The turned square: per pixel, the signed distance to its border blends dark into light. */
static void edge_row(const struct line *ln, const struct visp_layout *l, uint32_t y)
{
	const struct visp_rect *e = &l->edge, *s = &l->edge_square;
	int32_t cx = (int32_t)(s->x * 256 + s->w * 128), cy = (int32_t)(s->y * 256 + s->h * 128);
	int32_t half = (int32_t)s->w * 128;
	int32_t dy = (int32_t)(y * 256 + 128) - cy;
	uint16_t light[3], dark[3];
	uint32_t x;

	neutral(ln->p, VISP_REFL_EDGE_LIGHT, light);
	neutral(ln->p, VISP_REFL_EDGE_DARK, dark);
	for (x = e->x; x < e->x + e->w; x++) {
		int32_t dx = (int32_t)(x * 256 + 128) - cx;
		int32_t u = (int32_t)(((int64_t)dx * EDGE_COS + (int64_t)dy * EDGE_SIN) >> 14);
		int32_t v = (int32_t)(((int64_t)dy * EDGE_COS - (int64_t)dx * EDGE_SIN) >> 14);
		int32_t d =
			(u < 0 ? -u : u) > (v < 0 ? -v : v) ? (u < 0 ? -u : u) : (v < 0 ? -v : v);
		int32_t cover = visp_clamp(128 - (d - half), 0, 256);
		uint32_t c = ln->ch[x & 1];

		ln->out[x] =
			(uint16_t)((uint32_t)(light[c] * 256 - (light[c] - dark[c]) * cover) >> 8);
	}
}

static void ramp_row(const struct line *ln, const struct visp_rect *r)
{
	uint32_t step = r->w > 1 ? (4096u << 16) / (r->w - 1) : 0, i, c, white[3];

	for (c = 0; c < 3; c++)
		white[c] = capped(ln->p->white[c]);
	for (i = 0; i < r->w; i++) {
		uint32_t x = r->x + i;

		ln->out[x] = (uint16_t)(((i * step + 32768) >> 16) * white[ln->ch[x & 1]] >> 12);
	}
}

/* Whether a (16ths, 0..n) lies inside a patch of one of cells cells of n, and which. */
static int in_patch(int32_t a, int32_t n, int32_t cells, int32_t *cell)
{
	int32_t c = a * cells / n;
	int32_t lo = n * c / cells, hi = n * (c + 1) / cells, m = (hi - lo) / 8;

	*cell = c;
	return a >= lo + m && a < hi - m;
}

/* Row y of a placed chart, drawn over what the row holds, per pixel without anti-aliasing. */
static void placed_row(const struct line *ln, const struct visp_chart_place *p, uint32_t width,
		       uint32_t height, uint32_t y)
{
	int32_t xy[8], lo = 0x7fffffff, hi = -0x7fffffff, top = 0x7fffffff, bottom = -0x7fffffff;
	int32_t x, py = (int32_t)(y * 16 + 8);
	uint16_t surround[3];
	struct placed g;
	int i;

	placed_of(p, width, height, &g);
	visp_chart_corners(p, width, height, xy);
	for (i = 0; i < 4; i++) {
		lo = xy[2 * i] < lo ? xy[2 * i] : lo;
		hi = xy[2 * i] > hi ? xy[2 * i] : hi;
		top = xy[2 * i + 1] < top ? xy[2 * i + 1] : top;
		bottom = xy[2 * i + 1] > bottom ? xy[2 * i + 1] : bottom;
	}
	if (py < top - 16 || py > bottom + 16 || g.w < 16 || g.h < 16)
		return;
	neutral(ln->p, VISP_REFL_SURROUND, surround);
	lo = visp_clamp(lo / 16 - 1, 0, (int32_t)width);
	hi = visp_clamp(hi / 16 + 2, 0, (int32_t)width);
	for (x = lo; x < hi; x++) {
		int32_t u, v, a, b, col, row;
		uint32_t c = ln->ch[x & 1];

		placed_inverse(&g, x * 16 + 8, py, &u, &v);
		a = u + g.w / 2;
		b = v + g.h / 2;
		if (a < 0 || a >= g.w || b < 0 || b >= g.h)
			continue;
		ln->out[x] = in_patch(a, g.w, 6, &col) & in_patch(b, g.h, 4, &row)
				     ? (uint16_t)capped(ln->p->patch[row * 6 + col][c])
				     : surround[c];
	}
}

void visp_scene_row(const struct visp_scene *scene, const struct visp_layout *l, uint32_t width,
		    uint32_t y, uint32_t bayer, uint16_t *row)
{
	struct line ln;
	uint16_t v[3];
	uint32_t i, k;

	ln.out = row;
	ln.p = &scene->palette;
	for (k = 0; k < 2; k++) {
		uint32_t colour = (((y & 1) << 1) | k) ^ (bayer & 3); /* r, gr, gb, b */

		ln.ch[k] = colour == 0 ? 0 : colour == 3 ? 2 : 1;
	}
	if (scene->kind != VISP_SCENE_CHART) {
		neutral(ln.p, scene->kind == VISP_SCENE_FLAT ? VISP_REFL_FLAT_FIELD : 0, v);
		fill(&ln, 0, width, v);
		return;
	}
	neutral(ln.p, VISP_REFL_BACKGROUND, v);
	fill(&ln, 0, width, v);
	if (!scene->chart.placed && inside(&l->chart, y)) {
		neutral(ln.p, VISP_REFL_SURROUND, v);
		fill(&ln, l->chart.x, l->chart.w, v);
		for (i = 0; i < VISP_PATCHES; i++)
			if (inside(&l->patch[i], y)) {
				patch_of(ln.p, i, v);
				fill(&ln, l->patch[i].x, l->patch[i].w, v);
			}
	}
	if (inside(&l->edge, y))
		edge_row(&ln, l, y);
	if (inside(&l->flat, y)) {
		neutral(ln.p, VISP_REFL_FLAT_GREY, v);
		fill(&ln, l->flat.x, l->flat.w, v);
	}
	if (inside(&l->ramp, y))
		ramp_row(&ln, &l->ramp);
	if (scene->chart.placed)
		placed_row(&ln, &scene->chart, width, l->height, y);
}
