/* SPDX-License-Identifier: MIT */
/* Escaping of client text for the console (see printable.h). */
#include "common/printable.h"

#include <stdio.h>
#include <string.h>

const char *printable(const char *src, char *out, size_t outSize)
{
	size_t used = 0;
	for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p; p++) {
		char piece[5];
		if (*p == '\\') {
			memcpy(piece, "\\\\", 3);
		} else if (*p >= 0x20 && *p < 0x7f) {
			piece[0] = char(*p);
			piece[1] = '\0';
		} else {
			snprintf(piece, sizeof(piece), "\\x%02x", *p);
		}
		size_t n = strlen(piece);
		if (used + n >= outSize)
			break;
		memcpy(out + used, piece, n);
		used += n;
	}
	out[used] = '\0';
	return out;
}
