/* SPDX-License-Identifier: MIT */
/*
 * bench_peer: the reference program of the get and set benchmarks, run on a
 * simulated board with the preload library, as the daemon is.
 *
 *   bench_peer ioctl ROUNDS COUNT
 *       ROUNDS times, COUNT module reads then COUNT module writes (parId 1)
 *       on "/dev/vpix" with a 20496-byte request block; one line per round
 *       and command, "ioctl read R: U us" / "ioctl write R: U us" (the mean
 *       of one ioctl), then "bench_peer done, N failed".
 *   bench_peer serve PORT [lines]
 *       listens on 127.0.0.1:PORT ("bench_peer listening" once it does) and
 *       answers one connection at a time, header by header, with the least
 *       the protocol needs: optMode 1 issues one module read and sends
 *       checkDataLen bytes of the block's data; optMode 2 receives
 *       checkDataLen bytes into the block, issues one module write and sends
 *       the status byte 2. Any other header ends the connection. With
 *       "lines", each set also writes a console line of the daemon's length
 *       to stdout, as the daemon does.
 *
 * So "serve" is a bare TCP ping-pong of the daemon's sizes plus one forwarded
 * driver round trip: no allocation, no check, and no console line unless
 * asked. Plain C, nothing of the daemon's code.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "common/vpix_abi.h"
#include "peer_io.h"

#define DATA_OFFSET offsetof(vpix_par_ioctl_t, data)

static const struct {
	const char *name;
	unsigned long cmd;
} commands[] = { { "read", VPIX_CMD_MODULE_READ }, { "write", VPIX_CMD_MODULE_WRITE } };

/*
 * Page-aligned, as the daemon's mapped block is: the forwarded round trip
 * copies the block several times, and on some processors those copies are
 * markedly slower from other alignments (about 30 us a round trip here).
 */
static unsigned char block[VPIX_BLOCK_SIZE] __attribute__((aligned(4096)));
static int vpix = -1;
static int lines;

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static int module_ioctl(unsigned long cmd)
{
	int32_t parId = 1;

	memcpy(block, &parId, sizeof(parId));
	return ioctl(vpix, cmd, block);
}

static int time_ioctls(int rounds, int count)
{
	int r, c, i, failed = 0;

	for (r = 0; r < rounds; r++) {
		for (c = 0; c < 2; c++) {
			double start = now();

			for (i = 0; i < count; i++)
				if (module_ioctl(commands[c].cmd) < 0)
					failed++;
			printf("ioctl %s %d: %.3f us\n", commands[c].name, r,
			       (now() - start) * 1e6 / count);
		}
	}
	printf("bench_peer done, %d failed\n", failed);
	return failed ? 1 : 0;
}

/* One request; -1 ends the connection. */
static int answer(int fd)
{
	uint32_t words[5];
	uint32_t len;
	unsigned char accepted = 2;

	if (peer_transfer(fd, words, sizeof(words), 0) < 0)
		return -1;
	len = ntohl(words[2]);
	if (len > VPIX_DATA_SIZE)
		return -1;
	switch (ntohl(words[0])) {
	case 1:
		module_ioctl(VPIX_CMD_MODULE_READ);
		return peer_transfer(fd, block + DATA_OFFSET, len, 1);
	case 2:
		if (peer_transfer(fd, block + DATA_OFFSET, len, 0) < 0)
			return -1;
		if (lines)
			printf("%s:%d checkDataLen is %d, sensor id is %d\n",
			       "func_socket_recv_data", 362, (int)len, (int)ntohl(words[4]));
		module_ioctl(VPIX_CMD_MODULE_WRITE);
		return peer_transfer(fd, &accepted, 1, 1);
	default:
		return -1;
	}
}

int main(int argc, char **argv)
{
	vpix = open("/dev/vpix", O_RDWR);
	if (vpix < 0) {
		perror("bench_peer: open /dev/vpix");
		return 1;
	}
	if (argc == 4 && strcmp(argv[1], "ioctl") == 0)
		return time_ioctls(atoi(argv[2]), atoi(argv[3]));
	if ((argc == 3 || argc == 4) && strcmp(argv[1], "serve") == 0) {
		lines = argc == 4 && strcmp(argv[3], "lines") == 0;
		return peer_serve("bench_peer", atoi(argv[2]), answer);
	}
	fprintf(stderr, "usage: bench_peer ioctl ROUNDS COUNT | bench_peer serve PORT [lines]\n");
	return 2;
}
