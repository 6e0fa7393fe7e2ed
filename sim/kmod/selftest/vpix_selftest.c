/* SPDX-License-Identifier: MIT */
/*
 * In-guest check of the simulated ISP driver module (vpix_sim.ko), run by
 * scripts/vm/kmod-selftest.sh inside the emulated board right after insmod.
 *
 * It drives /dev/vpix as the daemon does (the seven ioctls, events through
 * poll and read), /proc/qv/isp/isp-w02 as the daemon's shell does, and
 * /dev/vpix_ctl as the test agent does, and prints one "ok"/"FAIL" line per
 * check and at the end "PASS" or "FAIL". The frames' bytes are the shared
 * core's (sim/core/vcore_frames.h, the host simulator's too); here each
 * captured file is checked against what the module says it wrote.
 * Static, plain C, no dependencies.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../../isp/visp_layout.h"
#include "../vpix_sim_ctl.h"

/* Frame settings captured below: odd sizes and piece counts, every mode. */
struct raw_case {
	const char *name;
	vpix_u32 frame_size, bit_depth, width, mode, second_mode, pieces;
	vpix_u32 wdr; /* top record 0's wdrEnable: two frames */
};

struct nv12_case {
	const char *name;
	vpix_u32 frame_size, width, height, mode, pieces;
};

static const struct raw_case raw_cases[] = {
	{ "raw-default", 1920 * 1080 * 2, 10, 0, VPIX_CTL_MODE_NORMAL, VPIX_CTL_MODE_SAME, 8, 0 },
	/* odd size and an odd number of pieces: pieces end inside a sample */
	{ "raw-wdr-odd", 20001, 12, 100, VPIX_CTL_MODE_NORMAL, VPIX_CTL_MODE_SAME, 7, 1 },
	{ "raw-wdr-second-short", 64 * 20 * 2, 16, 64, VPIX_CTL_MODE_NORMAL,
	  VPIX_CTL_MODE_NEVER_COMPLETE, 5, 1 },
	{ "raw-short", 3000, 8, 30, VPIX_CTL_MODE_NEVER_COMPLETE, VPIX_CTL_MODE_SAME, 4, 0 },
	{ "raw-overshoot", 1000, 1, 10, VPIX_CTL_MODE_OVERSHOOT, VPIX_CTL_MODE_SAME, 3, 0 },
	/* more pieces than bytes: empty pieces are skipped */
	{ "raw-many-pieces", 10, 10, 3, VPIX_CTL_MODE_OVERSHOOT, VPIX_CTL_MODE_SAME, 25, 1 },
};

static const struct nv12_case nv12_cases[] = {
	{ "nv12-default", 1920 * 1080 * 3 / 2, 0, 0, VPIX_CTL_MODE_NORMAL, 8 },
	{ "nv12-small", 64 * 48 * 3 / 2, 64, 0, VPIX_CTL_MODE_NORMAL, 3 },
	/* a Y plane of 1000 bytes and a width not divisible by 8 */
	{ "nv12-odd", 1234, 100, 10, VPIX_CTL_MODE_NORMAL, 5 },
	{ "nv12-short", 6000, 50, 0, VPIX_CTL_MODE_NEVER_COMPLETE, 6 },
	{ "nv12-overshoot", 4608, 48, 64, VPIX_CTL_MODE_OVERSHOOT, 4 },
};

#define CASE_COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* FNV-1a, 64 bits. */
static inline unsigned long long fnv1a(unsigned long long h, const unsigned char *p,
				       unsigned long n)
{
	while (n--) {
		h ^= *p++;
		h *= 0x100000001b3ull;
	}
	return h;
}
#define FNV_START 0xcbf29ce484222325ull

static int failures;
static int ctl_fd, dev_fd;
static unsigned char resp[sizeof(struct vpix_ctl_resp) + VPIX_CTL_MAX_DATA];

static void check(int ok, const char *what)
{
	printf("%s %s\n", ok ? "ok  " : "FAIL", what);
	if (!ok)
		failures++;
}

/* One control request; the response's data lands in resp + 8, its length in *out_len. */
static int ctl(uint32_t op, uint32_t arg0, uint32_t arg1, const void *data, uint32_t len,
	       uint32_t *out_len)
{
	static unsigned char req[sizeof(struct vpix_ctl_req) + VPIX_CTL_MAX_DATA];
	struct vpix_ctl_req head = { op, arg0, arg1, len };
	struct vpix_ctl_resp r;
	ssize_t n;

	memcpy(req, &head, sizeof(head));
	if (len)
		memcpy(req + sizeof(head), data, len);
	if (write(ctl_fd, req, sizeof(head) + len) != (ssize_t)(sizeof(head) + len)) {
		printf("ctl write of op %u: %s\n", op, strerror(errno));
		return -1000;
	}
	n = read(ctl_fd, resp, sizeof(resp));
	if (n < (ssize_t)sizeof(r))
		return -1001;
	memcpy(&r, resp, sizeof(r));
	if (n != (ssize_t)(sizeof(r) + r.len))
		return -1002;
	if (out_len)
		*out_len = r.len;
	return r.status;
}

