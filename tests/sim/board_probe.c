/* SPDX-License-Identifier: MIT */
/*
 * board_probe: a stand-in for the daemon that looks at the simulated board
 * the way the daemon does, step by step, and prints what it sees.
 *
 *   board_probe STEP... where STEP is one of
 *     ioctl                 module read of top, write of blc, AE info read, and
 *                           an ioctl the driver does not own (FIONREAD)
 *     raw SIZE SENSOR MS    "snapraw" through the shell, then poll snap0.raw
 *                           (and snap1.raw) until SIZE bytes or MS elapse
 *     nv12 SIZE SENSOR MS   the NV12 shell steps, then poll the frame file
 *     event                 select and read one 3-byte record of /dev/vpix
 *     noevent               the same, waiting only 200 ms (for "event none")
 *     env                   the preload variables, here and in a shell child
 *     addrs                 the IPv4 addresses, in getifaddrs order
 *     flood MIB             MIB MiB of numbered lines on stdout
 *     wait                  sleep until a signal ends the program
 *     exit N                exit with status N
 *
 * Plain C, linked against nothing of the daemon: it builds for the host and
 * for mipsel, to run under qemu-user.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define BLOCK_SIZE   20496
#define MODULE_READ  0x20007400u
#define MODULE_WRITE 0x20007401u
#define AE_INFO_READ 0x20007404u

static int vpix = -1;
static unsigned char block[BLOCK_SIZE];

static uint32_t word(size_t offset)
{
	uint32_t v;
	memcpy(&v, block + offset, 4);
	return v;
}

static void put(size_t offset, uint32_t v)
{
	memcpy(block + offset, &v, 4);
}

static void step_ioctl(void)
{
	int r, n = -1;

	memset(block, 0xff, sizeof(block));
	put(0, 0);
	put(8, 7);
	put(12, 1);
	r = ioctl(vpix, MODULE_READ, block);
	printf("read top result=%d errno=%d len=%u name=%.32s\n", r, r < 0 ? errno : 0, word(4),
	       r == 0 ? (const char *)block + 16 + 12 : "");

	put(0, 1);
	memcpy(block + 16, "WRIT", 4);
	r = ioctl(vpix, MODULE_WRITE, block);
	printf("write blc result=%d len=%u\n", r, word(4));

	r = ioctl(vpix, AE_INFO_READ, block);
	printf("ae info result=%d len=%u parId=%d\n", r, word(4), (int)word(0));

	r = ioctl(vpix, FIONREAD, &n);
	printf("fionread result=%d\n", r);
	fflush(stdout);
}

/* Runs a shell command; like the daemon, it does not look at the status. */
static void sh(const char *command)
{
	if (system(command) == -1)
		printf("system failed\n");
}

static long long now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Polls a file's size through one descriptor, without pause, as the daemon does. */
static void poll_file(const char *label, const char *path, long size, long ms)
{
	int fd = open(path, O_RDONLY);
	long long end = now_ms() + ms;
	long now = -1;
	int reached = 0, above = 0;

	printf("%s exists=%d\n", label, fd >= 0);
	if (fd < 0)
		return;
	do {
		now = (long)lseek(fd, 0, SEEK_END);
		reached = now == size;
		above = above || now > size;
	} while (!reached && now_ms() < end);
	printf("%s size=%ld reached=%d above=%d\n", label, now, reached, above);
	close(fd);
}

static void step_raw(long size, int sensor, long ms)
{
	struct stat st;

	sh(sensor == 0 ? "cd /proc/qv/isp/; echo \"snapraw 0 1\" > isp-w02"
		       : "cd /proc/qv/isp/; echo \"snapraw 1 1\" > isp-w02");
	printf("after write snap0=%d snap1=%d\n", stat("/tmp/snap0.raw", &st) == 0,
	       stat("/tmp/snap1.raw", &st) == 0);
	poll_file("snap0", "/tmp/snap0.raw", size, ms);
	if (stat("/tmp/snap1.raw", &st) == 0)
		poll_file("snap1", "/tmp/snap1.raw", size, ms);
	fflush(stdout);
}

