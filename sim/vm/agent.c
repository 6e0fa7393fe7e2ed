/* SPDX-License-Identifier: MIT */
/*
 * The guest agent of the emulated board: a static program that /init starts
 * (and starts again should it end), serving the host's requests on the
 * virtio-serial control port (vm_agent_proto.h).
 *
 * One thread, one poll loop over the control port, the programs' outputs and
 * an inotify descriptor:
 * - requests are read into a bounded buffer and answered in order; a bad
 *   request gets an error status, never the end of the agent;
 * - each program started runs in a process group of its own, its stdout on a
 *   pty (line-buffered stdio, as on the board's console), its stderr on a
 *   pipe; both are kept up to VMA_MAX_OUTPUT bytes;
 * - /tmp and /tmp/mountdir are watched: a new "ispsnap0.nv12" or
 *   "ispsnap3.nv12" there is reported to the simulated driver through its
 *   control device, which then writes the frame into that file;
 * - children are reaped in the loop; the exit status of a program is kept
 *   until its slot is reused or every program is killed.
 * While the host is not connected the port reports a hang-up: the loop then
 * waits on the other descriptors and looks at the port again a little later.
 *
 * qemu's MIPS machine now and then drops an interrupt of the guest (its
 * CPU's interrupt bits are updated from two threads; docs/board-boot.md),
 * so no wait here relies on the port's interrupt alone: every poll on the
 * port has a short time-out, after which the port is looked at again (its
 * poll and read look at the virtqueue itself).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "vm_agent_proto.h"
#include "vpix_sim_ctl.h"

#define PORT_DIR	"/sys/class/virtio-ports"
#define PORT_SLICE_MS	100
#define OUTPUT_CHUNK	(1u << 20)
#define EXEC_OUTPUT_MAX (64u * 1024u)

struct buffer {
	uint8_t *data;
	size_t len, cap;
};

struct program {
	int used;
	pid_t pid;
	int running;
	int status;
	int out, err; /* pty master, stderr pipe; -1 once closed */
	struct buffer kept[2];
	uint32_t total[2];
};

static struct program programs[VMA_MAX_PROGRAMS];
static int port = -1;
static int watch = -1, watchTmp = -1, watchMount = -1;

static void logLine(const char *what)
{
	fprintf(stderr, "ts-agent: %s: %s\n", what, strerror(errno));
}

static int reserve(struct buffer *b, size_t want)
{
	if (want <= b->cap)
		return 0;
	size_t cap = b->cap ? b->cap : 4096;
	while (cap < want)
		cap *= 2;
	uint8_t *p = realloc(b->data, cap);
	if (!p)
		return -1;
	b->data = p;
	b->cap = cap;
	return 0;
}

static void release(struct buffer *b)
{
	free(b->data);
	b->data = NULL;
	b->len = b->cap = 0;
}

static int append(struct buffer *b, const void *data, size_t len)
{
	if (reserve(b, b->len + len) < 0)
		return -1;
	memcpy(b->data + b->len, data, len);
	b->len += len;
	return 0;
}

/*
 * A full port (the host reads more slowly than the guest writes) is waited
 * for in short polls: the port's poll looks at the ring itself, so a wake-up
 * the guest missed costs one slice, not the reply. The write is given up
 * only when the host goes away or takes nothing for WRITE_STALL_MS.
 *
 * The guest learns that a host connected from a control message, handled by
 * the kernel apart from the data: a request can be read before that message,
 * and its reply then finds the port hung up (write: EAGAIN, poll: POLLHUP;
 * seen by scripts/vm/stress.py, docs/board-boot.md). Given up at once, the
 * reply was lost and the host waited its whole time-out; so a hang-up is
 * waited out for WRITE_HUP_MS before the reply is given up.
 */
#define WRITE_SLICE_MS	   100
#define WRITE_STALL_MS	   30000
#define WRITE_HUP_SLICE_MS 10
#define WRITE_HUP_MS	   5000

