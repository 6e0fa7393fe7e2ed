/* SPDX-License-Identifier: MIT */
/*
 * send_peer: the references of the raw download on the emulated board
 * (scripts/vm/bench.sh builds it static against uClibc-ng, as the daemon;
 * the socket side is peer_io.h's, shared with bench_peer).
 *
 *   send_peer FILE PORT SIZE
 *       listens on 127.0.0.1:PORT ("send_peer listening" once it does) and,
 *       for every 20-byte header a client sends, reads SIZE bytes of FILE
 *       (opened anew each time, one read into one buffer, as the daemon
 *       reads a frame file) and sends them in one call;
 *   send_peer - PORT SIZE
 *       the same without the file: SIZE bytes of memory, the bare transfer
 *       from the guest to the host.
 *
 * One connection at a time; a short header or a short read of FILE ends it.
 * Plain C, nothing of the daemon's code.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "peer_io.h"

/* SIZE bytes of the file into buf; -1 when it cannot be read whole. */
static int readFile(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	size_t got = 0;

	if (fd < 0)
		return -1;
	while (got < size) {
		ssize_t n = read(fd, buf + got, size - got);

		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		got += (size_t)n;
	}
	close(fd);
	return got == size ? 0 : -1;
}

static const char *path; /* NULL: memory only */
static size_t size;
static char *buf;

/* One header, one reply; -1 ends the connection. */
static int answer(int fd)
{
	char header[20];

	if (peer_transfer(fd, header, sizeof(header), 0) < 0)
		return -1;
	if (path && readFile(path, buf, size) < 0) {
		/* A stale or partial frame would be timed as a good one. */
		fprintf(stderr, "send_peer: %s: short read, connection dropped\n", path);
		return -1;
	}
	return peer_transfer(fd, buf, size, 1);
}

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: send_peer FILE|- PORT SIZE\n");
		return 2;
	}
	path = strcmp(argv[1], "-") == 0 ? NULL : argv[1];
	size = strtoul(argv[3], NULL, 10);
	buf = calloc(1, size ? size : 1);
	if (!buf) {
		perror("send_peer");
		return 1;
	}
	return peer_serve("send_peer", atoi(argv[2]), answer);
}