static void step_nv12(long size, int sensor, long ms)
{
	const char *path =
		sensor == 0 ? "/tmp/mountdir/ispsnap0.nv12" : "/tmp/mountdir/ispsnap3.nv12";
	char touch[64];

	sh("rm -rf /tmp/mountdir");
	sh("mkdir /tmp/mountdir");
	sh("echo 3 > /proc/sys/vm/drop_caches");
	snprintf(touch, sizeof(touch), "touch %s", path);
	sh(touch);
	poll_file("nv12", path, size, ms);
	fflush(stdout);
}

static void step_event(long ms)
{
	unsigned char record[3] = { 0, 0, 0 };
	struct timeval tv = { ms / 1000, (ms % 1000) * 1000 };
	fd_set set;
	ssize_t n;

	FD_ZERO(&set);
	FD_SET(vpix, &set);
	if (select(vpix + 1, &set, NULL, NULL, &tv) <= 0) {
		printf("event none\n");
	} else {
		n = read(vpix, record, 3);
		printf("event n=%d errno=%d mode=%d\n", (int)n, n < 0 ? errno : 0, record[2]);
	}
	fflush(stdout);
}

static void step_env(void)
{
	const char *preload = getenv("LD_PRELOAD");
	const char *socket = getenv("VPIX_SIM_SOCKET");
	FILE *f = fopen("probe-cwd.txt", "w");

	if (f)
		fclose(f);
	printf("env preload=%s socket=%s\n", preload ? preload : "-", socket ? socket : "-");
	fflush(stdout);
	sh("echo \"child preload=${LD_PRELOAD:--}\"");
}

static void step_addrs(void)
{
	struct ifaddrs *list, *i;
	char text[INET_ADDRSTRLEN];

	if (getifaddrs(&list) < 0)
		return;
	for (i = list; i; i = i->ifa_next) {
		if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
			continue;
		inet_ntop(AF_INET, &((struct sockaddr_in *)i->ifa_addr)->sin_addr, text,
			  sizeof(text));
		printf("addr %s %s\n", i->ifa_name, text);
	}
	freeifaddrs(list);
	fflush(stdout);
}

static void step_flood(long mib)
{
	unsigned long line;

	for (line = 0; line < (unsigned long)mib * 64 * 1024; line++)
		printf("line %010lu\n", line); /* 16 bytes */
	fflush(stdout);
}

int main(int argc, char **argv)
{
	int i;

	vpix = open("/dev/vpix", O_RDWR);
	printf("probe vpix=%d\n", vpix >= 0);
	fflush(stdout);
	for (i = 1; i < argc; i++) {
		const char *s = argv[i];
		if (strcmp(s, "ioctl") == 0) {
			step_ioctl();
		} else if ((strcmp(s, "raw") == 0 || strcmp(s, "nv12") == 0) && i + 3 < argc) {
			long size = atol(argv[i + 1]), ms = atol(argv[i + 3]);
			int sensor = atoi(argv[i + 2]);
			if (s[0] == 'r')
				step_raw(size, sensor, ms);
			else
				step_nv12(size, sensor, ms);
			i += 3;
		} else if (strcmp(s, "event") == 0) {
			step_event(5000);
		} else if (strcmp(s, "noevent") == 0) {
			step_event(200);
		} else if (strcmp(s, "env") == 0) {
			step_env();
		} else if (strcmp(s, "addrs") == 0) {
			step_addrs();
		} else if (strcmp(s, "flood") == 0 && i + 1 < argc) {
			step_flood(atol(argv[++i]));
		} else if (strcmp(s, "wait") == 0) {
			printf("waiting\n");
			fflush(stdout);
			for (;;)
				pause();
		} else if (strcmp(s, "exit") == 0 && i + 1 < argc) {
			return atoi(argv[i + 1]);
		}
	}
	printf("probe done\n");
	return 0;
}