static const unsigned char *ctl_data(void)
{
	return resp + sizeof(struct vpix_ctl_resp);
}

static int drv(unsigned long cmd, struct vpix_par_ioctl_t *b)
{
	return ioctl(dev_fd, cmd, b);
}

static void test_stores(void)
{
	static struct vpix_par_ioctl_t b, w;
	uint32_t n;
	int st;

	memset(&b, 0, sizeof(b));
	b.parId = 0;
	check(drv(VPIX_CMD_MODULE_READ, &b) == 0 && b.len == 456, "top read: len 456");
	check(!strcmp((char *)b.data + 12, "imx307") &&
		      !strcmp((char *)b.data + 144 + 12, "gc2053"),
	      "top read: sensor names");
	st = ctl(VPIX_CTL_OP_GET_MODULE, 0, 0, NULL, 0, &n);
	check(st == 456 && n == 456 && !memcmp(ctl_data(), b.data, 456),
	      "top store = what was read");

	b.parId = 2;
	/* the gains untuned (1024), the bytes behind the colour tables the pattern */
	check(drv(VPIX_CMD_MODULE_READ, &b) == 0 && b.len == 3380 && b.data[0] == 0 &&
		      b.data[1] == 4 && b.data[3300] == (uint8_t)(3300 * 7 + 2 * 29 + (3300 >> 8)),
	      "lsc read: default size, untuned gains over the pattern");
	/* a write takes the store's size whatever len says */
	memset(&w, 0, sizeof(w));
	w.parId = 2;
	w.len = 7;
	memset(w.data, 0xab, sizeof(w.data));
	check(drv(VPIX_CMD_MODULE_WRITE, &w) == 0, "lsc write");
	st = ctl(VPIX_CTL_OP_GET_MODULE, 2, 0, NULL, 0, &n);
	check(st == 3380 && ctl_data()[0] == 0xab && ctl_data()[3379] == 0xab,
	      "lsc write kept 3380 bytes");

	b.parId = 26;
	errno = 0;
	check(drv(VPIX_CMD_MODULE_READ, &b) == -1 && errno == EINVAL, "parId 26: EINVAL");
	b.parId = -1;
	check(drv(VPIX_CMD_MODULE_WRITE, &b) == -1 && errno == EINVAL, "parId -1: EINVAL");
	check(ioctl(dev_fd, 0x20007402, &b) == -1 && errno == ENOTTY, "unknown command: ENOTTY");
	check(ioctl(dev_fd, VPIX_CMD_MODULE_READ, (void *)16) == -1 && errno == EFAULT,
	      "bad address: EFAULT");

	check(ctl(VPIX_CTL_OP_SET_REPORTED_LEN, 5, 99999, NULL, 0, NULL) == 0, "reported len set");
	b.parId = 5;
	check(drv(VPIX_CMD_MODULE_READ, &b) == 0 && b.len == 99999, "reported len override");
	ctl(VPIX_CTL_OP_CLEAR_REPORTED_LEN, 5, 0, NULL, 0, NULL);
	check(drv(VPIX_CMD_MODULE_READ, &b) == 0 && b.len == 272, "reported len cleared");

	b.parId = 17;
	check(drv(VPIX_CMD_AE_INFO_READ, &b) == 0 && b.len == 256,
	      "AE info: 256 whatever the parId");
	check(drv(VPIX_CMD_AWB_INFO_READ, &b) == 0 && b.len == 128, "AWB info: 128");
	memset(b.data, 0x11, 100);
	check(drv(VPIX_CMD_AE_LIMITS_WRITE, &b) == 0, "AE limits write");
	st = ctl(VPIX_CTL_OP_GET_AE_LIMITS, 0, 0, NULL, 0, &n);
	check(st == 64 && n == 64 && ctl_data()[63] == 0x11, "AE limits: first 64 bytes");

	ctl(VPIX_CTL_OP_SET_FAIL_ALL, 1, 0, NULL, 0, NULL);
	b.parId = 0;
	check(drv(VPIX_CMD_MODULE_READ, &b) == -1 && errno == EIO, "fail-all: EIO");
	ctl(VPIX_CTL_OP_SET_FAIL_ALL, 0, 0, NULL, 0, NULL);

	/* the record: every call that reached the driver, the block as sent */
	{
		struct vpix_ctl_count count;
		const struct vpix_ctl_ioctl *rec = (const void *)ctl_data();

		ctl(VPIX_CTL_OP_IOCTL_COUNT, 0, 0, NULL, 0, &n);
		memcpy(&count, ctl_data(), sizeof(count));
		check(n == sizeof(count) && count.held == 12 && count.total == 12,
		      "12 calls recorded (the EFAULT one not)");
		st = ctl(VPIX_CTL_OP_GET_IOCTL, 2, 0, NULL, 0, &n);
		check(st == 0 && n == sizeof(*rec) && rec->cmd == VPIX_CMD_MODULE_WRITE &&
			      rec->par_id == 2 && rec->len == 7 && rec->data[0] == 0xab &&
			      rec->data[VPIX_DATA_SIZE - 1] == 0xab && rec->result == 0,
		      "record 2: the lsc write as sent");
		st = ctl(VPIX_CTL_OP_GET_IOCTL, 11, 0, NULL, 0, &n);
		check(st == 0 && rec->result == -1 && rec->error == EIO,
		      "record 11: failed with EIO");
		check(ctl(VPIX_CTL_OP_GET_IOCTL, 12, 0, NULL, 0, NULL) == -ENOENT,
		      "record 12: none");
		check(ctl(VPIX_CTL_OP_WAIT_IOCTLS, 13, 10, NULL, 0, NULL) == 0,
		      "wait for 13: time-out");
		ctl(VPIX_CTL_OP_CLEAR_IOCTLS, 0, 0, NULL, 0, NULL);
		check(ctl(VPIX_CTL_OP_IOCTL_COUNT, 0, 0, NULL, 0, NULL) == 0, "records cleared");

		/* a block in read-only memory: a write works, a read cannot answer */
		void *ro = mmap(NULL, sizeof(struct vpix_par_ioctl_t), PROT_READ,
				MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

		check(ro != MAP_FAILED && drv(VPIX_CMD_AE_LIMITS_WRITE, ro) == 0,
		      "read-only block: write");
		check(drv(VPIX_CMD_MODULE_READ, ro) == -1 && errno == EFAULT,
		      "read-only block: read EFAULT");
		check(ctl(VPIX_CTL_OP_GET_IOCTL, 1, 0, NULL, 0, NULL) == 0 && rec->result == -1 &&
			      rec->error == EFAULT,
		      "read-only block: recorded with EFAULT");
		munmap(ro, sizeof(struct vpix_par_ioctl_t));
		ctl(VPIX_CTL_OP_CLEAR_IOCTLS, 0, 0, NULL, 0, NULL);
	}
}

static void test_events(void)
{
	struct pollfd p = { dev_fd, POLLIN, 0 };
	unsigned char buf[8];
	int flags;
	pid_t child;
	int status;

	check(poll(&p, 1, 0) == 0, "no event: not readable");
	ctl(VPIX_CTL_OP_INJECT_EVENT, 1, 0, NULL, 0, NULL);
	check(poll(&p, 1, 1000) == 1 && (p.revents & POLLIN), "event: readable");
	check(read(dev_fd, buf, 3) == 3 && buf[0] == 0 && buf[1] == 0 && buf[2] == 1,
	      "event: 00 00 01");
	ctl(VPIX_CTL_OP_INJECT_FAILED_READ, 0, 0, NULL, 0, NULL);
	ctl(VPIX_CTL_OP_INJECT_EMPTY_READ, 0, 0, NULL, 0, NULL);
	ctl(VPIX_CTL_OP_INJECT_EVENT, 0, 0, NULL, 0, NULL);
	errno = 0;
	check(read(dev_fd, buf, 3) == -1 && errno == EIO, "injected failed read: EIO");
	check(read(dev_fd, buf, 3) == 0, "injected empty read: 0");
	check(read(dev_fd, buf, 3) == 3 && buf[2] == 0, "then the event 00 00 00");

	flags = fcntl(dev_fd, F_GETFL);
	fcntl(dev_fd, F_SETFL, flags | O_NONBLOCK);
	check(read(dev_fd, buf, 3) == -1 && errno == EAGAIN, "empty, non-blocking: EAGAIN");
	fcntl(dev_fd, F_SETFL, flags);

	/* a program killed while it waits for an event goes away */
	child = fork();
	if (child == 0) {
		read(dev_fd, buf, 3);
		_exit(0);
	}
	usleep(200 * 1000);
	kill(child, SIGKILL);
	check(waitpid(child, &status, 0) == child && WIFSIGNALED(status), "killed reader ends");
}

static long file_size(const char *path)
{
	struct stat st;

	return stat(path, &st) ? -1 : (long)st.st_size;
}

static unsigned long long hash_file(const char *path, long *size)
{
	static unsigned char buf[65536];
	unsigned long long h = FNV_START;
	int fd = open(path, O_RDONLY);
	ssize_t n;

	*size = 0;
	if (fd < 0)
		return 0;
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		h = fnv1a(h, buf, n);
		*size += n;
	}
	close(fd);
	return h;
}

