// SPDX-License-Identifier: MIT
/*
 * Day/night notifications at the client, with tuning_server_dn: one that
 * waits on the connection when a get, a raw or a version request is made is
 * taken off first and counted, so the reply is read in step; the shell
 * prints one, time-stamped, between its commands; watch hands them out as
 * they come.
 */
#include <fstream>
#include <functional>
#include <future>
#include <poll.h>
#include <thread>

#include "tests/e2e/cli_runner.h"

namespace e2e
{
namespace
{

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

std::string eventLine(unsigned mode)
{
	return "func is vpix_poll_intp, line is 64, value is 0, dn Mode is " +
	       std::to_string(mode) + " \n";
}

class Notify : public Cli
{
protected:
	void SetUp() override
	{
		if (!target().dn)
			GTEST_SKIP() << "only tuning_server_dn sends notifications";
		REQUIRE_DRIVER();
		Cli::SetUp();
	}

	/* An event, and its notification waiting unread on c's connection. */
	void queueNotification(tc::Client &c, unsigned mode)
	{
		driver().injectEvent(uint8_t(mode));
		ASSERT_TRUE(waitOut(eventLine(mode))) << out();
		pollfd p{ c.fd(), POLLIN, 0 };
		ASSERT_EQ(poll(&p, 1, int((2000ms + target().slack()).count())), 1);
	}
};

TEST_F(Notify, AQueuedNotificationIsTakenBeforeTheRequest)
{
	sim::RawFrameSettings raw;
	raw.width = 32;
	raw.frameSize = 32 * 8 * 2;
	driver().setRaw(raw);
	const Bytes awb = driver().module(22);

	tc::Client c = connect();
	unsigned handed = 0;
	c.onNotification([&] { handed++; });
	const struct {
		const char *what;
		std::function<bool()> request; /* true when the reply is the right one */
	} requests[] = {
		{ "get",
		  [&] {
			  auto r = c.get(21, 1024);
			  return r && *r == awb;
		  } },
		{ "raw",
		  [&] {
			  auto r = c.file(tc::Raw, raw.frameSize);
			  return r && *r == sim::rawPattern(raw, 0);
		  } },
		{ "version",
		  [&] {
			  auto r = c.version(4);
			  return r && tc::versionNumber(*r) == target().versionNumber();
		  } },
	};
	unsigned n = 0;
	for (const auto &r : requests) {
		SCOPED_TRACE(r.what);
		queueNotification(c, n);
		EXPECT_TRUE(r.request()) << c.error();
		EXPECT_EQ(c.notifications(), ++n);
		EXPECT_EQ(handed, n);
	}
	/* Still in step: the next reply is right too. */
	auto again = c.get(21, 1024);
	ASSERT_TRUE(again) << c.error();
	EXPECT_TRUE(sameBytes(*again, awb));
}

TEST_F(Notify, ShellPrintsANotificationBetweenCommands)
{
	std::ofstream(path("script.txt")) << "# one connection\n"
					     "get awb -n 16 --hex\n"
					     "wait 4\n"
					     "get blc -n 16 --hex\n";
	auto shell = std::async(std::launch::async, [&] { return run("shell script.txt"); });
	ASSERT_TRUE(waitOut("checkDataLen 16")) << out(); /* the first get has been served */
	driver().injectEvent(1);
	ASSERT_EQ(shell.wait_for(30s), std::future_status::ready);
	EXPECT_EQ(shell.get(), 0) << said();

	const size_t first = output_.find("00000000  ");
	const size_t note = output_.find(" day/night notification\n");
	const size_t second = output_.find("00000000  ", first + 1);
	ASSERT_NE(note, std::string::npos) << said();
	EXPECT_LT(first, note) << said();
	EXPECT_LT(note, second) << said();
	EXPECT_NE(second, std::string::npos) << said();
	/* The time stamp before it: HH:MM:SS.mmm */
	ASSERT_GE(note, 12u);
	EXPECT_EQ(output_[note - 10], ':') << said();
	EXPECT_EQ(output_[note - 4], '.') << said();
}

TEST_F(Notify, WatchHandsOutNotificationsAsTheyCome)
{
	auto watch = std::async(std::launch::async, [&] { return run("watch --count 1"); });
	/* The tool sends nothing, so keep making events until it has seen one (bounded). */
	for (int i = 0; i < 10 && watch.wait_for(1500ms) != std::future_status::ready; i++)
		driver().injectEvent(uint8_t(i));
	ASSERT_EQ(watch.wait_for(10s), std::future_status::ready);
	EXPECT_EQ(watch.get(), 0) << said();
	EXPECT_TRUE(output_.find(" day/night notification\n") != std::string::npos) << said();
}

} /* namespace */
} /* namespace e2e */
