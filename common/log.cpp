/* SPDX-License-Identifier: MIT */
/*
 * Stream lines: formatted, newline-terminated and flushed (see log.h).
 *
 * The text, its newline and the flush are three stdio calls; the stream's
 * lock is held across them, so a line that another thread writes (the poll
 * thread of tuning_server_dn) comes before or after this one, never between
 * its text and its newline.
 */
#include "common/log.h"

#include <stdarg.h>
#include <stdio.h>

void ts_line(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	flockfile(stdout);
	vprintf(fmt, ap);
	fputc('\n', stdout);
	fflush(stdout);
	funlockfile(stdout);
	va_end(ap);
}