/* What the control device says the last capture wrote, fetched by offset. */
static unsigned long long hash_last(uint32_t op, uint32_t index, long *size)
{
	unsigned long long h = FNV_START;
	uint32_t offset = 0, n;
	int total;

	do {
		total = ctl(op, index, offset, NULL, 0, &n);
		if (total < 0)
			return 0;
		h = fnv1a(h, ctl_data(), n);
		offset += n;
	} while (n && offset < (uint32_t)total);
	*size = offset;
	return h;
}

/* One open of the control file, one write of each non-null text, one close. */
static void control_write2(const char *first, const char *second)
{
	int fd = open(VPIX_CTL_CONTROL_PATH, O_WRONLY);
	const char *texts[2] = { first, second };
	int i;

	for (i = 0; i < 2 && fd >= 0 && texts[i]; i++)
		if (write(fd, texts[i], strlen(texts[i])) != (ssize_t)strlen(texts[i]))
			printf("control write: %s\n", strerror(errno));
	if (fd < 0)
		printf("control file: %s\n", strerror(errno));
	else
		close(fd);
}

static void control_write(const char *line)
{
	control_write2(line, NULL);
}

static void report(const char *name, unsigned index, const char *path, uint32_t op)
{
	long size, last_size = -1;
	unsigned long long h = hash_file(path, &size), last = hash_last(op, index, &last_size);
	char what[96];

	snprintf(what, sizeof(what), "%s.%u: the file = what the module reports", name, index);
	check(h == last && size == last_size, what);
}

