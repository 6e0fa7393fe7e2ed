/* SPDX-License-Identifier: MIT */
/* The 64-bit division the simulated driver's core takes from <linux/math64.h>. */
#ifndef STUB_LINUX_MATH64_H
#define STUB_LINUX_MATH64_H
#include <linux/types.h>
uint64_t div64_u64(uint64_t dividend, uint64_t divisor);
#endif
