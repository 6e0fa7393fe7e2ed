/* SPDX-License-Identifier: MIT */
/*
 * The one place where the simulated ISP library meets its environment.
 *
 * The library is plain C99 without floating point, allocation or state of
 * its own, so that the same files build into the host simulator and into a
 * Linux kernel module: fixed-width integers, memset and memcpy are all it
 * takes from outside, and this header is where they come from. Products may
 * be 64-bit; divisions are 32-bit only (32-bit MIPS kernels have no
 * __divdi3).
 */
#ifndef VISP_BASE_H
#define VISP_BASE_H

#ifdef __KERNEL__
#include <linux/string.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#endif

static inline int32_t visp_clamp(int32_t v, int32_t lo, int32_t hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

/* Little-endian fields of a parameter store; a field past its end reads as fallback. */
static inline uint32_t visp_le16(const uint8_t *p, uint32_t size, uint32_t at, uint32_t fallback)
{
	return p && at + 2 <= size ? (uint32_t)p[at] | (uint32_t)p[at + 1] << 8 : fallback;
}

static inline uint32_t visp_le32(const uint8_t *p, uint32_t size, uint32_t at, uint32_t fallback)
{
	return p && at + 4 <= size ? (uint32_t)p[at] | (uint32_t)p[at + 1] << 8 |
					     (uint32_t)p[at + 2] << 16 | (uint32_t)p[at + 3] << 24
				   : fallback;
}

static inline void visp_put16(uint8_t *p, uint32_t size, uint32_t at, uint32_t v)
{
	if (at + 2 <= size) {
		p[at] = (uint8_t)v;
		p[at + 1] = (uint8_t)(v >> 8);
	}
}

static inline void visp_put32(uint8_t *p, uint32_t size, uint32_t at, uint32_t v)
{
	visp_put16(p, size, at, v & 0xffff);
	visp_put16(p, size, at + 2, v >> 16);
}

/* Integer square root (floor). */
static inline uint32_t visp_isqrt(uint32_t v)
{
	uint32_t r = 0, bit = 1u << 30;

	while (bit > v)
		bit >>= 2;
	while (bit) {
		if (v >= r + bit) {
			v -= r + bit;
			r = (r >> 1) + bit;
		} else {
			r >>= 1;
		}
		bit >>= 2;
	}
	return r;
}

/*
 * The generator of every random thing (noise, defect positions): xorshift32
 * started from a hash of the seed and a stream number (frame and row), so
 * that any row of any frame can be made alone and comes out the same.
 */
static inline uint32_t visp_hash(uint32_t a, uint32_t b)
{
	uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca6bu;

	h ^= h >> 16;
	h *= 0x7feb352du;
	h ^= h >> 15;
	h *= 0x846ca68bu;
	h ^= h >> 16;
	return h ? h : 0x6d2b79f5u;
}

static inline uint32_t visp_next(uint32_t *state)
{
	uint32_t x = *state;

	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	*state = x;
	return x;
}

#endif /* VISP_BASE_H */