static void test_raw(void)
{
	unsigned i, k;

	for (i = 0; i < CASE_COUNT(raw_cases); i++) {
		const struct raw_case *c = &raw_cases[i];
		struct vpix_ctl_raw_settings s = {
			c->frame_size,	c->bit_depth, c->width, 0, c->mode,
			c->second_mode, c->pieces,    1,	0
		};
		struct timespec t0, t1;
		char what[96];

		unlink("/tmp/snap0.raw");
		unlink("/tmp/snap1.raw");
		ctl(VPIX_CTL_OP_SET_RAW, 0, 0, &s, sizeof(s), NULL);
		ctl(VPIX_CTL_OP_SET_WDR_ENABLE, 0, c->wdr, NULL, 0, NULL);
		clock_gettime(CLOCK_MONOTONIC, &t0);
		control_write("snapraw 0 1\n");
		snprintf(what, sizeof(what), "%s: files there when the write returns", c->name);
		check(file_size("/tmp/snap0.raw") >= 0 &&
			      (file_size("/tmp/snap1.raw") >= 0) == !!c->wdr,
		      what);
		check(ctl(VPIX_CTL_OP_WAIT_IDLE, 20000, 0, NULL, 0, NULL) == 1, "writers idle");
		clock_gettime(CLOCK_MONOTONIC, &t1);
		printf("info %s: written in %ld ms\n", c->name,
		       (long)((t1.tv_sec - t0.tv_sec) * 1000 +
			      (t1.tv_nsec - t0.tv_nsec) / 1000000));
		for (k = 0; k <= !!c->wdr; k++)
			report(c->name, k, k ? "/tmp/snap1.raw" : "/tmp/snap0.raw",
			       VPIX_CTL_OP_GET_LAST_RAW);
	}

	/* "snapraw 1 1" reads top record 1's WDR flag, whatever the sensor */
	{
		struct vpix_ctl_raw_settings s = {
			4000, 10, 0, 0, VPIX_CTL_MODE_NO_FILE, VPIX_CTL_MODE_SAME, 2, 1, 0
		};
		ctl(VPIX_CTL_OP_SET_WDR_ENABLE, 0, 0, NULL, 0, NULL);
		ctl(VPIX_CTL_OP_SET_WDR_ENABLE, 1, 1, NULL, 0, NULL);
		unlink("/tmp/snap0.raw");
		unlink("/tmp/snap1.raw");
		ctl(VPIX_CTL_OP_SET_RAW, 0, 0, &s, sizeof(s), NULL);
		control_write("snapraw 2 1\n");
		check(file_size("/tmp/snap0.raw") < 0 && file_size("/tmp/snap1.raw") < 0,
		      "NoFile: nothing created");
		s.mode = VPIX_CTL_MODE_NORMAL;
		ctl(VPIX_CTL_OP_SET_RAW, 0, 0, &s, sizeof(s), NULL);
		control_write2("snapraw 2", " 1\n");
		check(file_size("/tmp/snap1.raw") >= 0,
		      "snapraw 2 1 (in two writes): WDR of record 1");
		check(ctl(VPIX_CTL_OP_WAIT_IDLE, 20000, 0, NULL, 0, NULL) == 1 &&
			      file_size("/tmp/snap1.raw") == 4000,
		      "second frame complete");
		s.mode = VPIX_CTL_MODE_OVERSHOOT;
		s.pieces = 4;
		s.piece_delay_ms = 40;
		ctl(VPIX_CTL_OP_SET_RAW, 0, 0, &s, sizeof(s), NULL);
		control_write("snapraw 0 1"); /* no newline: taken at the close */
		{
			long sizes[64], size, last = -2;
			int seen = 0, exact = 0;

			while (ctl(VPIX_CTL_OP_WAIT_IDLE, 0, 0, NULL, 0, NULL) == 0) {
				size = file_size("/tmp/snap0.raw");
				exact |= size == 4000;
				if (size != last && seen < 64)
					sizes[seen++] = size;
				last = size;
			}
			(void)sizes;
			check(seen >= 3 && !exact && file_size("/tmp/snap0.raw") > 4000,
			      "overshoot: grows in pieces past the size, never exactly it");
		}
	}
	{
		uint32_t n;
		const char want[] =
			"snapraw 0 1\nsnapraw 0 1\nsnapraw 0 1\nsnapraw 0 1\n"
			"snapraw 0 1\nsnapraw 0 1\nsnapraw 2 1\nsnapraw 2 1\nsnapraw 0 1\n";
		int total = ctl(VPIX_CTL_OP_GET_CONTROL_WRITES, 0, 0, NULL, 0, &n);

		check(total == (int)strlen(want) && n == strlen(want) &&
			      !memcmp(ctl_data(), want, n),
		      "control writes, in order, lines joined across writes");
		total = ctl(VPIX_CTL_OP_GET_CONTROL_WRITES, 0, 12, NULL, 0, &n);
		check(n == strlen(want) - 12 && !memcmp(ctl_data(), want + 12, n),
		      "control writes from an offset");
	}
}