static int writeAll(int fd, const void *data, size_t len)
{
	const uint8_t *p = data;
	int waited = 0, hungUp = 0;
	while (len > 0) {
		ssize_t n = write(fd, p, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && errno == EAGAIN) {
			struct pollfd pfd = { fd, POLLOUT, 0 };
			int r = poll(&pfd, 1, WRITE_SLICE_MS);
			if (r < 0 && errno != EINTR)
				return -1;
			if (r > 0 && (pfd.revents & POLLERR))
				return -1;
			if (r > 0 && (pfd.revents & POLLHUP)) {
				if (hungUp >= WRITE_HUP_MS) {
					errno = ENOTCONN;
					return -1;
				}
				struct timespec slice = { 0, WRITE_HUP_SLICE_MS * 1000000L };
				nanosleep(&slice, NULL);
				hungUp += WRITE_HUP_SLICE_MS;
				continue;
			}
			hungUp = 0;
			waited = r == 0 ? waited + WRITE_SLICE_MS : 0;
			if (waited >= WRITE_STALL_MS)
				return -1;
			continue;
		}
		if (hungUp > 0)
			fprintf(stderr, "ts-agent: a reply waited %d ms for the host's open\n",
				hungUp);
		waited = hungUp = 0;
		if (n <= 0)
			return -1;
		p += n;
		len -= (size_t)n;
	}
	return 0;
}

static uint32_t word(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

/* ---- replies ---- */

static void reply(uint32_t seq, uint32_t status, const void *data, size_t len)
{
	struct vma_header h = { VMA_REPLY_MAGIC, seq, status, (uint32_t)len };
	if (writeAll(port, &h, sizeof(h)) < 0 || (len && writeAll(port, data, len) < 0))
		logLine("reply");
}

static void replyWords(uint32_t seq, const uint32_t *words, size_t count)
{
	reply(seq, 0, words, count * 4);
}

/* ---- files ---- */

static int makeParents(const char *path)
{
	char dir[512];
	size_t n = strlen(path);
	if (n >= sizeof(dir))
		return ENAMETOOLONG;
	memcpy(dir, path, n + 1);
	for (char *s = dir + 1; *s; s++) {
		if (*s != '/')
			continue;
		*s = 0;
		if (mkdir(dir, 0755) < 0 && errno != EEXIST)
			return errno;
		*s = '/';
	}
	return 0;
}

/* A NUL-ended path at the start of len bytes; NULL if there is none. */
static const char *pathIn(const uint8_t *p, size_t len)
{
	const uint8_t *end = memchr(p, 0, len);
	return end && end != p && p[0] == '/' ? (const char *)p : NULL;
}

static void doPut(uint32_t seq, const uint8_t *p, size_t len)
{
	const char *path = len > 4 ? pathIn(p + 4, len - 4) : NULL;
	if (!path) {
		reply(seq, EINVAL, NULL, 0);
		return;
	}
	mode_t mode = word(p) & 07777;
	int append = (word(p) & VMA_PUT_APPEND) != 0;
	size_t skip = 4 + strlen(path) + 1;
	int e = append ? 0 : makeParents(path);
	if (!e) {
		if (!append)
			unlink(path);
		int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC),
			      mode);
		if (fd < 0)
			e = errno;
		else {
			if (writeAll(fd, p + skip, len - skip) < 0)
				e = errno ? errno : EIO;
			if (fchmod(fd, mode) < 0 && !e)
				e = errno;
			close(fd);
		}
	}
	reply(seq, (uint32_t)e, NULL, 0);
}

static void doGet(uint32_t seq, const uint8_t *p, size_t len)
{
	const char *path = pathIn(p, len);
	if (!path) {
		reply(seq, EINVAL, NULL, 0);
		return;
	}
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		reply(seq, (uint32_t)errno, NULL, 0);
		return;
	}
	struct buffer b = { 0 };
	int e = 0;
	for (;;) {
		if (b.len >= VMA_MAX_PAYLOAD) {
			e = EFBIG;
			break;
		}
		if (reserve(&b, b.len + 65536) < 0) {
			e = ENOMEM;
			break;
		}
		ssize_t n = read(fd, b.data + b.len, b.cap - b.len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			e = errno;
			break;
		}
		if (n == 0)
			break;
		b.len += (size_t)n;
	}
	close(fd);
	reply(seq, (uint32_t)e, e ? NULL : b.data, e ? 0 : b.len);
	release(&b);
}

static void doStat(uint32_t seq, const uint8_t *p, size_t len)
{
	const char *path = pathIn(p, len);
	struct stat st;
	if (!path) {
		reply(seq, EINVAL, NULL, 0);
		return;
	}
	uint32_t words[2] = { 0, 0 };
	if (lstat(path, &st) == 0) {
		words[0] = 1;
		words[1] = (uint32_t)st.st_size;
	}
	replyWords(seq, words, 2);
}

