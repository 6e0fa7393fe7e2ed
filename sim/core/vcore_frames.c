/* SPDX-License-Identifier: MIT */
/*
 * Test patterns and piece plans of the simulated driver's frames (see
 * vcore_frames.h). A frame's bytes are computed from its settings at any
 * offset, so nothing of a pattern frame needs to be held in memory.
 */
#include "vcore_frames.h"

static uint32_t clamp_u32(uint32_t v, uint32_t lo, uint32_t hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

static uint64_t bound(const struct vcore_frame *f, uint64_t k)
{
	return vcore_div64((uint64_t)f->size * k, f->pieces);
}

/* The bytes an overshooting writer adds behind the frame. */
static uint64_t overshoot_extra(const struct vcore_frame *f)
{
	uint64_t extra = vcore_div64(f->size, 2 * (uint64_t)f->pieces) & ~1ull;

	return extra > 2 ? extra : 2;
}

void vcore_raw_frame(struct vcore_frame *f, uint32_t size, uint32_t bit_depth, uint32_t width,
		     uint32_t pieces, uint32_t index, uint32_t mode)
{
	memset(f, 0, sizeof(*f));
	f->index = index;
	f->mode = mode;
	f->size = size;
	f->pieces = pieces ? pieces : 1;
	f->width = width ? width : 1920;
	f->depth = clamp_u32(bit_depth, 1, 16);
}

void vcore_nv12_frame(struct vcore_frame *f, uint32_t size, uint32_t width, uint32_t height,
		      uint32_t pieces, uint32_t mode)
{
	uint64_t y_size;
	uint32_t b;

	memset(f, 0, sizeof(*f));
	f->nv12 = 1;
	f->mode = mode;
	f->size = size;
	f->pieces = pieces ? pieces : 1;
	f->width = width ? width : 1920;
	/* size * 2 is 32-bit arithmetic */
	if (!height)
		height = (uint32_t)(size * 2) / 3 / f->width;
	y_size = (uint64_t)f->width * height;
	f->y_size = y_size < size ? y_size : size;
	/* bar(x) = x * 8 / width: the first x of bar b is ceil(b * width / 8) */
	for (b = 0; b <= 8; b++)
		f->bar[b] = (uint32_t)vcore_div64((uint64_t)b * f->width + 7, 8);
}

uint64_t vcore_frame_content(const struct vcore_frame *f)
{
	switch (f->mode) {
	case VCORE_MODE_NORMAL:
		return f->size;
	case VCORE_MODE_NEVER_COMPLETE:
		return bound(f, f->pieces - 1);
	case VCORE_MODE_OVERSHOOT:
		return (uint64_t)f->size + overshoot_extra(f);
	}
	return 0;
}

static void fill_raw(const struct vcore_frame *f, uint64_t offset, uint8_t *buf, size_t n)
{
	uint32_t max = (1u << f->depth) - 1, quarter = (max + 1) / 4;
	uint32_t sample = (uint32_t)(offset >> 1);
	uint32_t x = sample % f->width, y = sample / f->width;
	size_t i;

	for (i = 0; i < n; i++, offset++) {
		uint32_t channel = (y & 1) * 2 + (x & 1);
		uint32_t value = (x * 4 + y * 2 + channel * quarter) & max;

		if (offset >= f->size) {
			buf[i] = VCORE_OVERSHOOT_FILL;
			continue;
		}
		if (f->index == 1)
			value = max - value;
		buf[i] = (offset & 1) ? (uint8_t)(value >> 8) : (uint8_t)value;
		if ((offset & 1) && ++x == f->width) {
			x = 0;
			y++;
		}
	}
}

static uint32_t bar_of(const struct vcore_frame *f, uint32_t x)
{
	uint32_t b = 7;

	while (b && f->bar[b] > x)
		b--;
	return b;
}

static void fill_nv12(const struct vcore_frame *f, uint64_t offset, uint8_t *buf, size_t n)
{
	static const uint8_t Y[8] = { 235, 210, 170, 145, 106, 81, 41, 16 };
	static const uint8_t U[8] = { 128, 16, 166, 54, 202, 90, 240, 128 };
	static const uint8_t V[8] = { 128, 146, 16, 34, 222, 240, 110, 128 };
	int luma = offset < f->y_size;
	uint64_t j = luma ? offset : offset - f->y_size;
	/* the column of j, followed byte by byte from here */
	uint32_t col = (uint32_t)(j - vcore_div64(j, f->width) * f->width);
	size_t i;

	for (i = 0; i < n; i++, offset++, j++) {
		if (offset >= f->size) {
			buf[i] = VCORE_OVERSHOOT_FILL;
			continue;
		}
		if (luma && offset == f->y_size) {
			luma = 0;
			j = 0;
			col = 0;
		}
		if (luma)
			buf[i] = Y[bar_of(f, col)];
		else
			buf[i] = (j & 1) ? V[bar_of(f, col & ~1u)] : U[bar_of(f, col & ~1u)];
		if (++col == f->width)
			col = 0;
	}
}

static void fill_image(const struct vcore_frame *f, const uint8_t *image, uint64_t image_size,
		       uint64_t offset, uint8_t *buf, size_t n)
{
	uint64_t have = image_size < f->size ? image_size : f->size;
	size_t i = 0;

	if (image && offset < have) {
		i = have - offset < n ? (size_t)(have - offset) : n;
		memcpy(buf, image + offset, i);
	}
	for (; i < n; i++)
		buf[i] = offset + i < f->size ? 0 : VCORE_OVERSHOOT_FILL;
}

void vcore_frame_fill(const struct vcore_frame *f, const uint8_t *image, uint64_t image_size,
		      uint64_t offset, uint8_t *buf, size_t n)
{
	if (f->rendered)
		fill_image(f, image, image_size, offset, buf, n);
	else if (f->nv12)
		fill_nv12(f, offset, buf, n);
	else
		fill_raw(f, offset, buf, n);
}

int vcore_next_piece(const struct vcore_frame *f, struct vcore_piece_iter *it, uint64_t *offset,
		     uint64_t *len)
{
	uint64_t whole = f->mode == VCORE_MODE_NORMAL ? f->pieces : f->pieces - 1;

	if (f->mode == VCORE_MODE_NO_FILE)
		whole = 0;
	if (it->stage == 0) {
		while (it->k < whole && f->size) {
			uint64_t lo = bound(f, it->k), hi = bound(f, it->k + 1), m;

			if (hi > lo) {
				*offset = lo;
				*len = hi - lo;
				it->k++;
				return 1;
			}
			/* Empty pieces are skipped: the next bound above lo is at
			 * m = ceil((lo + 1) * n / size). */
			m = vcore_div64((lo + 1) * f->pieces + f->size - 1, f->size);
			it->k = it->k + 1 > m - 1 ? it->k + 1 : m - 1;
		}
		it->stage = 1;
	}
	if (f->mode != VCORE_MODE_OVERSHOOT)
		return 0;
	if (it->stage == 1) {
		it->stage = 2;
		*offset = f->size;
		*len = overshoot_extra(f);
		return 1;
	}
	if (it->stage == 2) {
		uint64_t last = bound(f, f->pieces - 1);

		it->stage = 3;
		if (f->size > last) {
			*offset = last;
			*len = f->size - last;
			return 1;
		}
	}
	return 0;
}
