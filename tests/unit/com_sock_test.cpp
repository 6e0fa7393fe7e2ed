/* SPDX-License-Identifier: MIT */
/*
 * The transfer primitives on socket pairs: whole buffers across partial
 * sends and receives and signals, a peer that closes early, the EAGAIN budget
 * and the invalid arguments.
 *
 * This program defines send() and recv() itself, which the primitives then
 * call: each call is counted and goes to the socket through the system call,
 * but a test can cap the bytes one call moves, make calls fail with an error
 * number first, or have calls report the whole length without moving it.
 */
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <vector>

#include "server/com_sock.h"
#include "tests/support/stdout_capture.h"

namespace
{

/* What the next send() and recv() calls do; reset by each test that uses it. */
struct Fake {
	std::atomic<unsigned> calls{ 0 };
	size_t cap = SIZE_MAX;	/* at most this many bytes per call */
	std::deque<int> errors; /* error numbers of the next calls, before any data moves */
	int alwaysFail = 0;	/* with errors empty: every call fails with this */
	bool pretend = false;	/* report the whole length, touch nothing */

	void reset()
	{
		calls = 0;
		cap = SIZE_MAX;
		errors.clear();
		alwaysFail = 0;
		pretend = false;
	}

	template <typename Move>
	ssize_t call(size_t len, Move move)
	{
		calls++;
		int error = alwaysFail;
		if (!errors.empty()) {
			error = errors.front();
			errors.pop_front();
		}
		if (error) {
			errno = error;
			return -1;
		}
		if (pretend)
			return ssize_t(len);
		return move(len < cap ? len : cap);
	}
};
Fake fake;

} /* namespace */

extern "C" ssize_t send(int fd, const void *buf, size_t len, int flags)
{
	return fake.call(len, [&](size_t n) {
		return ssize_t(syscall(SYS_sendto, fd, buf, n, flags, nullptr, 0));
	});
}

extern "C" ssize_t recv(int fd, void *buf, size_t len, int flags)
{
	return fake.call(len, [&](size_t n) {
		return ssize_t(syscall(SYS_recvfrom, fd, buf, n, flags, nullptr, nullptr));
	});
}

namespace
{

struct SocketPair {
	int fd[2] = { -1, -1 };
	SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
	~SocketPair()
	{
		for (int f : fd)
			if (f >= 0)
				close(f);
	}
	void closeEnd(int i)
	{
		close(fd[i]);
		fd[i] = -1;
	}
};

std::vector<uint8_t> pattern(size_t n)
{
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = uint8_t(i * 7 + i / 251);
	return v;
}

std::vector<uint8_t> readAll(int fd, size_t n)
{
	std::vector<uint8_t> got;
	uint8_t buf[1000];
	while (got.size() < n) {
		ssize_t r = read(fd, buf, sizeof(buf));
		if (r <= 0)
			break;
		got.insert(got.end(), buf, buf + r);
	}
	return got;
}

/*
 * Every call moves at most cap bytes: each primitive must continue with the
 * first byte not yet moved, so the peer gets every byte once, in order, and
 * no fewer calls are made than the pieces needed.
 */
TEST(ComSockTransfer, ShortSendsAndReceivesDeliverEveryByteOnceInOrder)
{
	signal(SIGPIPE, SIG_IGN);
	const struct {
		size_t size;
		size_t cap;
	} cases[] = { { 3 << 20, 4096 }, { 100000, 999 }, { 5, 1 } };
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.cap) +
			     " per call");
		const auto data = pattern(c.size);
		const unsigned pieces = unsigned((c.size + c.cap - 1) / c.cap);
		{
			SocketPair sp;
			fake.reset();
			fake.cap = c.cap;
			std::vector<uint8_t> got;
			std::thread reader([&] { got = readAll(sp.fd[1], data.size()); });
			EXPECT_EQ(ComSockSend(sp.fd[0], data.data(), int(data.size())),
				  int(data.size()));
			shutdown(sp.fd[0], SHUT_WR); /* the reader ends even after a short send */
			reader.join();
			EXPECT_EQ(fake.calls.load(), pieces);
			EXPECT_TRUE(got == data);
		}
		{
			SocketPair sp;
			fake.reset();
			fake.cap = c.cap;
			std::thread writer([&] {
				size_t off = 0;
				while (off < data.size()) {
					ssize_t n = write(sp.fd[1], data.data() + off,
							  data.size() - off);
					if (n <= 0)
						break;
					off += size_t(n);
				}
			});
			std::vector<uint8_t> got(data.size(), 0xee);
			EXPECT_EQ(ComSockRecv(sp.fd[0], got.data(), int(got.size())),
				  int(got.size()));
			sp.closeEnd(0); /* the writer ends even after a short receive */
			writer.join();
			/* A receive may also come back with less than was written so far. */
			EXPECT_GE(fake.calls.load(), pieces);
			EXPECT_TRUE(got == data);
		}
	}
	fake.reset();
}

