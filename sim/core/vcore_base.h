/* SPDX-License-Identifier: MIT */
/*
 * The one place where the simulated driver's core meets its environment.
 *
 * The core (sim/core/) is plain C99 without floating point, so that the same
 * files build into the host simulator and into the kernel module: fixed-width
 * integers, memset, memcpy, the error numbers, one allocator and a 64-bit
 * division are all it takes from outside, and this header is where they come from. Locking is
 * the callers': the core keeps no state of its own.
 */
#ifndef VCORE_BASE_H
#define VCORE_BASE_H

#ifdef __KERNEL__
#include <linux/errno.h>
#include <linux/math64.h>
#include <linux/mm.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/types.h>

static inline void *vcore_alloc(size_t size)
{
	return kvmalloc(size, GFP_KERNEL);
}

static inline void vcore_free(void *p)
{
	kvfree(p);
}

/* 64-bit quotients (a 32-bit kernel has no __udivdi3). */
static inline uint64_t vcore_div64(uint64_t a, uint64_t b)
{
	return div64_u64(a, b);
}
#else
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static inline void *vcore_alloc(size_t size)
{
	return malloc(size);
}

static inline void vcore_free(void *p)
{
	free(p);
}

static inline uint64_t vcore_div64(uint64_t a, uint64_t b)
{
	return a / b;
}
#endif

#endif /* VCORE_BASE_H */
