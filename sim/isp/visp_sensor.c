/* SPDX-License-Identifier: MIT */
/*
 * The simulated sensor (see visp_sensor.h). visp_raw_begin() works out
 * everything that is the same for a whole frame (the light times the
 * exposure and gain, the vignetting of each column and row per channel, the
 * noise scale of each signal level, the fixed pattern's gain times each
 * colour's range and its offset by byte, the full well, the defective
 * sites); a row then costs a scene row (one response a site), and per
 * sample three products (the light, the lens, the fixed pattern's gain with
 * the range), one random number and half of another, and table look-ups.
 */
#include "visp_sensor.h"

#include "visp_layout.h"

#define SIGMA_STEPS 1024
#define SIGNAL_CAP  (1 << 17) /* Q12 of range: far past saturation */
#define SIGNAL_TOP  8191      /* twice the range: clipped whatever the noise */
#define FIXED_STEPS 256	      /* the fixed pattern's values: a byte each */

void visp_sensor_defaults(struct visp_sensor *s)
{
	static const uint32_t vignette[3] = { 1884, 1638, 1393 };
	uint32_t c;

	memset(s, 0, sizeof(*s));
	s->bayer = VISP_BAYER_RGGB;
	s->bits = 10;
	for (c = 0; c < 4; c++)
		s->pedestal[c] = 64;
	memcpy(s->vignette, vignette, sizeof(vignette));
	s->conversion_gain = 3277; /* 0.05 DN/e: the full well near full scale at 10 bits */
	s->read_noise_e = 30 << 4;
	s->full_well = 20000;
	s->dsnu = 8;
	s->prnu = 655;
	s->seed = 1;
	s->defects = 24;
}

uint32_t visp_muldiv(uint32_t a, uint32_t b, uint32_t c)
{
	uint64_t p = (uint64_t)a * b;

	while (p > 0xffffffffu) {
		p >>= 1;
		c >>= 1;
	}
	return c ? (uint32_t)p / c : 0xffffffffu;
}

void visp_shot_from_stores(const uint8_t *const *stores, const uint32_t *sizes, uint32_t index,
			   struct visp_shot *shot)
{
	const uint8_t *ae = stores[VPIX_ID_AE], *wdr = stores[VPIX_ID_WDR];
	uint32_t aes = sizes[VPIX_ID_AE], wdrs = sizes[VPIX_ID_WDR];
	uint32_t exposure = visp_le32(ae, aes, VISP_AE_EXPOSURE, VISP_AE_EXPOSURE_UNTUNED);

	shot->exposure_us = exposure < 1 ? 1 : exposure > 1000000 ? 1000000 : exposure;
	shot->gain = (uint32_t)visp_clamp(
		(int32_t)visp_le16(ae, aes, VISP_AE_GAIN, VISP_AE_GAIN_UNTUNED), 256, 4096);
	shot->auto_target =
		visp_le16(ae, aes, VISP_AE_MODE, 0) == 1
			? (uint32_t)visp_clamp((int32_t)visp_le16(ae, aes, VISP_AE_TARGET,
								  VISP_AE_TARGET_UNTUNED),
					       1, 255)
			: 0;
	shot->divisor = index ? (uint32_t)visp_clamp((int32_t)visp_le16(wdr, wdrs, VISP_WDR_RATIO,
									VISP_WDR_RATIO_UNTUNED),
						     1, 64)
			      : 1;
	shot->index = index;
}

size_t visp_raw_workspace(uint32_t width, uint32_t height)
{
	return SIGMA_STEPS * 4 + FIXED_STEPS * 20 +
	       (((size_t)width * 8 + (size_t)height * 6 + 7) & ~(size_t)7);
}

size_t visp_raw_row_size(uint32_t width)
{
	return (size_t)width * 2;
}

/* The scene's channel (r, g, b) that a Bayer colour samples. */
static uint32_t channel_of(uint32_t c)
{
	return c == VISP_R ? 0 : c == VISP_B ? 2 : 1;
}

/* F of visp_sensor.h, Q12, for an exposure in microseconds. */
static uint32_t light_factor(const struct visp_scene *scene, uint32_t exposure_us, uint32_t gain)
{
	uint64_t f = (uint64_t)VISP_WHITE_LEVEL * gain >> 8;
	uint32_t light = scene->light < VISP_LIGHT_MAX ? scene->light : VISP_LIGHT_MAX;

	f = f * (exposure_us * 1024u / 625) >> 14; /* exposure / 10000 us, Q14 */
	f = f * (light * 4096u / 1000) >> 12;
	return f > SIGNAL_CAP ? SIGNAL_CAP : (uint32_t)f;
}

