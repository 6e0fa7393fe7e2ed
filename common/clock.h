/* SPDX-License-Identifier: MIT */
/*
 * The monotonic clock in milliseconds, for the deadlines of the daemon: the
 * capture wait and the rest of a message that has begun to arrive. Header-
 * only, no C++ runtime.
 */
#ifndef COMMON_CLOCK_H
#define COMMON_CLOCK_H

#include <stdint.h>
#include <time.h>

inline int64_t ts_now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

#endif /* COMMON_CLOCK_H */
