/* SPDX-License-Identifier: MIT */
/*
 * Bytes that a client wrote, made safe for the console.
 *
 * Some log lines carry text that comes from a client (a sensor name from the
 * top-parameter block, which a set request can write). Printed raw, a newline
 * in it would forge a log line and an escape sequence would drive the
 * terminal. printable() copies such text with every byte outside printable
 * ASCII written as \xHH and the backslash itself as \\, so the line shows
 * exactly which bytes the client sent.
 */
#ifndef COMMON_PRINTABLE_H
#define COMMON_PRINTABLE_H

#include <stddef.h>

/* Room for the escaped form of a text of n bytes, its zero byte included. */
#define PRINTABLE_SIZE(n) (4 * (n) + 1)

/*
 * Writes the escaped form of the zero-terminated src into out (outSize bytes,
 * at least 1) and returns out. A form that does not fit is cut before an
 * escape sequence would be split.
 */
const char *printable(const char *src, char *out, size_t outSize);

#endif /* COMMON_PRINTABLE_H */