static void test_nv12(void)
{
	const char *path = "/tmp/mountdir/ispsnap0.nv12";
	unsigned i;
	uint32_t n;

	mkdir("/tmp/mountdir", 0755);
	for (i = 0; i < CASE_COUNT(nv12_cases); i++) {
		const struct nv12_case *c = &nv12_cases[i];
		struct vpix_ctl_nv12_settings s = { c->frame_size, c->width,  c->height,
						    c->mode,	   c->pieces, 1 };
		int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);

		close(fd);
		ctl(VPIX_CTL_OP_SET_NV12, 0, 0, &s, sizeof(s), NULL);
		check(ctl(VPIX_CTL_OP_NV12_CREATED, 0, 0, path, strlen(path), NULL) == 0,
		      "NV12 file created");
		check(ctl(VPIX_CTL_OP_WAIT_IDLE, 20000, 0, NULL, 0, NULL) == 1, "writer idle");
		report(c->name, 0, path, VPIX_CTL_OP_GET_LAST_NV12);
	}
	check(ctl(VPIX_CTL_OP_GET_LAST_NV12_FILE, 0, 0, NULL, 0, &n) == (int)strlen(path) &&
		      !memcmp(ctl_data(), path, n),
	      "last NV12 file name");
	check(ctl(VPIX_CTL_OP_NV12_CREATED, 0, 0, "/tmp/none/x", 11, NULL) == -ENOENT,
	      "missing NV12 file: ENOENT");
}

static void test_reset_and_bad_requests(void)
{
	struct vpix_par_ioctl_t b;
	uint32_t n;
	struct vpix_ctl_req bad = { VPIX_CTL_OP_GET_MODULE, 0, 0, 5 };

	check(write(ctl_fd, &bad, sizeof(bad)) == -1 && errno == EINVAL,
	      "request shorter than len: EINVAL");
	check(ctl(999, 0, 0, NULL, 0, NULL) == -EOPNOTSUPP, "unknown op: EOPNOTSUPP");
	check(ctl(VPIX_CTL_OP_GET_MODULE, 26, 0, NULL, 0, NULL) == -EINVAL,
	      "get module 26: EINVAL");
	ctl(VPIX_CTL_OP_SET_SENSOR_NAME, 0, 0, "ov5640", 6, NULL);
	ctl(VPIX_CTL_OP_SET_MODULE, 3, 0, "abc", 3, NULL);
	ctl(VPIX_CTL_OP_INJECT_EVENT, 1, 0, NULL, 0, NULL);
	memset(&b, 0, sizeof(b));
	check(drv(VPIX_CMD_MODULE_READ, &b) == 0 && !strcmp((char *)b.data + 12, "ov5640"),
	      "sensor name set");
	check(ctl(VPIX_CTL_OP_RESET, 0, 0, NULL, 0, NULL) == 0, "reset");
	check(ctl(VPIX_CTL_OP_GET_MODULE, 3, 0, NULL, 0, &n) == 512 &&
		      ctl(VPIX_CTL_OP_IOCTL_COUNT, 0, 0, NULL, 0, NULL) == 0 &&
		      ctl(VPIX_CTL_OP_GET_CONTROL_WRITES, 0, 0, NULL, 0, NULL) == 0 &&
		      ctl(VPIX_CTL_OP_GET_LAST_RAW, 0, 0, NULL, 0, NULL) == 0,
	      "reset: defaults, no records, no control writes, no last frame");
	{
		struct pollfd p = { dev_fd, POLLIN, 0 };

		check(poll(&p, 1, 0) == 0, "reset: no pending event");
	}
}

