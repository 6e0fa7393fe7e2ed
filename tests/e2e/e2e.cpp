/* SPDX-License-Identifier: MIT */
/* The deliverable under test and the fixture that runs it (see e2e.h). */
#include "tests/e2e/e2e.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace e2e
{

namespace
{

std::string env(const char *name, const std::string &fallback = "")
{
	const char *v = std::getenv(name);
	return v && *v ? v : fallback;
}

/*
 * TS_E2E_TARGET="BINARY|VARIANT|SYSROOT|PRELOAD[|BOARD_VM]" sets them all at
 * once, for test runners that pass a single variable.
 */
void splitTargetVariable()
{
	std::string all = env("TS_E2E_TARGET");
	if (all.empty())
		return;
	const char *names[] = { "TS_BINARY", "TS_VARIANT", "TS_QEMU_SYSROOT", "TS_PRELOAD",
				"TS_BOARD_VM" };
	size_t start = 0;
	for (const char *name : names) {
		size_t bar = all.find('|', start);
		setenv(name, all.substr(start, bar - start).c_str(), 1);
		if (bar == std::string::npos)
			break;
		start = bar + 1;
	}
}

Target makeTarget()
{
	splitTargetVariable();
	Target t;
	t.binary = env("TS_BINARY", TS_DEFAULT_BINARY);
	t.dn = env("TS_VARIANT", t.binary.find("_dn") != std::string::npos ? "dn" : "std") == "dn";
	std::string preload = env("TS_PRELOAD", sim::Runner::hostPreload());
	t.vm = !env("TS_BOARD_VM").empty();
	t.driver = t.vm || preload != "none";
	std::string sysroot = env("TS_QEMU_SYSROOT");
	if (t.vm) {
		t.runner.preload = ""; /* the emulated board's kernel runs the driver */
	} else if (!sysroot.empty()) {
		t.underQemu = true;
		t.runner = sim::Runner::qemu(sysroot, t.driver ? preload : "");
	} else {
		t.runner.preload = t.driver ? preload : "";
	}
	return t;
}

} /* namespace */

const Target &target()
{
	static const Target t = makeTarget();
	return t;
}

namespace
{
/* Read at start-up: a Board made before the first target() must see TS_BOARD_VM. */
const bool targetRead = (target(), true);
} /* namespace */

std::chrono::milliseconds Target::slack() const
{
	return std::chrono::milliseconds(mips() ? 20000 : 10000);
}

int Target::eaddrnotavail() const
{
	return mips() ? 126 : EADDRNOTAVAIL;
}

int Target::eaddrinuse() const
{
	return mips() ? 125 : EADDRINUSE;
}

::testing::AssertionResult sameBytes(const std::vector<uint8_t> &actual,
				     const std::vector<uint8_t> &expected)
{
	if (actual.size() != expected.size())
		return ::testing::AssertionFailure()
		       << "size " << actual.size() << ", expected " << expected.size();
	auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
	if (diff.first == actual.end())
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure()
	       << "byte " << (diff.first - actual.begin()) << " is " << int(*diff.first)
	       << ", expected " << int(*diff.second);
}

std::vector<uint8_t> headerBytes(uint32_t optMode, uint32_t dataMode, uint32_t len,
				 uint32_t optParam, uint32_t sensorId)
{
	auto b = tc::encodeHeader({ optMode, dataMode, len, optParam, sensorId });
	return std::vector<uint8_t>(b.begin(), b.end());
}

sim::Board &Daemon::board() const
{
	if (!board_)
		board_ = std::make_unique<sim::Board>(boardOptions());
	return *board_;
}

void Daemon::startWithArgs(const std::vector<std::string> &args)
{
	board().start(target().binary, args, target().runner);
	ASSERT_TRUE(board().waitForOut("Version is", target().slack())) << board().out();
}

void Daemon::start()
{
	port_ = sim::freePort();
	startWithArgs({ "127.0.0.1", std::to_string(port_) });
	/* The banner comes before the listen: wait until a connection is taken. */
	auto deadline = std::chrono::steady_clock::now() + target().slack();
	for (;;) {
		tc::Client probe;
		if (probe.connect("127.0.0.1", port_))
			break;
		ASSERT_LT(std::chrono::steady_clock::now(), deadline)
			<< "the daemon does not listen\n"
			<< board().out();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	/* The probe's close ends that connection: wait until the daemon has seen it. */
	ASSERT_TRUE(waitOut("Intenet break!!!")) << board().out();
}

tc::Client Daemon::connect()
{
	tc::Client c;
	EXPECT_TRUE(c.connect("127.0.0.1", port_)) << c.error();
	c.setTimeout(target().slack());
	return c;
}

void Daemon::TearDown()
{
	if (!board_ || board_->pid() < 0)
		return;
	/* A failure shows the whole console, also where its assertion showed only the tool's. */
	if (HasFailure())
		std::printf("the program's console:\n%s\n", board_->out().c_str());
	/* Stopping the daemon collects all of its standard error. */
	if (board_->running())
		board_->stop(SIGINT);
	static const char *const reports[] = { "ERROR: AddressSanitizer",
					       "runtime error:", "WARNING: ThreadSanitizer" };
	std::string err = board_->err();
	for (const char *report : reports)
		EXPECT_EQ(err.find(report), std::string::npos) << err;
}

std::string Daemon::out() const
{
	std::string text = board().out();
	std::string plain;
	plain.reserve(text.size());
	for (char ch : text)
		if (ch != '\r')
			plain += ch;
	return plain;
}

size_t Daemon::count(const std::string &text) const
{
	std::string out = this->out();
	size_t n = 0;
	for (size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1))
		n++;
	return n;
}

bool Daemon::waitOut(const std::string &text, size_t occurrences) const
{
	auto deadline = std::chrono::steady_clock::now() + target().slack();
	while (count(text) < occurrences) {
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}

} /* namespace e2e */