static int removeEntry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
	(void)st;
	(void)ftw;
	if (flag == FTW_DP)
		return rmdir(path) < 0 ? -1 : 0;
	return unlink(path) < 0 ? -1 : 0;
}

static void doRemove(uint32_t seq, const uint8_t *p, size_t len)
{
	const char *path = pathIn(p, len);
	struct stat st;
	if (!path || strcmp(path, "/") == 0) {
		reply(seq, EINVAL, NULL, 0);
		return;
	}
	int e = 0;
	if (lstat(path, &st) == 0 && nftw(path, removeEntry, 16, FTW_DEPTH | FTW_PHYS) < 0)
		e = errno;
	reply(seq, (uint32_t)e, NULL, 0);
}

/* ---- programs ---- */

static void closeFd(int *fd)
{
	if (*fd >= 0)
		close(*fd);
	*fd = -1;
}

static void forget(struct program *pr)
{
	closeFd(&pr->out);
	closeFd(&pr->err);
	release(&pr->kept[0]);
	release(&pr->kept[1]);
	memset(pr, 0, sizeof(*pr));
	pr->out = pr->err = -1;
}

/* Splits NUL-ended words into list (at most max - 1, NULL-ended) until an empty word. */
static const uint8_t *words(const uint8_t *p, const uint8_t *end, char **list, size_t max,
			    size_t *count)
{
	*count = 0;
	while (p < end) {
		const uint8_t *z = memchr(p, 0, (size_t)(end - p));
		if (!z)
			return NULL;
		if (z == p)
			return z + 1;
		if (*count + 1 >= max)
			return NULL;
		list[(*count)++] = (char *)p;
		p = z + 1;
	}
	list[*count] = NULL;
	return p;
}

static void loopbackOnly(void)
{
	if (unshare(CLONE_NEWNET) < 0) {
		logLine("unshare");
		_exit(126);
	}
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "lo");
	if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) < 0 ||
	    (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) < 0)) {
		logLine("lo up");
		_exit(126);
	}
	close(s);
}

static void doStart(uint32_t seq, const uint8_t *p, size_t len)
{
	char *argv[64], *envp[64];
	size_t argc = 0, envc = 0;
	const uint8_t *end = p + len;
	const uint8_t *rest = len > 4 ? words(p + 4, end, argv, 64, &argc) : NULL;
	if (rest && rest < end)
		rest = words(rest, end, envp, 64, &envc);
	if (!rest || argc == 0 || len < 4 || (end > p && end[-1] != 0)) {
		reply(seq, EINVAL, NULL, 0);
		return;
	}
	argv[argc] = NULL;
	envp[envc] = NULL;
	uint32_t flags = word(p);

	unsigned slot;
	for (slot = 0; slot < VMA_MAX_PROGRAMS && programs[slot].used && programs[slot].running;
	     slot++)
		;
	if (slot == VMA_MAX_PROGRAMS) {
		reply(seq, EBUSY, NULL, 0);
		return;
	}
	struct program *pr = &programs[slot];
	forget(pr);

	int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	int errPipe[2] = { -1, -1 };
	if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0 ||
	    pipe2(errPipe, O_CLOEXEC) < 0) {
		int e = errno;
		if (master >= 0)
			close(master);
		reply(seq, (uint32_t)e, NULL, 0);
		return;
	}
	const char *slave = ptsname(master);
	pid_t pid = fork();
	if (pid == 0) {
		setsid();
		int s = slave ? open(slave, O_RDWR) : -1;
		int null = open("/dev/null", O_RDONLY);
		if (s < 0 || null < 0 || dup2(null, 0) < 0 || dup2(s, 1) < 0 ||
		    dup2(errPipe[1], 2) < 0)
			_exit(126);
		if (flags & VMA_START_NETNS_LOOPBACK)
			loopbackOnly();
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, NULL);
		signal(SIGPIPE, SIG_DFL);
		if (chdir("/") < 0)
			_exit(126);
		execve(argv[0], argv, envp);
		dprintf(2, "ts-agent: exec %s: %s\n", argv[0], strerror(errno));
		_exit(127);
	}
	int e = errno;
	close(errPipe[1]);
	if (pid < 0) {
		close(master);
		close(errPipe[0]);
		reply(seq, (uint32_t)e, NULL, 0);
		return;
	}
	fcntl(master, F_SETFL, O_NONBLOCK);
	fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
	pr->used = 1;
	pr->running = 1;
	pr->pid = pid;
	pr->out = master;
	pr->err = errPipe[0];
	uint32_t answer[2] = { slot, (uint32_t)pid };
	replyWords(seq, answer, 2);
}

