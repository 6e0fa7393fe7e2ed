/* SPDX-License-Identifier: MIT */
/* The functions the simulated driver's core takes from <linux/string.h>. */
#ifndef STUB_LINUX_STRING_H
#define STUB_LINUX_STRING_H
#include <linux/types.h>
void *memset(void *s, int c, size_t n);
void *memcpy(void *dest, const void *src, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
#endif