static void vignetting(uint16_t *out, uint32_t n, uint32_t den, uint32_t strength)
{
	uint32_t shift = 0, i;

	while ((den >> shift) >= 65536)
		shift++;
	for (i = 0; i < n; i++) {
		int32_t d = (int32_t)(2 * i + 1) - (int32_t)n;
		uint32_t d2 = (uint32_t)(d * d) >> shift;

		out[i] = (uint16_t)(strength * ((d2 << 16) / ((den >> shift) | 1)) >> 16);
	}
}

/* The green signal (Q12 of range) averaged over a coarse grid: what AE measures. */
static uint32_t mean_green(const struct visp_raw_frame *fr, uint32_t factor)
{
	uint64_t sum = 0;
	uint32_t n = 0, i, k;

	for (i = 0; i < 16; i++) {
		uint32_t y = fr->height * (2 * i + 1) / 32;

		visp_scene_row(&fr->scene, &fr->layout, fr->width, y, VISP_BAYER_GRBG, fr->row);
		for (k = 0; k < 32; k++) {
			/* green at even x of even rows of GRBG, odd x of odd rows */
			uint32_t x = (fr->width * (2 * k + 1) / 64 & ~1u) | (y & 1), s;

			if (x >= fr->width)
				x = fr->width - 1;
			s = factor * fr->row[x] >> 12;

			sum += (uint64_t)(s < SIGNAL_CAP ? s : SIGNAL_CAP) *
				       (4096u - fr->vx[1][x] - fr->vy[1][y]) >>
			       12;
			n++;
		}
	}
	return (uint32_t)(sum >> 9); /* n = 512 */
}

/* Auto exposure: the mean green signal at target * 8 / 4096 of range (118: 23%). */
static uint32_t auto_exposure(struct visp_raw_frame *fr, const struct visp_shot *shot)
{
	uint32_t mean, exposure;

	mean = fr->scene.kind == VISP_SCENE_DARK
		       ? 0
		       : mean_green(fr, light_factor(&fr->scene, 10000, shot->gain));
	if (!mean)
		return 1000000;
	exposure = visp_muldiv(10000, shot->auto_target * 8, mean);
	return (uint32_t)visp_clamp((int32_t)(exposure > 1000000 ? 1000000 : exposure), 1, 1000000);
}

/* a * b >> 16, at most 0xffffffff. */
static uint32_t mul_q16(uint32_t a, uint32_t b)
{
	uint64_t p = (uint64_t)a * b >> 16;

	return p > 0xffffffffu ? 0xffffffffu : (uint32_t)p;
}

static uint32_t at_most(uint32_t v, uint32_t top)
{
	return v < top ? v : top;
}

/* The temporal noise's sd by signal level and the full well, in DN of the frame's depth. */
static void noise_of(struct visp_raw_frame *fr, const struct visp_shot *shot)
{
	const struct visp_sensor *s = &fr->sensor;
	uint32_t kg = mul_q16(s->conversion_gain, shot->gain << 8); /* DN per electron, Q16 */
	/* read noise in DN, Q8, at most 256 DN */
	uint64_t rn = at_most((uint32_t)((uint64_t)kg * s->read_noise_e >> 12), 65535);
	int32_t pk, dk;
	uint32_t i;

	fr->cap = kg && s->full_well ? mul_q16(kg, s->full_well) : 0xffffffffu;
	for (i = 0; i < SIGMA_STEPS; i++) {
		uint32_t level = (i << fr->shift) + ((1u << fr->shift) >> 1);
		/* (K g)^2 (e + read_e^2) with e = level / (K g): Q16 DN^2, at most 65535 DN^2 */
		uint64_t var = (uint64_t)kg * level + rn * rn;

		/* sd (Q8) * 65536 / 147.80 (the sd of a sum of four uniform bytes) / 256 */
		fr->sigma[i] =
			visp_isqrt(var > 0xffffffffu ? 0xffffffffu : (uint32_t)var) * 1774 >> 10;
	}
	/*
	 * The fixed pattern of a byte b: n = 2 b - 255, sd 147.80 over the bytes. The
	 * gain is 1 + prnu n / 147.80 (Q12: 4096 / 147.80 / 16 = 1.7321 a Q16 unit of
	 * prnu), the offset dsnu n / 147.80 DN (Q16: 65536 / 16 / 147.80 = 27.713 a Q4 DN).
	 */
	pk = (int32_t)(at_most(s->prnu, VISP_PRNU_MAX) * 7094u >> 12);
	dk = (int32_t)(at_most(s->dsnu, VISP_DSNU_MAX) * 28378u >> 10);
	for (i = 0; i < FIXED_STEPS; i++) {
		int32_t n = 2 * (int32_t)i - 255;
		uint32_t gain = (uint32_t)(4096 + (n * pk >> 12)), c;

		/* times each colour's range, Q(12 - gain_shift): at most 2^19 */
		for (c = 0; c < 4; c++)
			fr->gain[c][i] = gain * fr->range[c] >> fr->gain_shift;
		fr->offset[i] = n * dk;
	}
}