static struct program *slotIn(const uint8_t *p, size_t len, size_t need)
{
	if (len < need)
		return NULL;
	uint32_t slot = word(p);
	return slot < VMA_MAX_PROGRAMS && programs[slot].used ? &programs[slot] : NULL;
}

static void doSignal(uint32_t seq, const uint8_t *p, size_t len)
{
	struct program *pr = slotIn(p, len, 8);
	int sig = pr ? (int)word(p + 4) : 0;
	if (!pr || sig <= 0 || sig >= 65) {
		reply(seq, EINVAL, NULL, 0);
		return;
	}
	if (pr->running) {
		if (sig == SIGKILL)
			kill(-pr->pid, SIGKILL);
		kill(pr->pid, sig);
	}
	reply(seq, 0, NULL, 0);
}

static void doLimit(uint32_t seq, const uint8_t *p, size_t len)
{
	struct program *pr = slotIn(p, len, 8);
	struct rlimit limit;
	if (!pr || !pr->running) {
		reply(seq, EINVAL, NULL, 0);
		return;
	}
	if (prlimit(pr->pid, RLIMIT_NOFILE, NULL, &limit) < 0) {
		reply(seq, (uint32_t)errno, NULL, 0);
		return;
	}
	limit.rlim_cur = word(p + 4);
	if (limit.rlim_max < limit.rlim_cur)
		limit.rlim_max = limit.rlim_cur;
	int r = prlimit(pr->pid, RLIMIT_NOFILE, &limit, NULL);
	reply(seq, r < 0 ? (uint32_t)errno : 0, NULL, 0);
}

/* Takes what a program wrote; returns 0 at the end of the stream. */
static int drain(struct program *pr, int stream)
{
	int *fd = stream ? &pr->err : &pr->out;
	uint8_t buf[4096];
	for (;;) {
		ssize_t n = read(*fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && errno == EAGAIN)
			return 1;
		if (n <= 0) { /* EIO on a pty master once the last writer is gone */
			closeFd(fd);
			return 0;
		}
		size_t room = VMA_MAX_OUTPUT - pr->kept[stream].len;
		size_t keep = (size_t)n < room ? (size_t)n : room;
		if (keep && append(&pr->kept[stream], buf, keep) < 0)
			keep = 0;
		pr->total[stream] += (uint32_t)n;
	}
}

static void reap(void)
{
	int status;
	pid_t pid;
	while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
		for (unsigned i = 0; i < VMA_MAX_PROGRAMS; i++) {
			struct program *pr = &programs[i];
			if (!pr->used || pr->pid != pid)
				continue;
			pr->running = 0;
			pr->status =
				WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			kill(-pid, SIGKILL); /* shells the program left behind */
			/* Whatever is still in the pipes belongs to the output. */
			if (pr->out >= 0)
				drain(pr, 0);
			if (pr->err >= 0)
				drain(pr, 1);
		}
	}
}

static void doStatus(uint32_t seq, const uint8_t *p, size_t len)
{
	struct program *pr = slotIn(p, len, 4);
	if (!pr) {
		reply(seq, EINVAL, NULL, 0);
		return;
	}
	reap();
	if (pr->out >= 0)
		drain(pr, 0);
	if (pr->err >= 0)
		drain(pr, 1);
	uint32_t answer[4] = { (uint32_t)pr->running, (uint32_t)pr->status,
			       (uint32_t)pr->kept[0].len, (uint32_t)pr->kept[1].len };
	replyWords(seq, answer, 4);
}

static void doOutput(uint32_t seq, const uint8_t *p, size_t len)
{
	struct program *pr = slotIn(p, len, 12);
	uint32_t stream = pr ? word(p + 4) : 2;
	if (stream > 1) {
		reply(seq, EINVAL, NULL, 0);
		return;
	}
	int *fd = stream ? &pr->err : &pr->out;
	if (*fd >= 0)
		drain(pr, (int)stream);
	struct buffer *b = &pr->kept[stream];
	uint32_t offset = word(p + 8);
	size_t from = offset < b->len ? offset : b->len;
	size_t n = b->len - from < OUTPUT_CHUNK ? b->len - from : OUTPUT_CHUNK;
	reply(seq, 0, b->data ? b->data + from : NULL, n);
}