/* Whatever a program sends, the driver answers and goes on serving. */
static void test_garbage(void)
{
	static struct vpix_par_ioctl_t b;
	static unsigned char junk[2048];
	unsigned seed = 1, i, k;
	pid_t child;
	int status, fd;
	uint32_t n;

	for (i = 0; i < 3000; i++) {
		for (k = 0; k < 64; k++)
			((unsigned char *)&b)[k] = (unsigned char)rand_r(&seed);
		b.parId = (int32_t)(rand_r(&seed) % 40) - 8;
		ioctl(dev_fd, 0x20007400 + rand_r(&seed) % 12,
		      (i % 7) ? (void *)&b : (void *)(uintptr_t)i);
	}
	fd = open(VPIX_CTL_CONTROL_PATH, O_WRONLY);
	for (i = 0; i < 200 && fd >= 0; i++) {
		size_t len = rand_r(&seed) % sizeof(junk);

		for (k = 0; k < len; k++)
			junk[k] = (unsigned char)(rand_r(&seed) % 3 ? 'a' + rand_r(&seed) % 26
								    : rand_r(&seed));
		write(fd, junk, len);
	}
	if (fd >= 0)
		close(fd);
	for (i = 0; i < 500; i++) {
		uint32_t op = rand_r(&seed) % 60, len = rand_r(&seed) % 64;

		for (k = 0; k < len; k++)
			junk[k] = (unsigned char)rand_r(&seed);
		/* no waits, no store or settings changes: they are checked below */
		if (op == VPIX_CTL_OP_WAIT_IOCTLS || op == VPIX_CTL_OP_WAIT_IDLE ||
		    op == VPIX_CTL_OP_NV12_CREATED)
			continue;
		ctl(op, rand_r(&seed), rand_r(&seed), junk, len, NULL);
	}
	ctl(VPIX_CTL_OP_RESET, 0, 0, NULL, 0, NULL);
	memset(&b, 0, sizeof(b));
	check(drv(VPIX_CMD_MODULE_READ, &b) == 0 && b.len == 456 &&
		      ctl(VPIX_CTL_OP_GET_MODULE, 25, 0, NULL, 0, &n) == 4400,
	      "random calls, control lines and requests: still serving");

	/* a program killed in a wait of the control device goes away, and a
	 * reset stops a slow writer */
	{
		struct vpix_ctl_raw_settings s = {
			4000, 10, 0, 0, VPIX_CTL_MODE_NORMAL, VPIX_CTL_MODE_SAME, 4, 100000, 0
		};

		ctl(VPIX_CTL_OP_SET_RAW, 0, 0, &s, sizeof(s), NULL);
		control_write("snapraw 0 1\n");
		child = fork();
		if (child == 0) {
			ctl(VPIX_CTL_OP_WAIT_IDLE, 600000, 0, NULL, 0, NULL);
			_exit(0);
		}
		usleep(200 * 1000);
		kill(child, SIGKILL);
		check(waitpid(child, &status, 0) == child && WIFSIGNALED(status),
		      "killed waiter ends");
		check(ctl(VPIX_CTL_OP_WAIT_IDLE, 0, 0, NULL, 0, NULL) == 0, "slow writer busy");
		ctl(VPIX_CTL_OP_RESET, 0, 0, NULL, 0, NULL);
		check(ctl(VPIX_CTL_OP_WAIT_IDLE, 0, 0, NULL, 0, NULL) == 1,
		      "reset: the writer stopped");
	}
}

/*
 * "slow": leaves a raw capture and an NV12 fill running (pieces a minute
 * apart) and exits, so that the module is unloaded while its writers run.
 */
static int start_slow_writers(void)
{
	struct vpix_ctl_raw_settings raw = {
		4000, 10, 0, 0, VPIX_CTL_MODE_NORMAL, VPIX_CTL_MODE_SAME, 4, 60000, 0
	};
	struct vpix_ctl_nv12_settings nv12 = { 6000, 0, 0, VPIX_CTL_MODE_NORMAL, 4, 60000 };
	const char *path = "/tmp/slow.nv12";
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);

	close(fd);
	ctl(VPIX_CTL_OP_SET_RAW, 0, 0, &raw, sizeof(raw), NULL);
	ctl(VPIX_CTL_OP_SET_NV12, 0, 0, &nv12, sizeof(nv12), NULL);
	ctl(VPIX_CTL_OP_SET_WDR_ENABLE, 0, 1, NULL, 0, NULL);
	control_write("snapraw 0 1\n");
	check(ctl(VPIX_CTL_OP_NV12_CREATED, 0, 0, path, strlen(path), NULL) == 0 &&
		      ctl(VPIX_CTL_OP_WAIT_IDLE, 0, 0, NULL, 0, NULL) == 0,
	      "three slow writers running");
	return failures != 0;
}

