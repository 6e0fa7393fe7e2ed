/* SPDX-License-Identifier: MIT */
/*
 * Console lines of the daemon.
 *
 * The daemon writes its log to standard output in two styles: stream lines,
 * which end with a newline and are flushed at once (the banner, socket
 * errors, connection ends), and printf lines, which carry their own "\n" and
 * are left to stdio's buffering. ts_line() writes a stream line; printf lines
 * are plain printf() calls.
 */
#ifndef COMMON_LOG_H
#define COMMON_LOG_H

__attribute__((format(printf, 1, 2))) void ts_line(const char *fmt, ...);

#endif /* COMMON_LOG_H */
