// SPDX-License-Identifier: MIT
/*
 * The board's init script (etc/init.d/S90tuning_server, as the build
 * configures it), run by the host's POSIX shell with a settings file of the
 * test's: a pid file is trusted only when it names the server's program, and
 * with no address given the script waits a bounded time for an IPv4 address
 * (in a network namespace of the test's own, with no traffic) before it
 * falls back to 0.0.0.0. The "server" is a copy of sleep(1) under the
 * program's name, so that its executable is the program. Tried once, for
 * the host tuning_server.
 */
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/e2e.h"
#include "tests/iqtag/work_dir.h"

namespace e2e
{
namespace
{

struct Shell {
	int status;
	std::string out;
};

Shell sh(const std::string &command)
{
	Shell r{ -1, "" };
	if (FILE *pipe = popen((command + " 2>&1").c_str(), "r")) {
		char chunk[512];
		size_t n;
		while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
			r.out.append(chunk, n);
		int status = pclose(pipe);
		r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
	return r;
}

class InitScript : public WorkDirTest
{
protected:
	void SetUp() override
	{
		script_ = sim::buildDir() + "/board/S90tuning_server";
		if (target().underQemu || target().binary != TS_DEFAULT_BINARY ||
		    access(script_.c_str(), R_OK) != 0)
			GTEST_SKIP() << "tried once, with the host build's script";
		WorkDirTest::SetUp();
		root_ = std::filesystem::current_path().string();
		ready_ = true;
		ASSERT_EQ(sh("mkdir -p bin && cp \"$(command -v sleep)\" bin/tuning_server").status,
			  0);
	}
	void TearDown() override
	{
		if (!ready_)
			return;
		sh("[ -r pid ] && kill -KILL $(cat pid)");
		WorkDirTest::TearDown();
	}

	void settings(const std::string &args, const std::string &extra = "")
	{
		std::ofstream("defaults") << "TUNING_SERVER_BIN=" << root_ << "/bin/tuning_server\n"
					  << "TUNING_SERVER_ARGS=\"" << args << "\"\n"
					  << "TUNING_SERVER_LOG=" << root_ << "/log\n"
					  << "TUNING_SERVER_DIR=" << root_ << "\n"
					  << "PIDFILE=" << root_ << "/pid\n"
					  << extra;
	}
	Shell init(const std::string &action, const std::string &prefix = "")
	{
		return sh(prefix + " env TUNING_SERVER_DEFAULTS=" + root_ + "/defaults sh " +
			  script_ + " " + action);
	}

	std::string script_, root_;
	bool ready_ = false;
};

TEST_F(InitScript, PidFileIsTrustedOnlyForTheServer)
{
	settings("1000");
	/* A stale pid file that names another live process: not the server, never signalled. */
	Shell other = sh("sleep 1000 >/dev/null & echo $!");
	const pid_t stranger = pid_t(std::stoi(other.out));
	std::ofstream("pid") << stranger << "\n";
	EXPECT_EQ(init("status").status, 1);
	Shell stop = init("stop");
	EXPECT_NE(stop.out.find("tuning_server is not running"), std::string::npos) << stop.out;
	EXPECT_EQ(kill(stranger, 0), 0) << "the script signalled a process that is not the server";
	kill(stranger, SIGKILL);

	/* The server itself: started, found, stopped. */
	Shell start = init("start");
	EXPECT_NE(start.out.find("Starting tuning_server: OK"), std::string::npos) << start.out;
	Shell status = init("status");
	EXPECT_EQ(status.status, 0) << status.out;
	EXPECT_NE(status.out.find("tuning_server is running (pid "), std::string::npos);
	/* sleep keeps SIGINT ignored, as a background job does: the script kills it after 5 s. */
	EXPECT_NE(init("stop").out.find("Stopping tuning_server: "), std::string::npos);
	EXPECT_EQ(init("status").status, 1);
}

TEST_F(InitScript, NoAddressGivenWaitsBoundedForOne)
{
	if (geteuid() != 0 || sh("command -v unshare && command -v ip").status != 0)
		GTEST_SKIP() << "needs root, unshare and ip for a network namespace";
	settings("", "TUNING_SERVER_WAIT=1\n");
	const struct {
		const char *setup; /* inside the namespace, before the script */
		bool fallback;
	} cases[] = {
		{ "true", true }, /* only lo, down */
		{ "ip link set lo up && ip addr add 10.77.0.2/24 dev lo", false }, /* an address */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.setup);
		Shell start = sh("unshare -n sh -c '" + std::string(c.setup) +
				 " && env TUNING_SERVER_DEFAULTS=" + root_ + "/defaults sh " +
				 script_ + " start'");
		const bool fellBack =
			start.out.find("no IPv4 address after 1 s: listening on 0.0.0.0 9000") !=
			std::string::npos;
		EXPECT_EQ(fellBack, c.fallback) << start.out;
		init("stop");
	}
}

} /* namespace */
} /* namespace e2e */
