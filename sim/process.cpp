/* SPDX-License-Identifier: MIT */
/*
 * The launched program (see process.h).
 *
 * The exit status is reported as a shell does: the exit code, or 128 plus
 * the number of the signal that ended the program.
 */
#include "sim/process.h"
#include "sim/fatal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace sim
{

namespace
{

} /* namespace */

Process::~Process()
{
	kill();
}

void Process::start(const std::vector<std::string> &argv, bool echo)
{
	kill();
	echo_ = echo;
	{
		std::lock_guard<std::mutex> guard(lock_);
		out_.clear();
		err_.clear();
		closed_ = false;
	}
	exited_ = false;
	status_ = -1;

	master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
	if (!master_.isValid() || grantpt(master_.get()) < 0 || unlockpt(master_.get()) < 0)
		fatal("launch", "pty");
	UniqueFd slave(open(ptsname(master_.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
	if (!slave.isValid())
		fatal("launch", "pty slave");
	termios tio;
	if (tcgetattr(slave.get(), &tio) == 0) {
		cfmakeraw(&tio);
		tcsetattr(slave.get(), TCSANOW, &tio);
	}
	int errPipe[2], wakePipe[2];
	if (pipe2(errPipe, O_CLOEXEC) < 0 || pipe2(wakePipe, O_CLOEXEC) < 0)
		fatal("launch", "pipe");
	errRead_.reset(errPipe[0]);
	UniqueFd errWrite(errPipe[1]);
	wakeRead_.reset(wakePipe[0]);
	wakeWrite_.reset(wakePipe[1]);
	UniqueFd null(open("/dev/null", O_RDONLY | O_CLOEXEC));

	std::vector<char *> args;
	for (auto &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);

	pid_t pid = fork();
	if (pid < 0)
		fatal("launch", "fork");
	if (pid == 0) {
		/* Only async-signal-safe calls from here on: the parent has threads. */
		setpgid(0, 0);
		dup2(null.get(), STDIN_FILENO);
		dup2(slave.get(), STDOUT_FILENO);
		dup2(errWrite.get(), STDERR_FILENO);
		execv(args[0], args.data());
		const char msg[] = "board-sim: cannot exec the launcher\n";
		if (write(STDERR_FILENO, msg, sizeof(msg) - 1) < 0)
			_exit(127);
		_exit(127);
	}
	setpgid(pid, pid);
	pid_ = pid;
	reader_ = std::thread(&Process::readLoop, this);
}

void Process::readLoop()
{
	struct Source {
		int fd;
		bool isOut;
		bool open;
	} sources[2] = { { master_.get(), true, true }, { errRead_.get(), false, true } };
	char buf[4096];

	while (sources[0].open || sources[1].open) {
		pollfd fds[3];
		nfds_t n = 0;
		Source *order[2];
		for (auto &s : sources)
			if (s.open) {
				order[n] = &s;
				fds[n++] = { s.fd, POLLIN, 0 };
			}
		fds[n] = { wakeRead_.get(), POLLIN, 0 };
		if (poll(fds, n + 1, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		if (fds[n].revents)
			break;
		for (nfds_t i = 0; i < n; i++) {
			if (!fds[i].revents)
				continue;
			ssize_t got = read(order[i]->fd, buf, sizeof(buf));
			if (got <= 0) {
				if (got < 0 && errno == EINTR)
					continue;
				order[i]->open = false; /* EOF, or EIO on a pty with no slave */
				continue;
			}
			if (echo_) {
				FILE *to = order[i]->isOut ? stdout : stderr;
				std::fwrite(buf, 1, static_cast<size_t>(got), to);
				std::fflush(to);
			}
			std::lock_guard<std::mutex> guard(lock_);
			(order[i]->isOut ? out_ : err_).append(buf, static_cast<size_t>(got));
			changed_.notify_all();
		}
	}
	std::lock_guard<std::mutex> guard(lock_);
	closed_ = true;
	changed_.notify_all();
}

/* Waits briefly for the output of a program that has ended, then stops reading. */
void Process::finishReader()
{
	if (!reader_.joinable())
		return;
	{
		std::unique_lock<std::mutex> guard(lock_);
		changed_.wait_for(guard, std::chrono::seconds(2), [this] { return closed_; });
	}
	if (write(wakeWrite_.get(), "x", 1) < 0)
		std::fprintf(stderr, "board-sim: launch: wake-up failed\n");
	reader_.join();
	master_.reset();
	errRead_.reset();
}

bool Process::reap(bool block)
{
	if (pid_ < 0 || exited_)
		return true;
	int status;
	pid_t r;
	do {
		r = waitpid(pid_, &status, block ? 0 : WNOHANG);
	} while (r < 0 && errno == EINTR);
	if (r == 0)
		return false;
	exited_ = true;
	if (r < 0)
		status_ = -1;
	else if (WIFEXITED(status))
		status_ = WEXITSTATUS(status);
	else
		status_ = 128 + WTERMSIG(status);
	::kill(-pid_, SIGKILL); /* shells the program left behind */
	finishReader();
	return true;
}

bool Process::running()
{
	return pid_ >= 0 && !reap(false);
}

int Process::wait(std::chrono::milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!reap(false)) {
		if (std::chrono::steady_clock::now() >= deadline)
			return -1;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return status_;
}

int Process::signal(int sig, std::chrono::milliseconds grace)
{
	if (pid_ < 0)
		return -1;
	int status = -1;
#if defined(__SANITIZE_THREAD__)
	/*
	 * ThreadSanitizer's runtime takes a signal in its own handler and runs
	 * the program's at the thread's next intercepted call. One that lands
	 * just before a blocking accept() waits there until something ends the
	 * call, so the signal is repeated: each delivery interrupts the call,
	 * which then runs the deferred handler. An uninstrumented program ends
	 * at the first one.
	 */
	auto deadline = std::chrono::steady_clock::now() + grace;
	do {
		if (!exited_)
			::kill(pid_, sig);
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		status = wait(std::max(std::chrono::milliseconds(0),
				       std::min(left, std::chrono::milliseconds(500))));
	} while (status == -1 && std::chrono::steady_clock::now() < deadline);
#else
	if (!exited_)
		::kill(pid_, sig);
	status = wait(grace);
#endif
	if (status != -1)
		return status;
	kill();
	return status_;
}

void Process::kill()
{
	if (pid_ >= 0 && !exited_) {
		::kill(-pid_, SIGKILL);
		::kill(pid_, SIGKILL);
		reap(true);
	}
	finishReader();
}

std::string Process::out() const
{
	std::lock_guard<std::mutex> guard(lock_);
	return out_.text();
}

std::string Process::err() const
{
	std::lock_guard<std::mutex> guard(lock_);
	return err_.text();
}

bool Process::waitFor(bool fromOut, const std::string &text, std::chrono::milliseconds timeout,
		      size_t occurrences) const
{
	std::unique_lock<std::mutex> guard(lock_);
	return changed_.wait_for(
		guard, timeout, [&] { return (fromOut ? out_ : err_).count(text) >= occurrences; });
}

} /* namespace sim */
