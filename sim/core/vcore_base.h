/* SPDX-License-Identifier: MIT */
/*
 * The one place where the simulated driver's core meets its environment.
 *
 * The core (sim/core/) is plain C99 without floating point, so that the same
 * files build into the host simulator and into the kernel module: fixed-width
 * integers, memset, memcpy, the error numbers and one allocator are all it
 * takes from outside, and this header is where they come from. Locking is
 * the callers': the core keeps no state of its own.
 */
#ifndef VCORE_BASE_H
#define VCORE_BASE_H

#ifdef __KERNEL__
#include <linux/errno.h>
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
#endif

#endif /* VCORE_BASE_H */
