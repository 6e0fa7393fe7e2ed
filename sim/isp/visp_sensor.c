/* SPDX-License-Identifier: MIT */
/*
 * The simulated sensor (see visp_sensor.h). visp_raw_begin() works out
 * everything that is the same for a whole frame (the colour response times
 * the exposure, the vignetting of each column and row, the noise scale of
 * each signal level, the defective sites); a row then costs a scene row,
 * three multiplications, one random number and a table look-up per sample.
 */
#include "visp_sensor.h"

#include "visp_layout.h"

#define SIGMA_STEPS 1024
#define SIGNAL_CAP  (1 << 17) /* Q12 of range: far past saturation */

void visp_sensor_defaults(struct visp_sensor *s)
{
	static const int16_t crosstalk[3][3] = {
		{ 3277, 614, 205 },
		{ 410, 3276, 410 },
		{ 205, 819, 3072 },
	};
	uint32_t c;

	memset(s, 0, sizeof(*s));
	s->bayer = VISP_BAYER_RGGB;
	s->bits = 10;
	for (c = 0; c < 4; c++)
		s->pedestal[c] = 64;
	s->sensitivity[0] = 2458;
	s->sensitivity[1] = 4096;
	s->sensitivity[2] = 3072;
	memcpy(s->crosstalk, crosstalk, sizeof(crosstalk));
	s->vignette = 1638;
	s->read_noise = 24;
	s->full_well = 20000;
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
	return SIGMA_STEPS * 4 + (((size_t)width * 8 + (size_t)height * 2 + 7) & ~(size_t)7);
}

/* F of visp_sensor.h, Q12, for an exposure in microseconds. */
static uint32_t light_factor(const struct visp_scene *scene, uint32_t exposure_us, uint32_t gain)
{
	uint64_t f = (uint64_t)VISP_WHITE_LEVEL * gain >> 8;
	uint32_t light = scene->light < VISP_LIGHT_MAX ? scene->light : VISP_LIGHT_MAX;

	f = f * (exposure_us * 1024u / 625) >> 14; /* exposure / 10000 us, Q14 */
	f = f * (light * 4096u / 1000) >> 12;
	return f > (1u << 24) ? 1u << 24 : (uint32_t)f;
}

