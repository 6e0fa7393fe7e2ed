/* SPDX-License-Identifier: MIT */
/*
 * The simulated ISP driver's entry into a program: an LD_PRELOAD library.
 *
 * "/dev/vpix" on the simulated board is a FIFO. This library exports ioctl
 * (and __ioctl_time64, the name 32-bit glibc uses with 64-bit time) and, for
 * a descriptor that is that FIFO (same device and inode as a stat() of
 * "/dev/vpix") and one of the driver's seven commands, forwards the request
 * block to the simulator over a Unix stream socket and copies back the block
 * the simulator answers with. Every other ioctl goes on to the C library (or
 * straight to the system call where the C library cannot be looked up).
 *
 * read is wrapped on that FIFO only, so that the simulator can inject a
 * failing read (record FF FF FE: -1 with EIO) and an empty one (FF FF FD: 0).
 *
 * The socket is named by VPIX_SIM_SOCKET, which only the launcher sets: an
 * abstract socket name, or "fd:N" for a descriptor connected before the
 * program entered a network namespace of its own. The constructor removes
 * that variable and LD_PRELOAD from the environment, so the shells the
 * program starts do not load this library, unless VPIX_SIM_KEEP_ENV is set.
 *
 * Plain C with no dependency beyond the C library: it builds for the host,
 * for mipsel glibc and for mipsel uClibc-ng.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include "vpix_sim_proto.h"

#define EXPORT __attribute__((visibility("default")))

/* dlsym lives in libdl on some C libraries: use it only where it is linked. */
#pragma weak dlsym

/* The exported names, declared here: their C library prototypes differ slightly. */
int ioctl(int fd, unsigned long cmd, ...);
int __ioctl_time64(int fd, unsigned long cmd, ...);
ssize_t read(int fd, void *buf, size_t count);
ssize_t __read_chk(int fd, void *buf, size_t count, size_t size);

typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef ssize_t (*read_fn)(int, void *, size_t);

static char socket_name[100];
static int socket_fd = -1;
static int lock_flag;
static struct vpix_sim_request request;
static struct vpix_sim_reply reply;
static ioctl_fn next_ioctl;
static ioctl_fn next_ioctl_time64;
static read_fn next_read;

static void *lookup_next(const char *name)
{
	return dlsym ? dlsym(RTLD_NEXT, name) : NULL;
}

__attribute__((constructor)) static void vpix_preload_init(void)
{
	const char *name = getenv(VPIX_SIM_SOCKET_ENV);
	size_t prefix = strlen(VPIX_SIM_FD_PREFIX);

	next_ioctl = (ioctl_fn)lookup_next("ioctl");
	next_ioctl_time64 = (ioctl_fn)lookup_next("__ioctl_time64");
	next_read = (read_fn)lookup_next("read");

	if (name && strncmp(name, VPIX_SIM_FD_PREFIX, prefix) == 0) {
		socket_fd = atoi(name + prefix);
		fcntl(socket_fd, F_SETFD, FD_CLOEXEC);
	} else if (name) {
		strncpy(socket_name, name, sizeof(socket_name) - 1);
	}
	if (!getenv(VPIX_SIM_KEEP_ENV)) {
		unsetenv(VPIX_SIM_SOCKET_ENV);
		unsetenv("LD_PRELOAD");
	}
}

static int is_vpix(int fd)
{
	struct stat st, dev;

	if (fstat(fd, &st) < 0 || !S_ISFIFO(st.st_mode))
		return 0;
	if (stat(VPIX_DEVICE_PATH, &dev) < 0)
		return 0;
	return st.st_dev == dev.st_dev && st.st_ino == dev.st_ino;
}

static int is_driver_command(unsigned long cmd)
{
	static const unsigned long commands[] = {
		VPIX_CMD_MODULE_READ,	 VPIX_CMD_MODULE_WRITE,	   VPIX_CMD_AE_INFO_READ,
		VPIX_CMD_AE_INFO_WRITE,	 VPIX_CMD_AE_LIMITS_WRITE, VPIX_CMD_AWB_INFO_READ,
		VPIX_CMD_AWB_INFO_WRITE,
	};
	size_t i;

	for (i = 0; i < sizeof(commands) / sizeof(commands[0]); i++)
		if (commands[i] == cmd)
			return 1;
	return 0;
}

