/* SPDX-License-Identifier: MIT */
/*
 * The transfer primitives (see com_sock.h).
 *
 * Every byte the daemon moves on a connection goes through comsock_move(),
 * one loop over send() or recv() that continues each call with the first
 * byte not yet moved, retries EINTR at once, spends a retry budget on EAGAIN
 * and, for a message that has begun to arrive, keeps a deadline. ComSockSend
 * and ComSockRecv add their argument check, their budget of one retry per
 * started 64 bytes and their lines; the header receive, the status byte and
 * the file reply use the same loop with no budget and no lines of its own.
 */
#include "server/com_sock.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/clock.h"

namespace
{

bool validArgs(const char *who, int sockfd, const void *buf, int len)
{
	if (sockfd >= 0 && buf && len != 0)
		return true;
	printf("%s:invalid param,sockfd=%d,buf=%p,len=%d\n", who, sockfd, buf, len);
	return false;
}

/*
 * One retry for each started 64 bytes; none for a negative length. Written
 * so that no length up to INT_MAX overflows.
 */
int retryBudget(int len)
{
	if (len <= 0)
		return 0;
	return len / 64 + (len % 64 != 0);
}

} /* namespace */

ssize_t comsock_call(int fd, ComSockWay way, void *buf, size_t len)
{
	ssize_t n;
	do
		n = way == COMSOCK_SEND ? send(fd, buf, len, 0) : recv(fd, buf, len, 0);
	while (n < 0 && errno == EINTR);
	return n;
}

ComSockMoved comsock_move(int fd, ComSockWay way, void *buf, size_t len, long budget,
			  int64_t deadlineMs)
{
	uint8_t *p = static_cast<uint8_t *>(buf);
	ComSockMoved m = { 0, COMSOCK_WHOLE, 0 };
	while (m.bytes < len) {
		if (budget == 0) {
			m.end = COMSOCK_BUDGET_SPENT;
			return m;
		}
		if (way == COMSOCK_RECV && deadlineMs >= 0 &&
		    !comsock_wait_readable(fd, deadlineMs)) {
			m.end = COMSOCK_LATE;
			return m;
		}
		ssize_t n = comsock_call(fd, way, p + m.bytes, len - m.bytes);
		if (n > 0 || (n == 0 && way == COMSOCK_SEND)) {
			m.bytes += size_t(n);
			continue;
		}
		if (n == 0) {
			m.end = COMSOCK_CLOSED;
			m.error = errno;
			return m;
		}
		if (errno == EAGAIN) {
			if (budget > 0)
				budget--;
			continue;
		}
		m.end = COMSOCK_FAILED;
		m.error = errno;
		return m;
	}
	return m;
}

bool comsock_wait_readable(int fd, int64_t deadlineMs)
{
	for (;;) {
		int64_t left = deadlineMs - ts_now_ms();
		if (left <= 0)
			return false;
		pollfd p = { fd, POLLIN, 0 };
		int r = poll(&p, 1, left > INT32_MAX ? INT32_MAX : int(left));
		if (r > 0)
			return true;
		if (r < 0 && errno != EINTR)
			return true; /* let the receive report it */
	}
}

int ComSockSend(int sockfd, const void *buf, int len)
{
	if (!validArgs("ComSockSend", sockfd, buf, len))
		return -1;
	if (len < 0)
		return 0;
	ComSockMoved m = comsock_move(sockfd, COMSOCK_SEND, const_cast<void *>(buf), size_t(len),
				      retryBudget(len), -1);
	if (m.end == COMSOCK_FAILED) {
		printf("send sockfd(%d) sendTotalSize=%ld bytes failed:%s,pid=%d\n", sockfd,
		       long(m.bytes), strerror(m.error), getpid());
		return -1;
	}
	return int(m.bytes);
}

int ComSockRecv(int sockfd, unsigned char *buf, int len)
{
	return ComSockRecvBy(sockfd, buf, len, -1);
}

int ComSockRecvBy(int sockfd, unsigned char *buf, int len, int64_t deadlineMs)
{
	if (!validArgs("ComSockRecv", sockfd, buf, len))
		return -1;
	if (len < 0)
		return 0;
	ComSockMoved m =
		comsock_move(sockfd, COMSOCK_RECV, buf, size_t(len), retryBudget(len), deadlineMs);
	switch (m.end) {
	case COMSOCK_LATE:
		printf("sockfd(%d) recvTotalSize=%ld bytes of %d, the rest did not come in "
		       "time,pid=%d\n",
		       sockfd, long(m.bytes), len, getpid());
		return COMSOCK_TIMED_OUT;
	case COMSOCK_CLOSED:
		printf("sockfd(%d) recvTotalSize=%ld bytes has closed:%s,pid=%d\n", sockfd,
		       long(m.bytes), strerror(m.error), getpid());
		return 0;
	case COMSOCK_FAILED:
		printf("recv sockfd(%d) failed:errno:%x,%s,pid=%d\n", sockfd, m.error,
		       strerror(m.error), getpid());
		return -1;
	default:
		return int(m.bytes);
	}
}