static void colour_response(struct visp_raw_frame *fr, uint32_t factor)
{
	uint32_t illum[3], c, j;

	visp_illuminant(fr->scene.kelvin, illum);
	if (fr->scene.kind == VISP_SCENE_DARK)
		factor = 0;
	for (c = 0; c < 4; c++) {
		uint32_t rgb = c == VISP_R ? 0 : c == VISP_B ? 2 : 1;

		for (j = 0; j < 3; j++) {
			int64_t base = (int64_t)fr->sensor.sensitivity[rgb] *
					       fr->sensor.crosstalk[rgb][j] * (int64_t)illum[j] >>
				       24;
			int64_t a = base * factor >> 12;

			fr->a[c][j] = a > SIGNAL_CAP	? SIGNAL_CAP
				      : a < -SIGNAL_CAP ? -SIGNAL_CAP
							: (int32_t)a;
		}
	}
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
static uint32_t mean_green(const struct visp_raw_frame *fr)
{
	uint64_t sum = 0;
	uint32_t n = 0, i, k;

	for (i = 0; i < 16; i++) {
		uint32_t y = fr->height * (2 * i + 1) / 32;
		const int32_t *a = fr->a[VISP_GR];

		visp_scene_row(&fr->scene, &fr->layout, fr->width, y, fr->row);
		for (k = 0; k < 32; k++) {
			uint32_t x = fr->width * (2 * k + 1) / 64;
			const uint16_t *p = fr->row + 3 * x;
			int32_t s = (a[0] * p[0] + a[1] * p[1] + a[2] * p[2]) >> 12;

			if (s > 0)
				sum += (uint64_t)s * (4096u - fr->vx[x] - fr->vy[y]) >> 12;
			n++;
		}
	}
	return (uint32_t)(sum >> 9); /* n = 512 */
}

/* Auto exposure: the mean green signal at target * 8 / 4096 of range (118: 23%). */
static uint32_t auto_exposure(struct visp_raw_frame *fr, const struct visp_shot *shot)
{
	uint32_t mean, exposure;

	colour_response(fr, light_factor(&fr->scene, 10000, shot->gain));
	mean = mean_green(fr);
	if (!mean)
		return 1000000;
	exposure = visp_muldiv(10000, shot->auto_target * 8, mean);
	return (uint32_t)visp_clamp((int32_t)(exposure > 1000000 ? 1000000 : exposure), 1, 1000000);
}

int visp_raw_begin(struct visp_raw_frame *fr, const struct visp_scene *scene,
		   const struct visp_sensor *sensor, const struct visp_shot *shot, uint32_t width,
		   uint32_t height, void *work, size_t work_size)
{
	uint8_t *w = work;
	uint32_t c, i, range = 0, rn, state, exposure;

	if (!width || !height || work_size < visp_raw_workspace(width, height) ||
	    scene->kind == VISP_SCENE_PATTERN)
		return -1;
	memset(fr, 0, sizeof(*fr));
	fr->scene = *scene;
	fr->sensor = *sensor;
	fr->sensor.bits = (uint32_t)visp_clamp((int32_t)sensor->bits, 8, 16);
	fr->width = width;
	fr->height = height;
	fr->full = (1u << fr->sensor.bits) - 1;
	fr->shift = fr->sensor.bits > 10 ? fr->sensor.bits - 10 : 0;
	fr->sigma = (uint32_t *)(void *)w;
	fr->row = (uint16_t *)(void *)(w + SIGMA_STEPS * 4);
	fr->vx = fr->row + 3 * (size_t)width;
	fr->vy = fr->vx + width;
	visp_scene_layout(width, height, &fr->layout);

	/* At most full fall-off: V stays within 0..1. */
	fr->sensor.vignette = sensor->vignette < 4096 ? sensor->vignette : 4096;
	vignetting(fr->vx, width, width * width + height * height, fr->sensor.vignette);
	vignetting(fr->vy, height, width * width + height * height, fr->sensor.vignette);
	for (c = 0; c < 4; c++) {
		fr->range[c] = sensor->pedestal[c] < fr->full ? fr->full - sensor->pedestal[c] : 0;
		range += fr->range[c];
	}
	range /= 4;

	exposure = shot->auto_target ? auto_exposure(fr, shot) : shot->exposure_us;
	exposure /= shot->divisor ? shot->divisor : 1;
	fr->exposure_us = exposure ? exposure : 1;
	fr->index = shot->index;
	colour_response(fr, light_factor(scene, fr->exposure_us, shot->gain));

	/* Noise sigma (DN, Q4) by signal level, scaled for a four-byte sum (sd 147.8). */
	rn = sensor->read_noise < 4096 ? sensor->read_noise : 4096; /* at most 256 DN */
	rn *= rn;
	for (i = 0; i < SIGMA_STEPS; i++) {
		uint32_t s = (i << fr->shift) + ((1u << fr->shift) >> 1);
		uint32_t var = rn + (sensor->full_well
					     ? visp_muldiv(s, shot->gain * range, sensor->full_well)
					     : 0);

		fr->sigma[i] = visp_isqrt(var) * 443 >> 4;
	}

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
	const struct visp_sensor *s = &fr->sensor;
	uint32_t y, x, k;

	for (y = y0; y < y0 + rows && y < fr->height; y++) {
		uint32_t state = visp_hash(s->seed ^ (fr->index << 24), y);
		uint32_t vy = fr->vy[y];
		const uint16_t *p = fr->row;
		uint8_t *o = out + (size_t)(y - y0) * fr->width * 2;

		visp_scene_row(&fr->scene, &fr->layout, fr->width, y, fr->row);
		for (x = 0; x < fr->width; x++, p += 3) {
			uint32_t c = visp_colour_at(s->bayer, x, y);
			const int32_t *a = fr->a[c];
			int32_t sig = (a[0] * p[0] + a[1] * p[1] + a[2] * p[2]) >> 12;
			uint32_t r = visp_next(&state), dn, i;
			int32_t n, v;

			sig = visp_clamp(sig, 0, SIGNAL_CAP);
			sig = (int32_t)((uint32_t)sig * (4096u - fr->vx[x] - vy) >> 12);
			if (sig > 8191)
				sig = 8191;
			dn = (uint32_t)sig * fr->range[c] >> 12;
			i = dn >> fr->shift;
			n = (int32_t)((r & 255) + (r >> 8 & 255) + (r >> 16 & 255) + (r >> 24)) -
			    510;
			v = (int32_t)(s->pedestal[c] + dn) +
			    ((n * (int32_t)fr->sigma[i < SIGMA_STEPS ? i : SIGMA_STEPS - 1] +
			      32768) >>
			     16);
			v = visp_clamp(v, 0, (int32_t)fr->full);
			o[2 * x] = (uint8_t)v;
			o[2 * x + 1] = (uint8_t)(v >> 8);
		}
		for (k = 0; k < s->defects; k++)
			if (fr->defect_y[k] == y) {
				uint32_t v = k & 1 ? 0 : fr->full;

				o[2 * fr->defect_x[k]] = (uint8_t)v;
				o[2 * fr->defect_x[k] + 1] = (uint8_t)(v >> 8);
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
