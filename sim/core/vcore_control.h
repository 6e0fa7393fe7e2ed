/* SPDX-License-Identifier: MIT */
/*
 * The commands of the simulated driver's control file ("isp-w02"), shared
 * by the host simulator (sim/driver.cpp) and the kernel module
 * (sim/kmod/vpix_control.c): one table of command words and their numeric
 * arguments, and the parser of one line.
 *
 * A line is a command word and its arguments, decimal numbers, separated by
 * blanks; words after the arguments are ignored ("snapraw 0 1" is the
 * command snapraw of sensor 0). A line the table does not know, or with an
 * argument missing or not a number, is no command: it is only recorded.
 */
#ifndef VCORE_CONTROL_H
#define VCORE_CONTROL_H

#include "vcore_base.h"

#ifdef __cplusplus
extern "C" {
#endif

enum vcore_control_command {
	VCORE_CONTROL_NONE,
	VCORE_CONTROL_SNAPRAW /* a raw capture of sensor args[0] */
};

#define VCORE_CONTROL_MAX_ARGS 1

struct vcore_control {
	enum vcore_control_command command;
	uint32_t args[VCORE_CONTROL_MAX_ARGS];
};

/* One line, len bytes without its newline (no terminator needed). */
void vcore_control_parse(const char *line, size_t len, struct vcore_control *out);

#ifdef __cplusplus
}
#endif

#endif /* VCORE_CONTROL_H */
