/* SPDX-License-Identifier: MIT */
/*
 * send_peer: the references of the raw download on the emulated board
 * (scripts/vm/bench.sh builds it static against uClibc-ng, as the daemon).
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
 * One connection at a time; a short header ends it. Plain C, nothing of the
 * daemon's code.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int transfer(int fd, void *data, size_t len, int out)
{
	char *p = data;

	while (len > 0) {
		ssize_t n = out ? send(fd, p, len, MSG_NOSIGNAL) : recv(fd, p, len, 0);

		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return -1;
		p += n;
		len -= (size_t)n;
	}
	return 0;
}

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

int main(int argc, char **argv)
{
	struct sockaddr_in addr;
	int on = 1, listener;
	const char *path;
	size_t size;
	char *buf;

	if (argc != 4) {
		fprintf(stderr, "usage: send_peer FILE|- PORT SIZE\n");
		return 2;
	}
	path = strcmp(argv[1], "-") == 0 ? NULL : argv[1];
	size = strtoul(argv[3], NULL, 10);
	buf = calloc(1, size ? size : 1);
	listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons((unsigned short)atoi(argv[2]));
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	if (!buf || listener < 0 || bind(listener, (struct sockaddr *)&addr, sizeof(addr)) < 0 ||
	    listen(listener, 4) < 0) {
		perror("send_peer: listen");
		return 1;
	}
	printf("send_peer listening\n");
	fflush(stdout);
	for (;;) {
		char header[20];
		int fd = accept(listener, NULL, NULL);

		if (fd < 0) {
			if (errno == EINTR)
				continue;
			perror("send_peer: accept");
			return 1;
		}
		while (transfer(fd, header, sizeof(header), 0) == 0) {
			if (path && readFile(path, buf, size) < 0)
				fprintf(stderr, "send_peer: %s: short read\n", path);
			if (transfer(fd, buf, size, 1) < 0)
				break;
		}
		close(fd);
	}
}