int visp_raw_begin(struct visp_raw_frame *fr, const struct visp_scene *scene,
		   const struct visp_sensor *sensor, const struct visp_shot *shot, uint32_t width,
		   uint32_t height, void *work, size_t work_size)
{
	uint8_t *w = work;
	uint32_t c, i, state, exposure;

	if (!width || !height || work_size < visp_raw_workspace(width, height) ||
	    scene->kind == VISP_SCENE_PATTERN)
		return -1;
	memset(fr, 0, sizeof(*fr));
	fr->scene = *scene;
	fr->sensor = *sensor;
	fr->sensor.bits = (uint32_t)visp_clamp((int32_t)sensor->bits, 8, 16);
	fr->sensor.conversion_gain = at_most(sensor->conversion_gain, VISP_CONVERSION_GAIN_MAX);
	fr->sensor.read_noise_e = at_most(sensor->read_noise_e, VISP_READ_NOISE_E_MAX);
	fr->sensor.full_well = at_most(sensor->full_well, VISP_FULL_WELL_MAX);
	fr->width = width;
	fr->height = height;
	fr->full = (1u << fr->sensor.bits) - 1;
	fr->shift = fr->sensor.bits > 10 ? fr->sensor.bits - 10 : 0;
	fr->sigma = (uint32_t *)(void *)w;
	for (c = 0; c < 4; c++)
		fr->gain[c] = (uint32_t *)(void *)(w + SIGMA_STEPS * 4 + FIXED_STEPS * 4 * c);
	fr->offset = (int32_t *)(void *)(w + SIGMA_STEPS * 4 + FIXED_STEPS * 16);
	fr->row = (uint16_t *)(void *)(w + SIGMA_STEPS * 4 + FIXED_STEPS * 20);
	fr->gain_shift = fr->sensor.bits - 6;
	fr->vx[0] = fr->row + width;
	for (c = 0; c < 3; c++) {
		if (c)
			fr->vx[c] = fr->vx[c - 1] + width;
		fr->vy[c] = fr->vx[0] + 3 * (size_t)width + c * (size_t)height;
	}
	visp_scene_layout(width, height, &fr->layout);

	/* At most full fall-off: V stays within 0..1. */
	for (c = 0; c < 3; c++) {
		fr->sensor.vignette[c] = at_most(sensor->vignette[c], VISP_VIGNETTE_MAX);
		vignetting(fr->vx[c], width, width * width + height * height,
			   fr->sensor.vignette[c]);
		vignetting(fr->vy[c], height, width * width + height * height,
			   fr->sensor.vignette[c]);
	}
	for (c = 0; c < 4; c++)
		fr->range[c] = sensor->pedestal[c] < fr->full ? fr->full - sensor->pedestal[c] : 0;

	exposure = shot->auto_target ? auto_exposure(fr, shot) : shot->exposure_us;
	exposure /= shot->divisor ? shot->divisor : 1;
	fr->exposure_us = exposure ? exposure : 1;
	fr->index = shot->index;
	fr->factor = scene->kind == VISP_SCENE_DARK
			     ? 0
			     : light_factor(scene, fr->exposure_us, shot->gain);
	noise_of(fr, shot);

	state = visp_hash(sensor->seed, 0xdefec7u);
	fr->sensor.defects =
		sensor->defects < VISP_MAX_DEFECTS ? sensor->defects : VISP_MAX_DEFECTS;
	for (i = 0; i < fr->sensor.defects; i++) {
		fr->defect_x[i] = (uint16_t)(visp_next(&state) % width);
		fr->defect_y[i] = (uint16_t)(visp_next(&state) % height);
	}
	return 0;
}

void visp_raw_rows(const struct visp_raw_frame *fr, uint32_t y0, uint32_t rows, uint8_t *out)
{
	visp_raw_rows_into(fr, y0, rows, out, fr->row);
}

/* What is the same for every sample of one colour in a row. */
struct site {
	const uint16_t *vx, *scene;
	const uint32_t *gain;
	uint32_t vy, half, pedestal;
};

/*
 * One sample: the scene's response p through the light, the lens and the
 * fixed pattern's gain (the low byte of f) to DN, clipped at the full well,
 * with the temporal noise of four uniform bytes (r) and the fixed offset
 * (f's second byte).
 */
