/* SPDX-License-Identifier: MIT */
/*
 * The day/night notification of tuning_server_dn, end to end: events written
 * into the simulated "/dev/vpix", the poll thread's console lines and the
 * 01 01 01 01 that reaches the client a second later, also while the main
 * thread is busy with a long reply or when no client is there to take it.
 * The other two deliverables must ignore events altogether.
 *
 * Each test ends by checking that the poll thread wrote its start line once
 * (tuning_server_dn), then stops the daemon with SIGINT and checks its exit
 * status and its standard error, where a build with -fsanitize=thread
 * reports races.
 */
#include <algorithm>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include "tests/e2e/e2e.h"

namespace e2e
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/* The poll thread's one-second pause, less the scheduling jitter of both ends. */
constexpr auto kPause = 950ms;

const char *const kStartLine = "func is vpix_poll_intp line is 55\n";
const char *const kDropLine = "vpix_poll_intp: no client connected, notification dropped\n";

std::string eventLine(unsigned mode)
{
	return "func is vpix_poll_intp, line is 64, value is 0, dn Mode is " +
	       std::to_string(mode) + " \n";
}

/* True when nothing at all arrives on the connection for this long. */
bool quietFor(tc::Client &c, std::chrono::milliseconds quiet)
{
	pollfd p{ c.fd(), POLLIN, 0 };
	return ::poll(&p, 1, int(quiet.count())) == 0;
}

/*
 * A version round trip, which proves the connection is in step, and the
 * count of notifications the client has taken so far (those that stood
 * before the version reply included).
 */
void expectInStep(tc::Client &c, unsigned notifications)
{
	auto v = c.version(4);
	ASSERT_TRUE(v) << c.error();
	EXPECT_EQ(tc::versionNumber(*v), target().versionNumber());
	EXPECT_EQ(c.notifications(), notifications);
}

/* Compares a large reply with the frame without printing megabytes. */
::testing::AssertionResult sameFrame(const std::vector<uint8_t> &reply,
				     const std::vector<uint8_t> &frame)
{
	if (reply.size() != frame.size())
		return ::testing::AssertionFailure()
		       << "a reply of " << reply.size() << " bytes for a frame of " << frame.size();
	auto diff = std::mismatch(reply.begin(), reply.end(), frame.begin());
	if (diff.first == reply.end())
		return ::testing::AssertionSuccess();
	size_t at = size_t(diff.first - reply.begin());
	static const uint8_t notification[4] = { 1, 1, 1, 1 };
	bool spliced = reply.size() - at >= 4 &&
		       std::equal(notification, notification + 4, reply.begin() + long(at));
	return ::testing::AssertionFailure()
	       << "the reply differs from the frame at byte " << at << " of " << reply.size()
	       << (spliced ? ", where 01 01 01 01 stands" : "");
}

class Events : public Daemon
{
protected:
	/* Starts the daemon only if it is the deliverable the fixture is for. */
	void startIf(bool dn)
	{
		if (target().dn != dn)
			GTEST_SKIP() << (dn ? "tuning_server_dn only" : "not for tuning_server_dn");
		started_ = true;
		start();
	}

	void TearDown() override
	{
		if (!started_)
			return;
		if (target().dn) {
			EXPECT_TRUE(waitOut(kStartLine)) << out();
			EXPECT_EQ(count(kStartLine), 1u) << out();
		}
		EXPECT_EQ(board().stop(SIGINT), 0) << out();
		Daemon::TearDown(); /* the sanitizers' reports */
	}

private:
	bool started_ = false;
};

class DayNight : public Events
{
protected:
	void SetUp() override { startIf(true); }
};

class NoDayNight : public Events
{
protected:
	void SetUp() override { startIf(false); }
};

TEST_F(DayNight, EventIsLoggedAndNotifiedASecondLater)
{
	tc::Client c = connect();
	expectInStep(c, 0);

	/* 255 shows that the mode is printed unsigned. */
	const auto injected = Clock::now();
	driver().injectEvent(255);
	EXPECT_TRUE(waitOut(eventLine(255))) << out();
	ASSERT_TRUE(c.waitNotification(target().slack())) << c.error();
	EXPECT_GE(Clock::now() - injected, kPause);

	expectInStep(c, 1);
	EXPECT_EQ(count("dn Mode is"), 1u) << out();
}

TEST_F(DayNight, TwoQuickEventsGiveTwoNotificationsASecondApart)
{
	tc::Client c = connect();
	expectInStep(c, 0);

	const auto injected = Clock::now();
	driver().injectEvent(0);
	driver().injectEvent(2);
	ASSERT_TRUE(c.waitNotification(target().slack())) << c.error();
	const auto first = Clock::now();
	ASSERT_TRUE(c.waitNotification(target().slack())) << c.error();
	const auto second = Clock::now();
	EXPECT_GE(first - injected, kPause);
	/* The second waits out the first's pause and its own: measured from the injection, so
	 * that a late look at the first notification cannot shorten it. */
	EXPECT_GE(second - injected, 2 * kPause);

	ASSERT_TRUE(waitOut(eventLine(2))) << out();
	std::string text = out();
	EXPECT_LT(text.find(eventLine(0)), text.find(eventLine(2))) << text;
	expectInStep(c, 2);
}

