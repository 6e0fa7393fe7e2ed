/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli --via against a hostile HTTP server on loopback: a status line
 * or headers that never end, a head that drips a byte a second, an answer
 * of endless '[' or bytes, JSON nested past every sane depth. The tool (this
 * build's, or $TUNING_CLI_UNDER_TEST's) runs as a child: it must end with
 * exit status 1 and one line, within its time-out and a little, and hold
 * no more than a generous bound of memory (its peak RSS from wait4).
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/unique_fd.h"

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Mode {
	EndlessStatus,
	EndlessHeaders,
	Drip,
	EndlessJson,
	EndlessBytes,
	DeepJson,
	BigJson
};

/* A server that answers every request the way its mode says, until the client goes. */
class Hostile
{
public:
	explicit Hostile(Mode mode) : mode_(mode)
	{
		listen_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		if (bind(listen_.get(), reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
		    listen(listen_.get(), 4) != 0 ||
		    getsockname(listen_.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
			return;
		port_ = ntohs(a.sin_port);
		serving_ = std::thread([this] { serve(); });
	}
	~Hostile()
	{
		stop_ = true;
		if (serving_.joinable())
			serving_.join();
	}
	int port() const { return port_; }

private:
	/* Waits up to 100 ms for fd to be ready for events; false once stopped. */
	bool ready(int fd, short events)
	{
		pollfd p{ fd, events, 0 };
		while (!stop_)
			if (poll(&p, 1, 100) > 0)
				return true;
		return false;
	}
	/* Sends all of text; false once the client has gone or the test ends. */
	bool send(int fd, const std::string &text)
	{
		for (size_t at = 0; at < text.size();) {
			if (!ready(fd, POLLOUT))
				return false;
			ssize_t n = ::send(fd, text.data() + at, text.size() - at,
					   MSG_NOSIGNAL | MSG_DONTWAIT);
			if (n < 0 && errno != EAGAIN)
				return false;
			at += n > 0 ? size_t(n) : 0;
		}
		return true;
	}
	void serve()
	{
		while (ready(listen_.get(), POLLIN)) {
			UniqueFd c(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
			if (!c.isValid())
				continue;
			/* The request's head (bounded), then the answer. */
			std::string head;
			char chunk[4096];
			while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 &&
			       ready(c.get(), POLLIN)) {
				ssize_t n = recv(c.get(), chunk, sizeof(chunk), 0);
				if (n <= 0)
					break;
				head.append(chunk, size_t(n));
			}
			answer(c.get());
		}
	}
	void answer(int fd)
	{
		const std::string block(64 * 1024, mode_ == Mode::EndlessJson ? '[' : 'a');
		switch (mode_) {
		case Mode::EndlessStatus:
			if (send(fd, "HTTP/1.1 200 "))
				while (send(fd, block)) {
				}
			return;
		case Mode::EndlessHeaders:
			if (send(fd, "HTTP/1.1 200 OK\r\n"))
				while (send(fd, "X-Pad: " + std::string(1000, 'a') + "\r\n")) {
				}
			return;
		case Mode::Drip:
			for (const char ch :
			     std::string("HTTP/1.1 200 OK\r\nX-Pad: ") + std::string(1000, 'a')) {
				if (!send(fd, std::string(1, ch)))
					return;
				for (int i = 0; i < 10 && !stop_; i++)
					std::this_thread::sleep_for(100ms);
			}
			return;
		case Mode::EndlessJson:
		case Mode::EndlessBytes:
			if (send(fd,
				 "HTTP/1.1 200 OK\r\nContent-Type: application/" +
					 std::string(mode_ == Mode::EndlessJson ? "json"
										: "octet-stream") +
					 "\r\nConnection: close\r\n\r\n"))
				while (send(fd, block)) {
				}
			return;
		case Mode::DeepJson:
		case Mode::BigJson: {
			const std::string body =
				mode_ == Mode::BigJson
					? std::string(16 << 20, '[')
					: std::string(30000, '[') + std::string(30000, ']');
			send(fd, "HTTP/1.1 200 OK\r\nContent-Type: "
				 "application/json\r\nContent-Length: " +
					 std::to_string(body.size()) + "\r\n\r\n" + body);
			return;
		}
		}
	}

	Mode mode_;
	UniqueFd listen_;
	int port_ = 0;
	std::atomic<bool> stop_{ false };
	std::thread serving_;
};

struct ToolRun {
	int status = -1; /* the exit status; -1: killed or signalled */
	long maxRssKiB = 0;
	double seconds = 0;
	std::string err;
};

/* The tool with args, killed past cap; its status, peak memory, time and stderr. */
ToolRun runTool(const std::vector<std::string> &args, std::chrono::seconds cap)
{
	const char *under = std::getenv("TUNING_CLI_UNDER_TEST");
	const std::string tool = under && *under ? under : TS_TUNING_CLI;
	char errPath[] = "/tmp/hostile-console-XXXXXX";
	UniqueFd err(mkstemp(errPath));
	unlink(errPath);
	ToolRun r;
	const auto start = Clock::now();
	const pid_t pid = fork();
	if (pid == 0) {
		dup2(err.get(), STDERR_FILENO);
		int devnull = open("/dev/null", O_WRONLY);
		dup2(devnull, STDOUT_FILENO);
		setenv("TUNING_WEB_TOKEN", "00112233445566778899aabbccddeeff", 1);
		setenv("TUNING_CONSOLE_FILE", "/nonexistent/console", 1);
		std::vector<char *> argv{ const_cast<char *>(tool.c_str()) };
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(tool.c_str(), argv.data());
		_exit(127);
	}
	int status = 0;
	rusage usage{};
	while (wait4(pid, &status, WNOHANG, &usage) == 0) {
		if (Clock::now() - start > cap)
			kill(pid, SIGKILL);
		std::this_thread::sleep_for(20ms);
	}
	r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
	r.maxRssKiB = usage.ru_maxrss;
	r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	char chunk[4096];
	ssize_t n;
	lseek(err.get(), 0, SEEK_SET);
	while ((n = read(err.get(), chunk, sizeof(chunk))) > 0)
		r.err.append(chunk, size_t(n));
	return r;
}

TEST(HostileConsole, EveryAnswerIsBoundedInTimeAndMemory)
{
	const struct {
		const char *name;
		Mode mode;
		const char *command;
		const char *says;
	} cases[] = {
		{ "an endless status line", Mode::EndlessStatus, "version",
		  "with a status line or header line past libcurl's bound (102400 bytes): "
		  "refused" },
		{ "endless headers", Mode::EndlessHeaders, "version",
		  "a status line and headers of more than 32768 bytes: refused" },
		{ "a byte a second", Mode::Drip, "version",
		  "no whole answer to the version within 2000 ms" },
		{ "endless '[' to a version", Mode::EndlessJson, "version",
		  "answered the version with more than 65536 bytes: refused" },
		{ "endless bytes to a get", Mode::EndlessBytes, "get",
		  "answered the get of awb with more than 1024 bytes: refused" },
		{ "JSON 30000 deep", Mode::DeepJson, "version", "gave no version" },
		{ "16 MiB of '[' to a set", Mode::BigJson, "set", "with more than " },
	};
	/* The sanitizers' runtime alone takes some 45 MiB. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	constexpr long kMostRssKiB = 256 * 1024;
#else
	constexpr long kMostRssKiB = 64 * 1024;
#endif
	constexpr double kMostSeconds = 2.0 + 3.0; /* the time-out and a little */
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Hostile server(c.mode);
		ASSERT_GT(server.port(), 0);
		std::vector<std::string> args = {
			"--via",     "http://127.0.0.1:" + std::to_string(server.port()) + "/",
			"--profile", TS_PROFILE,
			"--timeout", "2000",
			c.command
		};
		if (std::string(c.command) == "get")
			args.push_back("awb");
		if (std::string(c.command) == "set")
			args.insert(args.end(), { "awb", "gain.r=1.25" });
		const ToolRun r = runTool(args, 60s);
		std::printf("%-26s exit %d, %.2f s, max RSS %ld KiB\n", c.name, r.status, r.seconds,
			    r.maxRssKiB);
		EXPECT_EQ(r.status, 1) << r.err;
		EXPECT_LT(r.maxRssKiB, kMostRssKiB) << r.err;
		EXPECT_LT(r.seconds, kMostSeconds) << r.err;
		EXPECT_EQ(r.err.rfind("tuning-cli: ", 0), 0u) << r.err;
		EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
		EXPECT_LT(r.err.size(), 1024u) << r.err;
	}
}

} /* namespace */
