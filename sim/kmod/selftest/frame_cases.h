/* SPDX-License-Identifier: MIT */
/*
 * Frame settings the module's self-test captures in the guest and the host
 * tool computes with the host simulator's pattern functions, so that the two
 * can be compared byte for byte (by hash). Plain C, shared by both sides.
 */
#ifndef VPIX_FRAME_CASES_H
#define VPIX_FRAME_CASES_H

#include "../vpix_sim_ctl.h"

struct raw_case {
	const char *name;
	vpix_u32 frame_size, bit_depth, width, mode, second_mode, pieces;
	vpix_u32 wdr; /* top record 0's wdrEnable: two frames */
};

struct nv12_case {
	const char *name;
	vpix_u32 frame_size, width, height, mode, pieces;
};

static const struct raw_case raw_cases[] = {
	{ "raw-default", 1920 * 1080 * 2, 10, 0, VPIX_CTL_MODE_NORMAL, VPIX_CTL_MODE_SAME, 8, 0 },
	/* odd size and an odd number of pieces: pieces end inside a sample */
	{ "raw-wdr-odd", 20001, 12, 100, VPIX_CTL_MODE_NORMAL, VPIX_CTL_MODE_SAME, 7, 1 },
	{ "raw-wdr-second-short", 64 * 20 * 2, 16, 64, VPIX_CTL_MODE_NORMAL,
	  VPIX_CTL_MODE_NEVER_COMPLETE, 5, 1 },
	{ "raw-short", 3000, 8, 30, VPIX_CTL_MODE_NEVER_COMPLETE, VPIX_CTL_MODE_SAME, 4, 0 },
	{ "raw-overshoot", 1000, 1, 10, VPIX_CTL_MODE_OVERSHOOT, VPIX_CTL_MODE_SAME, 3, 0 },
	/* more pieces than bytes: empty pieces are skipped */
	{ "raw-many-pieces", 10, 10, 3, VPIX_CTL_MODE_OVERSHOOT, VPIX_CTL_MODE_SAME, 25, 1 },
};

static const struct nv12_case nv12_cases[] = {
	{ "nv12-default", 1920 * 1080 * 3 / 2, 0, 0, VPIX_CTL_MODE_NORMAL, 8 },
	{ "nv12-small", 64 * 48 * 3 / 2, 64, 0, VPIX_CTL_MODE_NORMAL, 3 },
	/* a Y plane of 1000 bytes and a width not divisible by 8 */
	{ "nv12-odd", 1234, 100, 10, VPIX_CTL_MODE_NORMAL, 5 },
	{ "nv12-short", 6000, 50, 0, VPIX_CTL_MODE_NEVER_COMPLETE, 6 },
	{ "nv12-overshoot", 4608, 48, 64, VPIX_CTL_MODE_OVERSHOOT, 4 },
};

#define CASE_COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* FNV-1a, 64 bits. */
static inline unsigned long long fnv1a(unsigned long long h, const unsigned char *p,
				       unsigned long n)
{
	while (n--) {
		h ^= *p++;
		h *= 0x100000001b3ull;
	}
	return h;
}
#define FNV_START 0xcbf29ce484222325ull

#endif /* VPIX_FRAME_CASES_H */