/* Waits until a byte (here: a notification) waits in the client's socket. */
bool waitReadable(const tc::Client &c)
{
	pollfd p{ c.fd(), POLLIN, 0 };
	return ::poll(&p, 1, int((2 * kPause + target().slack()).count())) == 1;
}

TEST_F(DayNight, ClientTakesANotificationQueuedBeforeAVersionReplyOrAStatusByte)
{
	/* Neither a version reply nor a status byte starts with 0x01, so the client can tell. */
	tc::Client c = connect();
	driver().injectEvent(1);
	ASSERT_TRUE(waitOut(eventLine(1))) << out();
	ASSERT_TRUE(waitReadable(c)); /* the notification now waits in the socket */
	expectInStep(c, 1);

	driver().injectEvent(0);
	ASSERT_TRUE(waitOut(eventLine(0))) << out();
	ASSERT_TRUE(waitReadable(c));
	std::vector<uint8_t> payload(16, 0x55);
	payload.back() = 21;
	/* A program the simulated driver cannot reach fails the write: 3, no 0x01 either. */
	EXPECT_EQ(c.set(21, payload), target().driver ? tc::Accepted : tc::Rejected) << c.error();
	EXPECT_EQ(c.notifications(), 2u);
}

TEST_F(DayNight, NotificationDuringALongReplyFollowsItsLastByte)
{
	sim::RawFrameSettings raw;
	raw.frameSize = 16u << 20;
	raw.width = 4096;
	raw.pieces = 16;
	raw.pieceDelay = 20ms;
	driver().setRaw(raw);

	/*
	 * A small receive buffer of fixed size: once the client stops reading,
	 * the daemon's send of the 16 MiB reply blocks with most of it unsent,
	 * well beyond what the socket buffers of both ends can take.
	 */
	tc::Client c = connect();
	int rcvbuf = 64 * 1024;
	ASSERT_EQ(setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)), 0);
	ASSERT_TRUE(c.sendHeader({ tc::File, tc::Raw, raw.frameSize, 0, 0 })) << c.error();

	/* The first bytes show that the reply is under way; then the event. */
	std::vector<uint8_t> reply(raw.frameSize);
	const size_t head = 4096;
	ASSERT_TRUE(c.recvExact(reply.data(), head)) << c.error();
	driver().injectEvent(3);
	ASSERT_TRUE(waitOut(eventLine(3))) << out();
	/* The notification falls due while the reply is still being sent. */
	std::this_thread::sleep_for(1500ms);

	ASSERT_TRUE(c.recvExact(reply.data() + head, reply.size() - head)) << c.error();
	ASSERT_TRUE(sameFrame(reply, sim::rawPattern(raw, 0)));
	EXPECT_TRUE(c.waitNotification(target().slack())) << c.error();
	expectInStep(c, 1);
}

TEST_F(DayNight, EventsWithoutAClientAreDroppedAndNotKeptForTheNextOne)
{
	/* Before the first client. */
	driver().injectEvent(4);
	EXPECT_TRUE(waitOut(eventLine(4))) << out();
	EXPECT_TRUE(waitOut(kDropLine)) << out();

	/* After a client has gone, before the next one. */
	{
		tc::Client gone = connect();
		expectInStep(gone, 0);
	}
	ASSERT_TRUE(waitOut("Intenet break!!!", 2)) << out();
	driver().injectEvent(5);
	EXPECT_TRUE(waitOut(kDropLine, 2)) << out();

	/* The next client gets the later event and nothing of the dropped ones. */
	tc::Client c = connect();
	expectInStep(c, 0);
	driver().injectEvent(6);
	EXPECT_TRUE(waitOut(eventLine(6))) << out();
	ASSERT_TRUE(c.waitNotification(target().slack())) << c.error();
	expectInStep(c, 1);
	EXPECT_EQ(count(kDropLine), 2u) << out();
}

