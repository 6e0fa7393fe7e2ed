/* SPDX-License-Identifier: MIT */
/* The allocator the simulated driver's core takes from <linux/mm.h>. */
#ifndef STUB_LINUX_MM_H
#define STUB_LINUX_MM_H
#include <linux/types.h>
#define GFP_KERNEL 0u
void *kvmalloc(size_t size, unsigned int flags);
void kvfree(const void *p);
#endif
