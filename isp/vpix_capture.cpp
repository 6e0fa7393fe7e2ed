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
 * so that nothing planted under its name reaches the client.
 */
#include "isp/vpix_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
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

struct Nv12File {
	const char *touch;
	const char *path;
};

const Nv12File nv12File[] = {
	{ "touch /tmp/mountdir/ispsnap0.nv12", "/tmp/mountdir/ispsnap0.nv12" },
	{ "touch /tmp/mountdir/ispsnap3.nv12", "/tmp/mountdir/ispsnap3.nv12" },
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

/*
 * Waits for path to hold frameSize bytes and reads them into dst. A frame
 * that does not come in time leaves dst as it is and the capture goes on; a
 * file that cannot be opened ends it.
 */
Next readFrame(const char *path, uint8_t *dst, uint32_t frameSize, const uint8_t *buf,
	       uint32_t bufSize)
{
	UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
	if (!fd.isValid()) {
		if (errno == ELOOP)
			printf("%s is a symbolic link, not followed\n", path);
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

	if (readFrame("/tmp/snap0.raw", buf, frameSize, buf, size) == Next::End)
		return 0;
	if (wdr == 1) {
		printf("get raw wdr into!!!\n");
		readFrame("/tmp/snap1.raw", buf + frameSize, frameSize, buf, size);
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

	const Nv12File &file = nv12File[sensorId == 0 ? 0 : 1];
	runShell(file.touch);
	readFrame(file.path, buf, size, buf, size);
	return 0;
}
