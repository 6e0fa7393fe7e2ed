/* SPDX-License-Identifier: MIT */
/* The two functions the simulated ISP library takes from <linux/string.h>. */
#ifndef STUB_LINUX_STRING_H
#define STUB_LINUX_STRING_H
#include <linux/types.h>
void *memset(void *s, int c, size_t n);
void *memcpy(void *dest, const void *src, size_t n);
#endif