static void killAll(void)
{
	for (unsigned i = 0; i < VMA_MAX_PROGRAMS; i++) {
		struct program *pr = &programs[i];
		if (pr->used && pr->running) {
			kill(-pr->pid, SIGKILL);
			kill(pr->pid, SIGKILL);
			int status;
			while (waitpid(pr->pid, &status, 0) < 0 && errno == EINTR)
				;
		}
		forget(pr);
	}
}

/* ---- commands ---- */

static long long nowMs(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Runs a command to its end (killed after the time-out); its status and its output. */
static void doExec(uint32_t seq, const uint8_t *p, size_t len)
{
	char *argv[64];
	size_t argc = 0;
	if (len < 5 || p[len - 1] != 0 || !words(p + 4, p + len, argv, 64, &argc) || argc == 0) {
		reply(seq, EINVAL, NULL, 0);
		return;
	}
	argv[argc] = NULL;
	long long deadline = nowMs() + word(p);
	int pipes[2];
	if (pipe2(pipes, O_CLOEXEC) < 0) {
		reply(seq, (uint32_t)errno, NULL, 0);
		return;
	}
	pid_t pid = fork();
	if (pid == 0) {
		setsid();
		int null = open("/dev/null", O_RDONLY);
		if (null < 0 || dup2(null, 0) < 0 || dup2(pipes[1], 1) < 0 || dup2(pipes[1], 2) < 0)
			_exit(126);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, NULL);
		execv(argv[0], argv);
		_exit(127);
	}
	close(pipes[1]);
	if (pid < 0) {
		close(pipes[0]);
		reply(seq, EAGAIN, NULL, 0);
		return;
	}
	struct buffer out = { 0 };
	int32_t status = -1;
	append(&out, &status, 4);
	uint8_t buf[4096];
	for (;;) {
		long long left = deadline - nowMs();
		struct pollfd pfd = { pipes[0], POLLIN, 0 };
		if (left <= 0 || poll(&pfd, 1, (int)left) == 0) {
			kill(-pid, SIGKILL);
			break;
		}
		ssize_t n = read(pipes[0], buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		if (out.len + (size_t)n <= EXEC_OUTPUT_MAX)
			append(&out, buf, (size_t)n);
	}
	close(pipes[0]);
	int st;
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
		;
	status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	if (out.data)
		memcpy(out.data, &status, 4);
	reply(seq, out.data ? 0 : ENOMEM, out.data, out.len);
	release(&out);
}

/*
 * One request on the driver's control device: written in one call, carried
 * out before the write returns; the response (header and data) read whole.
 */
static int ctlExchange(const uint8_t *request, size_t len, struct buffer *answer)
{
	int fd = open(VPIX_CTL_DEVICE_PATH, O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return errno;
	int e = 0;
	ssize_t n = write(fd, request, len);
	if (n != (ssize_t)len)
		e = n < 0 ? errno : EIO;
	size_t want = sizeof(struct vpix_ctl_resp);
	while (!e && answer->len < want) {
		if (reserve(answer, want) < 0) {
			e = ENOMEM;
			break;
		}
		n = read(fd, answer->data + answer->len, want - answer->len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			e = n < 0 ? errno : EIO;
			break;
		}
		answer->len += (size_t)n;
		if (answer->len == sizeof(struct vpix_ctl_resp)) {
			struct vpix_ctl_resp resp;
			memcpy(&resp, answer->data, sizeof(resp));
			if (resp.len > VPIX_CTL_MAX_DATA)
				e = EPROTO;
			want += resp.len;
		}
	}
	close(fd);
	return e;
}

static void doCtl(uint32_t seq, const uint8_t *p, size_t len)
{
	struct buffer answer = { 0 };
	int e = ctlExchange(p, len, &answer);
	reply(seq, (uint32_t)e, answer.data, e ? 0 : answer.len);
	release(&answer);
}

/* ---- NV12 frame files ---- */

static void frameFileCreated(const char *name)
{
	if (strcmp(name, "ispsnap0.nv12") != 0 && strcmp(name, "ispsnap3.nv12") != 0)
		return;
	char path[64];
	snprintf(path, sizeof(path), "/tmp/mountdir/%s", name);
	struct {
		struct vpix_ctl_req req;
		char path[sizeof(path)];
	} request = { { VPIX_CTL_OP_NV12_CREATED, 0, 0, (uint32_t)strlen(path) }, { 0 } };
	memcpy(request.path, path, strlen(path));
	struct buffer answer = { 0 };
	if (ctlExchange((const uint8_t *)&request, sizeof(request.req) + request.req.len,
			&answer) != 0)
		logLine("frame file");
	release(&answer);
}

static void watchMountdir(void)
{
	if (watchMount >= 0)
		inotify_rm_watch(watch, watchMount);
	watchMount = inotify_add_watch(watch, "/tmp/mountdir", IN_CREATE | IN_MOVED_TO);
	if (watchMount < 0)
		return;
	/* A file made before the watch was in place. */
	DIR *d = opendir("/tmp/mountdir");
	struct dirent *e;
	while (d && (e = readdir(d)))
		frameFileCreated(e->d_name);
	if (d)
		closedir(d);
}

static void watchEvents(void)
{
	char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
	ssize_t n = read(watch, buf, sizeof(buf));
	for (char *q = buf; n > 0 && q < buf + n;) {
		struct inotify_event *ev = (struct inotify_event *)q;
		if (ev->wd == watchTmp && ev->len && strcmp(ev->name, "mountdir") == 0 &&
		    (ev->mask & IN_ISDIR))
			watchMountdir();
		else if (ev->wd == watchMount && ev->len && !(ev->mask & IN_ISDIR))
			frameFileCreated(ev->name);
		else if (ev->wd == watchMount && (ev->mask & IN_IGNORED))
			watchMount = -1;
		q += sizeof(*ev) + ev->len;
	}
}

/* ---- the control port ---- */

static int openPort(void)
{
	DIR *d = opendir(PORT_DIR);
	struct dirent *e;
	int fd = -1;
	while (d && fd < 0 && (e = readdir(d))) {
		char path[300], name[64] = "";
		snprintf(path, sizeof(path), PORT_DIR "/%s/name", e->d_name);
		FILE *f = fopen(path, "re");
		if (!f)
			continue;
		if (!fgets(name, sizeof(name), f))
			name[0] = 0;
		fclose(f);
		name[strcspn(name, "\n")] = 0;
		if (strcmp(name, VMA_PORT_NAME) != 0)
			continue;
		snprintf(path, sizeof(path), "/dev/%s", e->d_name);
		fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
	}
	if (d)
		closedir(d);
	return fd;
}

static void serve(uint32_t seq, uint32_t op, const uint8_t *p, size_t len)
{
	static void (*const handlers[])(uint32_t, const uint8_t *, size_t) = {
		[VMA_PUT] = doPut,	 [VMA_GET] = doGet,	  [VMA_STAT] = doStat,
		[VMA_REMOVE] = doRemove, [VMA_START] = doStart,	  [VMA_SIGNAL] = doSignal,
		[VMA_STATUS] = doStatus, [VMA_OUTPUT] = doOutput, [VMA_CTL] = doCtl,
		[VMA_EXEC] = doExec,	 [VMA_LIMIT] = doLimit,
	};
	if (op == VMA_HELLO) {
		struct utsname u;
		char text[200];
		uname(&u);
		int n = snprintf(text, sizeof(text), "agent " VMA_VERSION " kernel %s", u.release);
		reply(seq, 0, text, (size_t)n);
	} else if (op == VMA_KILL_ALL) {
		killAll();
		reply(seq, 0, NULL, 0);
	} else if (op < sizeof(handlers) / sizeof(handlers[0]) && handlers[op]) {
		handlers[op](seq, p, len);
	} else {
		fprintf(stderr, "ts-agent: unknown operation %u\n", op);
		reply(seq, ENOSYS, NULL, 0);
	}
}

/*
 * Takes the requests complete in b; keeps a partial one. Bytes before a
 * magic word are skipped; a request longer than the bound is refused and
 * its payload skipped as it arrives.
 */
static size_t skipping;

static void takeRequests(struct buffer *b)
{
	size_t at = 0;
	for (;;) {
		if (skipping) {
			size_t n = b->len - at < skipping ? b->len - at : skipping;
			at += n;
			skipping -= n;
			if (skipping)
				break;
		}
		while (b->len - at >= 4 && word(b->data + at) != VMA_REQUEST_MAGIC)
			at++;
		if (b->len - at < sizeof(struct vma_header))
			break;
		struct vma_header h;
		memcpy(&h, b->data + at, sizeof(h));
		if (h.len > VMA_MAX_PAYLOAD) {
			fprintf(stderr, "ts-agent: request of %u bytes refused\n", h.len);
			reply(h.seq, EMSGSIZE, NULL, 0);
			at += sizeof(h);
			skipping = h.len;
			continue;
		}
		if (b->len - at - sizeof(h) < h.len)
			break;
		serve(h.seq, h.op, b->data + at + sizeof(h), h.len);
		at += sizeof(h) + h.len;
	}
	memmove(b->data, b->data + at, b->len - at);
	b->len -= at;
}

static void dropInput(struct buffer *in)
{
	in->len = 0;
	skipping = 0;
	if (in->cap > (1u << 20)) /* give back the room a large request took */
		release(in);
}

int main(void)
{
	signal(SIGPIPE, SIG_IGN);
	setvbuf(stderr, NULL, _IOLBF, 0);
	for (int tries = 0; (port = openPort()) < 0; tries++) {
		if (tries == 0)
			fprintf(stderr,
				"ts-agent: waiting for the control port " VMA_PORT_NAME "\n");
		usleep(100 * 1000);
	}
	for (unsigned i = 0; i < VMA_MAX_PROGRAMS; i++)
		forget(&programs[i]);
	watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	watchTmp = watch >= 0 ? inotify_add_watch(watch, "/tmp", IN_CREATE | IN_MOVED_TO) : -1;
	if (watchTmp < 0)
		logLine("inotify /tmp");
	fprintf(stderr, "ts-agent: serving on " VMA_PORT_NAME "\n");

	struct buffer in = { 0 };
	int hungUp = 0;
	for (;;) {
		struct pollfd fds[2 + 2 * VMA_MAX_PROGRAMS];
		struct program *owner[2 + 2 * VMA_MAX_PROGRAMS];
		nfds_t n = 0;
		fds[n++] = (struct pollfd){ hungUp ? -1 : port, POLLIN, 0 };
		fds[n++] = (struct pollfd){ watch, POLLIN, 0 };
		for (unsigned i = 0; i < VMA_MAX_PROGRAMS; i++) {
			struct program *pr = &programs[i];
			for (int s = 0; s < 2 && pr->used; s++) {
				int fd = s ? pr->err : pr->out;
				if (fd < 0)
					continue;
				owner[n] = pr;
				fds[n++] = (struct pollfd){ fd, POLLIN, (short)s };
			}
		}
		/* Stream numbers ride in revents' place until poll fills it. */
		int streams[2 + 2 * VMA_MAX_PROGRAMS];
		for (nfds_t i = 2; i < n; i++) {
			streams[i] = fds[i].revents;
			fds[i].revents = 0;
		}
		/* Short: a request already in the ring is taken within a slice even
		 * when the guest missed the port's interrupt (see the loop's comment). */
		int r = poll(fds, n, hungUp ? 50 : PORT_SLICE_MS);
		hungUp = 0;
		reap();
		if (r < 0)
			continue;
		if (fds[1].revents & POLLIN)
			watchEvents();
		for (nfds_t i = 2; i < n; i++)
			if (fds[i].revents && owner[i]->used)
				drain(owner[i], streams[i]);
		short ev = fds[0].revents;
		if (ev & POLLIN) {
			if (reserve(&in, in.len + 65536) < 0) {
				dropInput(&in);
				continue;
			}
			ssize_t got = read(port, in.data + in.len, in.cap - in.len);
			while (got > 0) {
				in.len += (size_t)got;
				if (in.cap - in.len < 4096)
					break;
				got = read(port, in.data + in.len, in.cap - in.len);
			}
			int readError = got < 0 ? errno : 0;
			if (in.len > 0)
				takeRequests(&in);
			if (got == 0 || (got < 0 && readError != EAGAIN && readError != EINTR)) {
				dropInput(&in);
				hungUp = 1;
			}
		} else if (ev & (POLLHUP | POLLERR)) {
			/* No host on the port: what it left half-sent is void. */
			dropInput(&in);
			hungUp = 1;
		}
	}
}
