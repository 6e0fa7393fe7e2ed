/* SPDX-License-Identifier: MIT */
/*
 * Whether an open file is one the daemon may trust with data: a regular file
 * with one link. It runs as root and some of its files lie in a directory
 * anyone may write (/tmp, its working directory), where a FIFO, a device or
 * a hard link to another file could be planted under the expected name.
 * Open such files with O_NOFOLLOW | O_NONBLOCK first, so that a symbolic
 * link fails the open and a FIFO is not waited on, then ask this.
 * Header-only, no C++ runtime.
 */
#ifndef COMMON_OWN_FILE_H
#define COMMON_OWN_FILE_H

#include <sys/stat.h>

inline bool ts_is_own_file(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

#endif /* COMMON_OWN_FILE_H */