/* One raw capture of the current settings: the hash of snap0.raw once written. */
static unsigned long long raw_capture(long *size)
{
	long last_size;
	unsigned long long h, last;

	unlink("/tmp/snap0.raw");
	control_write("snapraw 0 1\n");
	check(ctl(VPIX_CTL_OP_WAIT_IDLE, 20000, 0, NULL, 0, NULL) == 1, "scene: writers idle");
	h = hash_file("/tmp/snap0.raw", size);
	last = hash_last(VPIX_CTL_OP_GET_LAST_RAW, 0, &last_size);
	check(h == last && *size == last_size, "scene: the file = what the module reports");
	return h;
}

/* One 16-bit field of a module store, through the control device. */
static void put_field(uint32_t par_id, uint32_t at, uint16_t value)
{
	static unsigned char store[VPIX_CTL_MAX_DATA];
	uint32_t n;

	if (ctl(VPIX_CTL_OP_GET_MODULE, par_id, 0, NULL, 0, &n) < 0 || at + 2 > n)
		return;
	memcpy(store, ctl_data(), n);
	memcpy(store + at, &value, 2); /* little-endian, as the board */
	ctl(VPIX_CTL_OP_SET_MODULE, par_id, 0, store, n, NULL);
}

/* The pipeline's dearest settings: every stage on, and WDR (two raw frames). */
static void every_stage_on(void)
{
	static const uint32_t dns[] = { VPIX_ID_MDNS, VPIX_ID_YDNS, VPIX_ID_CDNS, VPIX_ID_SDNS };
	unsigned i;

	ctl(VPIX_CTL_OP_SET_WDR_ENABLE, 0, 1, NULL, 0, NULL);
	put_field(VPIX_ID_WDR, VISP_WDR_ENABLE, 1);
	put_field(VPIX_ID_DPC, VISP_DPC_ENABLE, 1);
	put_field(VPIX_ID_LSC, VISP_LSC_GAIN, 1100);
	put_field(VPIX_ID_AWB, VISP_AWB_GAIN, 1500);
	put_field(VPIX_ID_DMSC, VISP_DMSC_METHOD, 1);
	put_field(VPIX_ID_YSP, VISP_YSP_STRENGTH, 256);
	put_field(VPIX_ID_BCSH, VISP_BCSH_HUE, 10);
	for (i = 0; i < 4; i++)
		put_field(dns[i], VISP_DNS_STRENGTH, 128);
}

/* Reads up to n bytes of path into buf; the count, or -1. */
static long read_file(const char *path, unsigned char *buf, long n)
{
	int fd = open(path, O_RDONLY);
	long got = 0;
	ssize_t k;

	if (fd < 0)
		return -1;
	while (got < n && (k = read(fd, buf + got, n - got)) > 0)
		got += k;
	close(fd);
	return got;
}

/*
 * A rendered frame keeps the writers' modes: one that never completes is
 * the frame cut one piece short, an overshoot the whole frame and 0x5a
 * behind it (the sizes as for the patterns).
 */
static void check_rendered_modes(const struct vpix_ctl_raw_settings *normal)
{
	static unsigned char whole[320 * 240 * 2], part[320 * 240 * 2 + 65536];
	struct vpix_ctl_raw_settings s = *normal;
	long size = normal->frame_size, extra = size / (2 * s.pieces) & ~1L, n, k;
	int tail = 1;

	raw_capture(&n);
	check(read_file("/tmp/snap0.raw", whole, sizeof(whole)) == size, "chart: whole frame");
	s.mode = VPIX_CTL_MODE_NEVER_COMPLETE;
	ctl(VPIX_CTL_OP_SET_RAW, 0, 0, &s, sizeof(s), NULL);
	raw_capture(&n);
	n = read_file("/tmp/snap0.raw", part, sizeof(part));
	check(n == size * (long)(s.pieces - 1) / (long)s.pieces && !memcmp(part, whole, n),
	      "chart, never complete: the frame but its last piece");
	s.mode = VPIX_CTL_MODE_OVERSHOOT;
	ctl(VPIX_CTL_OP_SET_RAW, 0, 0, &s, sizeof(s), NULL);
	raw_capture(&n);
	n = read_file("/tmp/snap0.raw", part, sizeof(part));
	for (k = size; k < n; k++)
		tail &= part[k] == 0x5a;
	check(n == size + extra && !memcmp(part, whole, size) && tail,
	      "chart, overshoot: the frame, then 0x5a");
	ctl(VPIX_CTL_OP_SET_RAW, 0, 0, normal, sizeof(*normal), NULL);
}

