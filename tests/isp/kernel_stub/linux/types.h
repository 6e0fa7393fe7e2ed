/* SPDX-License-Identifier: MIT */
/*
 * The few names the simulated ISP library takes from <linux/types.h>, for
 * a build check with a cross compiler that has no kernel tree at hand.
 */
#ifndef STUB_LINUX_TYPES_H
#define STUB_LINUX_TYPES_H
typedef unsigned char uint8_t;
typedef unsigned short uint16_t;
typedef unsigned int uint32_t;
typedef unsigned long long uint64_t;
typedef signed char int8_t;
typedef short int16_t;
typedef int int32_t;
typedef long long int64_t;
typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
#define NULL ((void *)0)
#endif
