/* SPDX-License-Identifier: MIT */
/*
 * A program launched on the board: its pid, its output and its end.
 *
 * The child gets /dev/null as stdin, the slave of a pty as stdout (so that
 * the program's stdio is line-buffered, as on the board's console) and a pipe
 * as stderr, and becomes the leader of a process group of its own, so that
 * the shells it starts can be killed with it. A reader thread collects both
 * outputs, each kept within a bound (ConsoleText).
 */
#ifndef SIM_PROCESS_H
#define SIM_PROCESS_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "sim/console_text.h"

namespace sim
{

class Process
{
public:
	Process() = default;
	~Process();
	Process(const Process &) = delete;
	Process &operator=(const Process &) = delete;

	/* argv[0] is a host path; echo: also copy the output to this process's. */
	void start(const std::vector<std::string> &argv, bool echo = false);
	pid_t pid() const { return pid_; }
	bool running();

	std::string out() const;
	std::string err() const;
	bool waitFor(bool fromOut, const std::string &text, std::chrono::milliseconds timeout,
		     size_t occurrences) const;

	int signal(int sig, std::chrono::milliseconds grace);
	int wait(std::chrono::milliseconds timeout);
	void kill();

private:
	bool reap(bool block);
	void readLoop();
	void finishReader();

	pid_t pid_ = -1;
	bool exited_ = false;
	int status_ = -1;
	bool echo_ = false;

	UniqueFd master_, errRead_, wakeRead_, wakeWrite_;
	std::thread reader_;
	mutable std::mutex lock_;
	mutable std::condition_variable changed_;
	ConsoleText out_, err_;
	bool closed_ = false;
};

} /* namespace sim */

#endif /* SIM_PROCESS_H */
