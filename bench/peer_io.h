/* SPDX-License-Identifier: MIT */
/*
 * The socket side shared by the benchmarks' plain-C reference peers
 * (bench_peer.c, send_peer.c): a loop that moves a whole buffer, and a
 * server that listens on 127.0.0.1:PORT, prints "NAME listening" once it
 * does, and hands each accepted connection to an answer function, request
 * by request, until that returns -1. One connection at a time.
 */
#ifndef BENCH_PEER_IO_H
#define BENCH_PEER_IO_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Sends or receives len bytes whole; -1 when the connection ends first. */
static int peer_transfer(int fd, void *buf, size_t len, int sending)
{
	unsigned char *p = buf;

	while (len > 0) {
		ssize_t n = sending ? send(fd, p, len, MSG_NOSIGNAL) : recv(fd, p, len, 0);

		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return -1;
		p += n;
		len -= (size_t)n;
	}
	return 0;
}

/* Serves for ever; returns 1 only when it cannot listen or accept. */
static int peer_serve(const char *name, int port, int (*answer)(int fd))
{
	struct sockaddr_in addr;
	int on = 1, listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons((uint16_t)port);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	if (listener < 0 || bind(listener, (struct sockaddr *)&addr, sizeof(addr)) < 0 ||
	    listen(listener, 4) < 0) {
		fprintf(stderr, "%s: listen: %s\n", name, strerror(errno));
		return 1;
	}
	printf("%s listening\n", name);
	fflush(stdout);
	for (;;) {
		int fd = accept(listener, NULL, NULL);

		if (fd < 0) {
			if (errno == EINTR)
				continue;
			fprintf(stderr, "%s: accept: %s\n", name, strerror(errno));
			return 1;
		}
		while (answer(fd) == 0)
			;
		close(fd);
	}
}

#endif /* BENCH_PEER_IO_H */
