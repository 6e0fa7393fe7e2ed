/* SPDX-License-Identifier: MIT */
/*
 * Frame capture (see vpix_capture.h).
 *
 * The wait polls the file's size with lseek(SEEK_END) on the descriptor
 * opened before the frame is written: a writer that replaced the file would
 * never be seen. It does not sleep between polls but yields the processor,
 * which on the board the frame writer needs. Only an exact size ends the
 * wait; a file that grows past it waits for the time-out.
 *
 * The frame files lie in /tmp, which anyone on the board may write, and the
 * daemon runs as root: a frame file is opened without following a link and
 * without waiting on a FIFO, and only a regular file with one link is read,
 * so that nothing planted under its name reaches the client. The NV12
 * directory is used only when it is the daemon's own after the mkdir, and
 * the NV12 file is created in it by the daemon (O_EXCL, O_NOFOLLOW) instead of
 * by a shell's touch, which would follow a link planted under its name.
 */
#include "isp/vpix_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/own_file.h"
#include "common/unique_fd.h"
#include "common/variant.h"
#include "isp/top_params.h"

namespace
{

const char *const rawCommand[] = {
	"cd /proc/qv/isp/; echo \"snapraw 0 1\" > isp-w02",
	"cd /proc/qv/isp/; echo \"snapraw 1 1\" > isp-w02",
};

const char nv12Dir[] = "/tmp/mountdir";

struct Nv12File {
	const char *name; /* in nv12Dir */
	const char *path;
};

const Nv12File nv12File[] = {
	{ "ispsnap0.nv12", "/tmp/mountdir/ispsnap0.nv12" },
	{ "ispsnap3.nv12", "/tmp/mountdir/ispsnap3.nv12" },
};

/*
 * Waits for the shell's end until the deadline; true once it is reaped.
 * SIGCHLD is blocked in every thread of the daemon (here and in the poll
 * thread), so the child's end stays pending until sigtimedwait() takes it:
 * nothing polls, and an end between waitpid() and sigtimedwait() is not
 * missed. A SIGINT meanwhile runs its handler, which ends the daemon.
 */
bool reaped(pid_t pid, int64_t deadline)
{
	sigset_t child;
	sigemptyset(&child);
	sigaddset(&child, SIGCHLD);
	for (;;) {
		int status;
		pid_t r = waitpid(pid, &status, WNOHANG);
		if (r == pid || (r < 0 && errno != EINTR))
			return true;
		const int64_t left = deadline - ts_now_ms();
		if (left <= 0)
			return false;
		/* In 32 bits: a 64-bit division would bring libgcc's into the program. */
		const uint32_t ms = left < SHELL_TIMEOUT_MS ? uint32_t(left) : SHELL_TIMEOUT_MS;
		struct timespec wait = { time_t(ms / 1000), long(ms % 1000) * 1000000L };
		(void)sigtimedwait(&child, nullptr, &wait); /* the child, the time-out or EINTR */
	}
}

/*
 * One that is still running after SHELL_TIMEOUT_MS is killed; one that does
 * not end even then (stuck in the kernel) is left behind, and is reaped at
 * a later command once it has ended.
 */
void waitShell(pid_t pid, const char *command)
{
	if (reaped(pid, ts_now_ms() + SHELL_TIMEOUT_MS))
		return;
	printf("shell \"%s\" did not end within %u ms: killed\n", command, SHELL_TIMEOUT_MS);
	kill(pid, SIGKILL);
	if (!reaped(pid, ts_now_ms() + 1000))
		printf("shell \"%s\" did not end when killed: left behind\n", command);
}

/*
 * Runs one fixed command line through "/bin/sh -c" and waits for it, at most
 * SHELL_TIMEOUT_MS; its status is not used. Unlike system(), nothing is
 * ignored in the daemon meanwhile: a SIGINT while the shell runs ends the
 * daemon at once, as at any other point. The shell starts with SIGINT and SIGPIPE at their defaults
 * and no signal blocked.
 */
void runShell(const char *command)
{
	posix_spawnattr_t attr;
	if (posix_spawnattr_init(&attr) != 0) {
		printf("cannot run \"%s\": no spawn attributes\n", command);
		return;
	}
	sigset_t none, defaults;
	sigemptyset(&none);
	sigemptyset(&defaults);
	sigaddset(&defaults, SIGINT);
	sigaddset(&defaults, SIGPIPE);
	posix_spawnattr_setsigmask(&attr, &none);
	posix_spawnattr_setsigdefault(&attr, &defaults);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

	sigset_t child;
	sigemptyset(&child);
	sigaddset(&child, SIGCHLD);
	sigprocmask(SIG_BLOCK, &child, nullptr);

	/* A shell left behind earlier, which has ended since. */
	int status;
	while (waitpid(-1, &status, WNOHANG) > 0) {
	}

	char sh[] = "sh";
	char dashC[] = "-c";
	char *argv[] = { sh, dashC, const_cast<char *>(command), nullptr };
	pid_t pid = -1;
	int err = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
	posix_spawnattr_destroy(&attr);
	if (err != 0) {
		printf("cannot run \"%s\": %s\n", command, strerror(err));
		return;
	}
	waitShell(pid, command);
}

/*
 * The NV12 directory as the daemon's own: a directory, not a link, owned by
 * the daemon's user and writable by nobody else (a group or world write bit
 * that a umask left is taken away). Another user may have made
 * /tmp/mountdir between the rm and the mkdir, which then failed; such a
 * directory is not used.
 */
UniqueFd openOwnDir(const char *path)
{
	UniqueFd dir(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	struct stat st;
	if (!dir.isValid() || fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
		printf("%s is not a directory (%s), not used\n", path, strerror(errno));
		return UniqueFd();
	}
	if (st.st_uid != geteuid()) {
		printf("%s belongs to user %u, not to the daemon's, not used\n", path,
		       unsigned(st.st_uid));
		return UniqueFd();
	}
	if ((st.st_mode & (S_IWGRP | S_IWOTH)) && fchmod(dir.get(), st.st_mode & 07755) != 0) {
		printf("%s is writable by others and cannot be changed, not used\n", path);
		return UniqueFd();
	}
	return dir;
}

/*
 * Creates the empty NV12 frame file in the daemon's own directory, without
 * following a link and only where nothing stands under its name, and returns
 * it open for reading: the frame is written into this very file.
 */
UniqueFd createNv12File(const Nv12File &file)
{
	UniqueFd dir = openOwnDir(nv12Dir);
	if (!dir.isValid())
		return UniqueFd();
	UniqueFd fd(
		openat(dir.get(), file.name,
		       O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
		       0644));
	if (!fd.isValid())
		printf("%s cannot be created (%s), not used\n", file.path, strerror(errno));
	return fd;
}

bool waitForSize(int fd, const char *path, uint32_t size)
{
	const int64_t deadline = ts_now_ms() + CAPTURE_TIMEOUT_MS;
	for (;;) {
		if (lseek(fd, 0, SEEK_END) == off_t(size))
			return true;
		if (ts_now_ms() >= deadline)
			break;
		sched_yield();
	}
	printf("%s did not reach %u bytes within %u ms, sending what was read\n", path, size,
	       CAPTURE_TIMEOUT_MS);
	return false;
}

/* Byte i of the reply for the read-count message; 0 past a short buffer. */
int replyByte(const uint8_t *buf, uint32_t bufSize, uint32_t i)
{
	return i < bufSize ? buf[i] : 0;
}

/* What a capture does after one frame: go on to the next, or end there. */
enum class Next {
	GoOn,
	End,
};

/* The frame file at path, opened without following a link or waiting on a FIFO. */
UniqueFd openFrame(const char *path)
{
	UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
	if (!fd.isValid() && errno == ELOOP)
		printf("%s is a symbolic link, not followed\n", path);
	return fd;
}

/*
 * Waits for the open frame file fd (path) to hold frameSize bytes and reads
 * them into dst. A frame that does not come in time leaves dst as it is and
 * the capture goes on; a file that could not be opened (fd not valid) ends it.
 */
Next readFrame(const UniqueFd &fd, const char *path, uint8_t *dst, uint32_t frameSize,
	       const uint8_t *buf, uint32_t bufSize)
{
	if (!fd.isValid()) {
		printf("open error !\n");
		return Next::End;
	}
	if (!ts_is_own_file(fd.get())) {
		printf("%s is not a regular file of its own, not read\n", path);
		return Next::End;
	}
	if (!waitForSize(fd.get(), path, frameSize))
		return Next::GoOn;

	lseek(fd.get(), 0, SEEK_SET);
	ssize_t n = read(fd.get(), dst, frameSize);
	printf("read number is %d, size is %d, buf is %d,%d,%d,%d\n", int(n), int(frameSize),
	       replyByte(buf, bufSize, 0), replyByte(buf, bufSize, 5), replyByte(buf, bufSize, 10),
	       replyByte(buf, bufSize, 20));
	return Next::GoOn;
}

} /* namespace */

int vpix_get_raw(uint32_t sensorId, uint32_t size, uint8_t *buf)
{
	const uint32_t wdr = top_wdr_enable(sensorId);
	runShell(rawCommand[sensorId == 0 ? 0 : 1]);

	const uint32_t frameSize = wdr ? size / 2 : size;
	printf("get raw into!!!%d,%d,%d,%d\n", int(size), int(frameSize), int(wdr), int(sensorId));

	const char *first = "/tmp/snap0.raw";
	if (readFrame(openFrame(first), first, buf, frameSize, buf, size) == Next::End)
		return 0;
	if (wdr == 1) {
		printf("get raw wdr into!!!\n");
		const char *second = "/tmp/snap1.raw";
		readFrame(openFrame(second), second, buf + frameSize, frameSize, buf, size);
	}
	return 0;
}

int vpix_get_nv12(uint32_t sensorId, uint32_t size, uint8_t *buf)
{
	if (variant::nv12SizeLine)
		printf("size is %d \n", int(size));

	runShell("rm -rf /tmp/mountdir");
	runShell("mkdir /tmp/mountdir");
	runShell("echo 3 > /proc/sys/vm/drop_caches");

	/* What "touch" did, without following a link another user planted. */
	const Nv12File &file = nv12File[sensorId == 0 ? 0 : 1];
	readFrame(createNv12File(file), file.path, buf, size, buf, size);
	return 0;
}