void onSignal(int)
{
}

TEST(ComSockTransfer, SignalsDuringTransfersAreRetried)
{
	struct sigaction sa {
	};
	sa.sa_handler = onSignal; /* no SA_RESTART: blocked calls fail with EINTR */
	sigaction(SIGUSR1, &sa, nullptr);

	SocketPair sp;
	const auto data = pattern(1 << 20);
	std::vector<uint8_t> got(data.size());
	std::atomic<bool> done{ false };
	int received = -1;
	std::thread reader([&] {
		received = ComSockRecv(sp.fd[1], got.data(), int(got.size()));
		done = true;
	});
	pthread_t readerThread = reader.native_handle();
	std::thread pest([&] {
		while (!done) {
			pthread_kill(readerThread, SIGUSR1);
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	});
	/* Send slowly, so the receiver blocks and is interrupted many times. */
	for (size_t off = 0; off < data.size(); off += 64 << 10) {
		EXPECT_EQ(ComSockSend(sp.fd[0], data.data() + off, 64 << 10), 64 << 10);
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	reader.join();
	pest.join();
	signal(SIGUSR1, SIG_DFL);
	EXPECT_EQ(received, int(data.size()));
	EXPECT_EQ(got, data);
}

TEST(ComSockRecv, PeerClosingAfter40Of100BytesReturnsZero)
{
	SocketPair sp;
	const auto data = pattern(40);
	ASSERT_EQ(write(sp.fd[1], data.data(), data.size()), 40);
	sp.closeEnd(1);
	std::vector<uint8_t> buf(100, 0xAA);
	StdoutCapture out;
	EXPECT_EQ(ComSockRecv(sp.fd[0], buf.data(), 100), 0);
	std::string line = out.text();
	EXPECT_NE(line.find("sockfd(" + std::to_string(sp.fd[0]) +
			    ") recvTotalSize=40 bytes has closed:"),
		  std::string::npos)
		<< line;
	EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
}

TEST(ComSockSend, FailedSendReportsAndReturnsMinusOne)
{
	signal(SIGPIPE, SIG_IGN);
	SocketPair sp;
	sp.closeEnd(1);
	uint8_t byte = 0;
	StdoutCapture out;
	EXPECT_EQ(ComSockSend(sp.fd[0], &byte, 1), -1);
	EXPECT_NE(out.text().find("send sockfd(" + std::to_string(sp.fd[0]) +
				  ") sendTotalSize=0 bytes failed:Broken pipe,pid="),
		  std::string::npos)
		<< out.text();
}

TEST(ComSockRecv, EagainBudgetIsOneRetryPerStarted64Bytes)
{
	SocketPair sp;
	fcntl(sp.fd[0], F_SETFL, O_NONBLOCK);
	ASSERT_EQ(write(sp.fd[1], "0123456789", 10), 10);
	uint8_t buf[200];
	/* 200 bytes: the 10 that came, then 4 retries, then the 10 are returned. */
	fake.reset();
	EXPECT_EQ(ComSockRecv(sp.fd[0], buf, 200), 10);
	EXPECT_EQ(fake.calls.load(), 5u);
	fake.reset();
	EXPECT_EQ(ComSockRecv(sp.fd[0], buf, 64), 0);
	EXPECT_EQ(fake.calls.load(), 1u);
}

/*
 * The budget counts EAGAIN failures, not calls, and progress does not renew
 * it; EINTR costs nothing. Each case runs through both primitives.
 */
TEST(ComSockTransfer, EagainBudgetCountsFailuresAndEintrIsFree)
{
	using E = std::deque<int>;
	const struct {
		const char *what;
		int len;
		E errors;	/* of the first calls; 0: that call moves data */
		int alwaysFail; /* after them */
		size_t cap;
		int result;
		unsigned calls;
	} cases[] = {
		{ "1 byte: 1 retry", 1, {}, EAGAIN, SIZE_MAX, 0, 1 },
		{ "64 bytes: 1 retry", 64, {}, EAGAIN, SIZE_MAX, 0, 1 },
		{ "65 bytes: 2 retries", 65, {}, EAGAIN, SIZE_MAX, 0, 2 },
		{ "200 bytes: 4 retries", 200, {}, EAGAIN, SIZE_MAX, 0, 4 },
		/* E 50 E 50 E 50 E: the fourth EAGAIN ends it with 150 moved. */
		{ "progress between failures",
		  200,
		  { EAGAIN, 0, EAGAIN, 0, EAGAIN, 0, EAGAIN },
		  0,
		  50,
		  150,
		  7 },
		{ "EINTR does not count", 64, E(10, EINTR), 0, SIZE_MAX, 64, 11 },
		{ "EAGAIN after EINTR", 64, { EINTR, EINTR, EAGAIN }, 0, SIZE_MAX, 0, 3 },
	};
	for (const auto &c : cases) {
		for (bool sending : { true, false }) {
			SCOPED_TRACE(std::string(c.what) + (sending ? ", send" : ", recv"));
			SocketPair sp;
			std::vector<uint8_t> data = pattern(size_t(c.len)), got(size_t(c.len));
			if (!sending) {
				ASSERT_EQ(write(sp.fd[1], data.data(), data.size()), c.len);
			}
			fake.reset();
			fake.errors = c.errors;
			fake.alwaysFail = c.alwaysFail;
			fake.cap = c.cap;
			int r = sending ? ComSockSend(sp.fd[0], data.data(), c.len)
					: ComSockRecv(sp.fd[0], got.data(), c.len);
			unsigned calls = fake.calls.load();
			fake.reset();
			EXPECT_EQ(r, c.result);
			EXPECT_EQ(calls, c.calls);
			if (sending) {
				sp.closeEnd(0);
				got = readAll(sp.fd[1], size_t(c.len));
			} else {
				got.resize(size_t(r > 0 ? r : 0));
			}
			EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
			EXPECT_EQ(got.size(), size_t(c.result));
		}
	}
}

/*
 * Lengths near INT_MAX get their budget too: (len + 63) would overflow an
 * int (undefined behaviour, which the UBSan build reports).
 */
TEST(ComSockTransfer, LengthsUpToIntMaxAreMovedWhole)
{
	uint8_t byte = 0;
	for (int len : { INT_MAX - 64, INT_MAX - 63, INT_MAX - 62, INT_MAX }) {
		SCOPED_TRACE(len);
		fake.reset();
		fake.pretend = true;
		EXPECT_EQ(ComSockSend(100000, &byte, len), len);
		EXPECT_EQ(ComSockRecv(100000, &byte, len), len);
		EXPECT_EQ(fake.calls.load(), 2u);
	}
	fake.reset();
}

TEST(ComSock, InvalidArgumentsAreRefusedWithoutASystemCall)
{
	uint8_t buf[4] = {};
	struct Case {
		int fd;
		uint8_t *buf;
		int len;
		int expected;
		bool line;
	} cases[] = {
		{ -1, buf, 4, -1, true },
		{ 100000, nullptr, 4, -1, true },
		{ 100000, buf, 0, -1, true },
		/* A negative length moves nothing; fd 100000 is not open, so no call was made. */
		{ 100000, buf, -5, 0, false },
	};
	for (const Case &c : cases) {
		StdoutCapture out;
		fake.reset();
		EXPECT_EQ(ComSockSend(c.fd, c.buf, c.len), c.expected);
		EXPECT_EQ(ComSockRecv(c.fd, c.buf, c.len), c.expected);
		EXPECT_EQ(fake.calls.load(), 0u);
		std::string text = out.text();
		char send[128], recv[128];
		snprintf(send, sizeof(send), "ComSockSend:invalid param,sockfd=%d,buf=%p,len=%d\n",
			 c.fd, static_cast<void *>(c.buf), c.len);
		snprintf(recv, sizeof(recv), "ComSockRecv:invalid param,sockfd=%d,buf=%p,len=%d\n",
			 c.fd, static_cast<void *>(c.buf), c.len);
		EXPECT_EQ(text, c.line ? std::string(send) + recv : std::string()) << c.len;
	}
}

} /* namespace */
