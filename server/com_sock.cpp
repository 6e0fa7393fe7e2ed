/*
 * The transfer primitives (see com_sock.h). The two loops share their shape
 * but not their messages, so each is written out; the argument check and the
 * retry budget are common.
 */
#include "server/com_sock.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{

bool validArgs(const char *who, int sockfd, const void *buf, int len)
{
	if (sockfd >= 0 && buf && len != 0)
		return true;
	printf("%s:invalid param,sockfd=%d,buf=%p,len=%d\n", who, sockfd, buf, len);
	return false;
}

/* One retry for each started 64 bytes; none for a negative length. */
int retryBudget(int len)
{
	return (len + 63) / 64;
}

} /* namespace */

int ComSockSend(int sockfd, const void *buf, int len)
{
	if (!validArgs("ComSockSend", sockfd, buf, len))
		return -1;

	const char *p = static_cast<const char *>(buf);
	int budget = retryBudget(len);
	long total = 0;
	while (total < len && budget > 0) {
		ssize_t n = send(sockfd, p + total, static_cast<size_t>(len - total), 0);
		if (n >= 0) {
			total += n;
			continue;
		}
		if (errno == EAGAIN) {
			budget--;
			continue;
		}
		if (errno == EINTR)
			continue;
		printf("send sockfd(%d) sendTotalSize=%ld bytes failed:%s,pid=%d\n", sockfd, total,
		       strerror(errno), getpid());
		return -1;
	}
	return static_cast<int>(total);
}

int ComSockRecv(int sockfd, unsigned char *buf, int len)
{
	if (!validArgs("ComSockRecv", sockfd, buf, len))
		return -1;

	int budget = retryBudget(len);
	long total = 0;
	while (total < len && budget > 0) {
		ssize_t n = recv(sockfd, buf + total, static_cast<size_t>(len - total), 0);
		if (n > 0) {
			total += n;
			continue;
		}
		if (n == 0) {
			printf("sockfd(%d) recvTotalSize=%ld bytes has closed:%s,pid=%d\n", sockfd,
			       total, strerror(errno), getpid());
			return 0;
		}
		if (errno == EAGAIN) {
			budget--;
			continue;
		}
		if (errno == EINTR)
			continue;
		printf("recv sockfd(%d) failed:errno:%x,%s,pid=%d\n", sockfd, errno,
		       strerror(errno), getpid());
		return -1;
	}
	return static_cast<int>(total);
}