static int connect_simulator(void)
{
	struct sockaddr_un addr;
	size_t len = strlen(socket_name);
	int fd;

	if (len == 0)
		return -1;
	fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	memset(&addr, 0, sizeof(addr));
	addr.sun_family = AF_UNIX;
	memcpy(addr.sun_path + 1, socket_name, len);
	if (connect(fd, (struct sockaddr *)&addr,
		    offsetof(struct sockaddr_un, sun_path) + 1 + len) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

static int transfer(int fd, void *buf, size_t size, int sending)
{
	char *p = buf;

	while (size > 0) {
		ssize_t n = sending ? send(fd, p, size, MSG_NOSIGNAL) : recv(fd, p, size, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return -1;
		p += n;
		size -= (size_t)n;
	}
	return 0;
}

/* One request and its answer; the lock keeps the static buffers to one caller. */
static int forward(unsigned long cmd, void *block)
{
	int result = -1;
	int error = EIO;

	while (__atomic_test_and_set(&lock_flag, __ATOMIC_ACQUIRE))
		sched_yield();

	if (socket_fd < 0)
		socket_fd = connect_simulator();
	if (socket_fd >= 0) {
		request.cmd = (uint32_t)cmd;
		memcpy(request.block, block, VPIX_BLOCK_SIZE);
		if (transfer(socket_fd, &request, sizeof(request), 1) == 0 &&
		    transfer(socket_fd, &reply, sizeof(reply), 0) == 0) {
			memcpy(block, reply.block, VPIX_BLOCK_SIZE);
			result = reply.result;
			error = reply.error;
		} else {
			close(socket_fd);
			socket_fd = -1;
		}
	}

	__atomic_clear(&lock_flag, __ATOMIC_RELEASE);
	if (result < 0)
		errno = error;
	return result;
}

static int vpix_ioctl(ioctl_fn next, int fd, unsigned long cmd, void *arg)
{
	if (is_driver_command(cmd) && is_vpix(fd))
		return forward(cmd, arg);
	if (next)
		return next(fd, cmd, arg);
	return (int)syscall(SYS_ioctl, fd, cmd, arg);
}

EXPORT int ioctl(int fd, unsigned long cmd, ...)
{
	va_list ap;
	void *arg;

	va_start(ap, cmd);
	arg = va_arg(ap, void *);
	va_end(ap);
	return vpix_ioctl(next_ioctl, fd, cmd, arg);
}

EXPORT int __ioctl_time64(int fd, unsigned long cmd, ...)
{
	va_list ap;
	void *arg;

	va_start(ap, cmd);
	arg = va_arg(ap, void *);
	va_end(ap);
	return vpix_ioctl(next_ioctl_time64 ? next_ioctl_time64 : next_ioctl, fd, cmd, arg);
}

static ssize_t vpix_read(int fd, void *buf, size_t count)
{
	const unsigned char *p = buf;
	ssize_t n = next_read ? next_read(fd, buf, count) : syscall(SYS_read, fd, buf, count);

	if (n != 3 || p[0] != VPIX_SIM_RECORD_MARK || p[1] != VPIX_SIM_RECORD_MARK)
		return n;
	if (p[2] != VPIX_SIM_RECORD_FAIL && p[2] != VPIX_SIM_RECORD_EMPTY)
		return n;
	if (!is_vpix(fd))
		return n;
	if (p[2] == VPIX_SIM_RECORD_EMPTY)
		return 0;
	errno = EIO;
	return -1;
}

EXPORT ssize_t read(int fd, void *buf, size_t count)
{
	return vpix_read(fd, buf, count);
}

/* The fortified read of glibc, which a program built with _FORTIFY_SOURCE calls. */
EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t size)
{
	if (count > size)
		abort();
	return vpix_read(fd, buf, count);
}
