/*
 * The transfer primitives on socket pairs: whole buffers across partial
 * sends and signals, a peer that closes early, the EAGAIN budget and the
 * invalid arguments.
 */
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <numeric>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "server/com_sock.h"
#include "tests/support/stdout_capture.h"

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

TEST(ComSockSend, PartialSendsDeliverEveryByteOnceInOrder)
{
	SocketPair sp;
	int small = 4096;
	setsockopt(sp.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
	const auto data = pattern(3 << 20);
	std::vector<uint8_t> got;
	std::thread reader([&] { got = readAll(sp.fd[1], data.size()); });
	EXPECT_EQ(ComSockSend(sp.fd[0], data.data(), int(data.size())), int(data.size()));
	reader.join();
	EXPECT_EQ(got, data);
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
	/* 200 bytes: 4 retries, then the 10 bytes that came are returned. */
	EXPECT_EQ(ComSockRecv(sp.fd[0], buf, 200), 10);
	EXPECT_EQ(ComSockRecv(sp.fd[0], buf, 64), 0);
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
		EXPECT_EQ(ComSockSend(c.fd, c.buf, c.len), c.expected);
		EXPECT_EQ(ComSockRecv(c.fd, c.buf, c.len), c.expected);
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