/*
 * The chart scene rendered by the ISP library inside the module: captures
 * are the render, kept while nothing changes and made again when the scene
 * does; and the time of a render at a few geometries ("TIME" lines).
 */
static void test_scene(void)
{
	static const unsigned sizes[][2] = { { 1920, 1080 }, { 640, 480 }, { 320, 240 } };
	struct vpix_ctl_scene sc;
	struct vpix_ctl_raw_settings r = {
		320 * 240 * 2, 10, 320, 0, 0, VPIX_CTL_MODE_SAME, 4, 0, 0
	};
	unsigned long long pattern, first, again, reseeded;
	uint32_t n;
	long size;
	unsigned i;

	check(ctl(VPIX_CTL_OP_GET_SCENE, 0, 0, NULL, 0, &n) == 0 && n == sizeof(sc), "get scene");
	memcpy(&sc, ctl_data(), sizeof(sc));
	check(sc.kind == 0 && sc.light == 1000 && sc.seed == 1 && sc.white[1] == 0,
	      "the default scene: the pattern, light 1000, seed 1, no palette");
	sc.kind = 4;
	check(ctl(VPIX_CTL_OP_SET_SCENE, 0, 0, &sc, sizeof(sc), NULL) == -EINVAL,
	      "scene kind 4: EINVAL");
	check(ctl(VPIX_CTL_OP_TIME_RENDER, 0, 0, NULL, 0, NULL) == -EINVAL,
	      "no render of the pattern");

	ctl(VPIX_CTL_OP_SET_RAW, 0, 0, &r, sizeof(r), NULL);
	pattern = raw_capture(&size);
	sc.kind = 1;
	/* A grey world's palette: every patch a neutral of its own reflectance. */
	for (i = 0; i < 3; i++) {
		unsigned p;

		sc.white[i] = 4096;
		for (p = 0; p < VPIX_CTL_PATCHES; p++)
			sc.patch[p][i] = 160 * (p + 1);
	}
	check(ctl(VPIX_CTL_OP_SET_SCENE, 0, 0, &sc, sizeof(sc), NULL) == 0, "set the chart");
	first = raw_capture(&size);
	check(size == 320 * 240 * 2 && first != pattern, "chart: a rendered frame");
	again = raw_capture(&size);
	check(again == first, "chart: nothing changed, the same frame");
	sc.seed = 2;
	ctl(VPIX_CTL_OP_SET_SCENE, 0, 0, &sc, sizeof(sc), NULL);
	reseeded = raw_capture(&size);
	check(reseeded != first, "chart: another seed, another frame");
	check_rendered_modes(&r);

	for (i = 0; i < 2 * CASE_COUNT(sizes); i++) {
		unsigned w = sizes[i % 3][0], h = sizes[i % 3][1];
		struct vpix_ctl_raw_settings rs = { w * h * 2,		10, w, 0, 0,
						    VPIX_CTL_MODE_SAME, 8,  2, 0 };
		struct vpix_ctl_nv12_settings ns = { w * h * 3 / 2, w, 0, 0, 8, 2 };
		int raw_us, nv12_us;

		if (i == CASE_COUNT(sizes))
			every_stage_on();
		ctl(VPIX_CTL_OP_SET_RAW, 0, 0, &rs, sizeof(rs), NULL);
		ctl(VPIX_CTL_OP_SET_NV12, 0, 0, &ns, sizeof(ns), NULL);
		raw_us = ctl(VPIX_CTL_OP_TIME_RENDER, 0, 0, NULL, 0, NULL);
		nv12_us = ctl(VPIX_CTL_OP_TIME_RENDER, 1, 0, NULL, 0, NULL);
		check(raw_us > 0 && nv12_us > 0, "timed renders");
		printf("TIME %ux%u raw %d ms, NV12 (with its raw frames) %d ms, %s\n", w, h,
		       raw_us / 1000, nv12_us / 1000,
		       i < CASE_COUNT(sizes) ? "untuned" : "every stage on, WDR");
	}
	ctl(VPIX_CTL_OP_RESET, 0, 0, NULL, 0, NULL);
}

int main(int argc, char **argv)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	dev_fd = open("/dev/vpix", O_RDWR);
	ctl_fd = open(VPIX_CTL_DEVICE_PATH, O_RDWR);
	if (dev_fd < 0 || ctl_fd < 0) {
		printf("FAIL open /dev/vpix or /dev/vpix_ctl: %s\n", strerror(errno));
		printf("FAIL\n");
		return 1;
	}
	if (argc > 1 && !strcmp(argv[1], "slow"))
		return start_slow_writers();
	test_stores();
	test_events();
	test_raw();
	test_nv12();
	test_scene();
	test_reset_and_bad_requests();
	test_garbage();
	close(dev_fd);
	close(ctl_fd);
	printf("%s (%d failed)\n", failures ? "FAIL" : "PASS", failures);
	return failures != 0;
}