static inline uint8_t *sample(const struct visp_raw_frame *fr, const struct site *st, uint32_t x,
			      uint32_t r, uint32_t f, uint8_t *o)
{
	uint32_t sig = fr->factor * st->scene[x] >> 12, dn, i, t;
	int32_t n, v;

	if (sig > SIGNAL_CAP)
		sig = SIGNAL_CAP;
	sig = sig * (4096u - st->vx[x] - st->vy) >> 12;
	if (sig > SIGNAL_TOP)
		sig = SIGNAL_TOP;
	/* the fixed pattern's gain times the range: DN, rounded */
	dn = (sig * st->gain[f & 255] + st->half) >> (24 - fr->gain_shift);
	if (dn > fr->cap)
		dn = fr->cap;
	i = dn >> fr->shift;
	t = (r & 0x00ff00ffu) + (r >> 8 & 0x00ff00ffu);
	n = (int32_t)((t & 0xffff) + (t >> 16)) - 510;
	v = (int32_t)(st->pedestal + dn) +
	    ((n * (int32_t)fr->sigma[i < SIGMA_STEPS ? i : SIGMA_STEPS - 1] +
	      fr->offset[f >> 8 & 255] + 32768) >>
	     16);
	v = visp_clamp(v, 0, (int32_t)fr->full);
	o[0] = (uint8_t)v;
	o[1] = (uint8_t)(v >> 8);
	return o + 2;
}

/* The fixed pattern of a sample from one byte each: twice the byte less 255 (sd 147.80). */

void visp_raw_rows_into(const struct visp_raw_frame *fr, uint32_t y0, uint32_t rows, uint8_t *out,
			uint16_t *row)
{
	const struct visp_sensor *s = &fr->sensor;
	uint32_t y, x, k;

	for (y = y0; y < y0 + rows && y < fr->height; y++) {
		uint32_t state =
			visp_hash(s->seed ^ (fr->index << 24) ^ (s->frame * 0x9e3779b1u), y);
		/* The fixed pattern's stream: the seed and the row alone. */
		uint32_t fixed = visp_hash(s->seed ^ 0x5f1c3d27u, y ^ 0x40000000u);
		uint8_t *o = out + (size_t)(y - y0) * fr->width * 2, *line = o;
		struct site st[2];

		visp_scene_row(&fr->scene, &fr->layout, fr->width, y, s->bayer, row);
		for (k = 0; k < 2; k++) {
			uint32_t c = visp_colour_at(s->bayer, k, y), ch = channel_of(c);

			st[k].vx = fr->vx[ch];
			st[k].scene = row;
			st[k].vy = fr->vy[ch][y];
			st[k].gain = fr->gain[c];
			st[k].half = 1u << (23 - fr->gain_shift);
			st[k].pedestal = s->pedestal[c];
		}
		/* Two samples at a time, one of each colour, one fixed-pattern word between them.
		 */
		for (x = 0; x + 1 < fr->width; x += 2) {
			uint32_t f = visp_next(&fixed);

			o = sample(fr, &st[0], x, visp_next(&state), f, o);
			o = sample(fr, &st[1], x + 1, visp_next(&state), f >> 16, o);
		}
		if (x < fr->width) {
			uint32_t f = visp_next(&fixed);

			sample(fr, &st[0], x, visp_next(&state), f, o);
		}
		for (k = 0; k < s->defects; k++)
			if (fr->defect_y[k] == y) {
				uint32_t v = k & 1 ? 0 : fr->full;

				line[2 * fr->defect_x[k]] = (uint8_t)v;
				line[2 * fr->defect_x[k] + 1] = (uint8_t)(v >> 8);
			}
	}
}

int visp_render_raw(const struct visp_scene *scene, const struct visp_sensor *sensor,
		    const struct visp_shot *shot, uint32_t width, uint32_t height, uint8_t *out,
		    void *work, size_t work_size)
{
	/* The frame's state goes at the end of the workspace, not on the (kernel) stack. */
	size_t need = visp_raw_workspace(width, height);
	struct visp_raw_frame *frame = (struct visp_raw_frame *)(void *)((uint8_t *)work + need);

	if (work_size < need + sizeof(*frame) ||
	    visp_raw_begin(frame, scene, sensor, shot, width, height, work, need))
		return -1;
	visp_raw_rows(frame, 0, height, out);
	return 0;
}

size_t visp_render_raw_workspace(uint32_t width, uint32_t height)
{
	return visp_raw_workspace(width, height) + sizeof(struct visp_raw_frame);
}
