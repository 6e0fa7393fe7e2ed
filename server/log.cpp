/* Stream lines: formatted, newline-terminated and flushed (see log.h). */
#include "server/log.h"

#include <stdarg.h>
#include <stdio.h>

void ts_line(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	fputc('\n', stdout);
	fflush(stdout);
}