TEST_F(DayNight, NotificationToAClientThatHasGoneDoesNotEndTheDaemon)
{
	/* A frame that never completes holds the main thread for the capture's time-out. */
	sim::RawFrameSettings raw;
	raw.frameSize = 64 * 1024;
	raw.mode = sim::FrameMode::NeverComplete;
	driver().setRaw(raw);
	{
		tc::Client c = connect();
		ASSERT_TRUE(c.sendHeader({ tc::File, tc::Raw, raw.frameSize, 0, 0 })) << c.error();
		ASSERT_TRUE(waitOut("get raw into!!!")) << out();
	}

	/*
	 * The first notification meets the peer's reset, the second a failed send.
	 * (qemu's user network, in front of the emulated board, drops what comes
	 * after the peer has gone without a reset: there both sends succeed.)
	 */
	driver().injectEvent(1);
	driver().injectEvent(2);
	EXPECT_TRUE(waitOut(eventLine(2))) << out();
	if (!target().vm) {
		EXPECT_TRUE(waitOut("bytes failed:")) << out();
	}
	EXPECT_TRUE(waitOut("did not reach")) << out();

	tc::Client next = connect();
	expectInStep(next, 0);
	driver().injectEvent(7);
	ASSERT_TRUE(next.waitNotification(target().slack())) << next.error();
	expectInStep(next, 1);
}

TEST_F(DayNight, FailedAndEmptyReadsAreReportedAndSendNothing)
{
	REQUIRE_DRIVER();
	tc::Client c = connect();
	expectInStep(c, 0);

	driver().injectFailedRead();
	driver().injectEmptyRead();
	EXPECT_TRUE(waitOut("<app_read> error!\n", 2)) << out();
	EXPECT_TRUE(quietFor(c, 1500ms));
	EXPECT_EQ(count("dn Mode is"), 0u) << out();

	/* The thread has gone back to waiting: a real event still comes through. */
	driver().injectEvent(9);
	EXPECT_TRUE(waitOut(eventLine(9))) << out();
	ASSERT_TRUE(c.waitNotification(target().slack())) << c.error();
	expectInStep(c, 1);
}

TEST_F(DayNight, LinesOfBothThreadsReachTheConsoleWhole)
{
	/*
	 * The poll thread writes a line for each failed read at once, while the
	 * main thread writes "Intenet break!!!" for each connection that ends:
	 * no line may land inside another.
	 */
	REQUIRE_DRIVER();
	/*
	 * qemu's user network passes no connection on after hundreds opened and
	 * closed within seconds: on the emulated board fewer connections, each
	 * one ended before the next.
	 */
	const size_t kRounds = target().vm ? 60 : 300;
	/* The poll thread's start line may follow the fixture's first connection. */
	ASSERT_TRUE(waitOut(kStartLine)) << out();
	/* Judged from the end of the last whole line: a line may still be on its way. */
	const size_t before = out().rfind('\n') + 1;
	const size_t breaks = count("Intenet break!!!");
	std::thread reads([this, kRounds] {
		for (size_t i = 0; i < kRounds; i++)
			driver().injectFailedRead();
	});
	for (size_t i = 0; i < kRounds; i++) {
		{
			tc::Client c;
			ASSERT_TRUE(c.connect("127.0.0.1", port())) << c.error();
		}
		if (target().vm) {
			ASSERT_TRUE(waitOut("Intenet break!!!", breaks + i + 1)) << out();
		}
	}
	reads.join();
	/* The texts, whole or not: the lines are judged below. */
	ASSERT_TRUE(waitOut("<app_read> error!", kRounds)) << out();
	ASSERT_TRUE(waitOut("Intenet break!!!", breaks + kRounds)) << out();

	/* The last line's newline may still be on its way. */
	for (auto until = Clock::now() + target().slack();
	     out().back() != '\n' && Clock::now() < until;)
		std::this_thread::sleep_for(5ms);

	/*
	 * Every line is one of the two, whole. (The fixture's first connection
	 * may end after the start of the text judged here: one break more.)
	 */
	std::string text = out().substr(before);
	size_t lines = 0, failedReads = 0, breakLines = 0;
	for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
	     start = end + 1, lines++) {
		std::string line = text.substr(start, end - start);
		failedReads += line == "<app_read> error!";
		breakLines += line == "Intenet break!!!";
		EXPECT_TRUE(line == "<app_read> error!" || line == "Intenet break!!!")
			<< "line " << lines << ": \"" << line << "\"";
	}
	EXPECT_EQ(failedReads, kRounds);
	EXPECT_GE(breakLines, kRounds);
	EXPECT_LE(breakLines, kRounds + 1);

	/*
	 * After the burst a real event still comes through. Its notification,
	 * sent under the connection lock, also orders the thread's reads before
	 * the daemon's end, which closes the device without waiting for the
	 * thread (ThreadSanitizer sees no order otherwise).
	 */
	tc::Client c = connect();
	driver().injectEvent(4);
	ASSERT_TRUE(c.waitNotification(target().slack())) << c.error();
	expectInStep(c, 1);
}

TEST_F(NoDayNight, EventsAreNeitherLoggedNorNotified)
{
	tc::Client c = connect();
	expectInStep(c, 0);

	driver().injectEvent(1);
	EXPECT_TRUE(quietFor(c, 1500ms));
	expectInStep(c, 0);
	EXPECT_EQ(count("vpix_poll_intp"), 0u) << out();
	EXPECT_EQ(count("<app_read>"), 0u) << out();
}

} /* namespace */
} /* namespace e2e */
