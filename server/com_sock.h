/* SPDX-License-Identifier: MIT */
/*
 * ComSockSend / ComSockRecv: move a whole buffer over a connection, and the
 * one loop beneath them and every other transfer of the daemon.
 *
 * Both loop until the length is done, continuing each call with the first
 * byte not yet moved. EINTR retries at once; EAGAIN retries too, but only
 * (length + 63) / 64 times in all, one retry per started 64 bytes, after which
 * the count moved so far is returned. On the blocking sockets of the daemon
 * that budget never runs out. Failures are reported on standard output.
 * ComSockRecvBy adds a deadline for the rest of a message.
 * Stateless and lock-free: any thread may call them.
 */
#ifndef SERVER_COM_SOCK_H
#define SERVER_COM_SOCK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* Bytes sent; -1 for an invalid argument or a failed send. */
int ComSockSend(int sockfd, const void *buf, int len);

/* Bytes received; 0 when the peer closed (even after part of the data); -1 on error. */
int ComSockRecv(int sockfd, unsigned char *buf, int len);

/* What ComSockRecvBy returns when its deadline passed first. */
enum {
	COMSOCK_TIMED_OUT = -2
};

/*
 * ComSockRecv with a deadline for a message that has begun to arrive: before
 * each receive it waits at most until deadlineMs (ts_now_ms() time) for
 * data; when the deadline passes first it writes a line and returns
 * COMSOCK_TIMED_OUT, and the caller gives the connection up. A peer that
 * stops part-way through a message thus cannot hold the one connection slot.
 */
int ComSockRecvBy(int sockfd, unsigned char *buf, int len, int64_t deadlineMs);

/* True once fd has data (or an error or end to report) before deadlineMs; false when it passes. */
bool comsock_wait_readable(int fd, int64_t deadlineMs);

enum ComSockWay {
	COMSOCK_SEND,
	COMSOCK_RECV,
};

/* How comsock_move() ended. */
enum ComSockEnd {
	COMSOCK_WHOLE,	      /* every byte moved */
	COMSOCK_CLOSED,	      /* a receive returned 0: the peer closed */
	COMSOCK_FAILED,	      /* a call failed; error holds its errno */
	COMSOCK_BUDGET_SPENT, /* EAGAIN used up the retry budget */
	COMSOCK_LATE,	      /* the deadline passed before the rest arrived */
};

struct ComSockMoved {
	size_t bytes; /* moved before the end */
	ComSockEnd end;
	int error; /* errno of COMSOCK_FAILED (and of COMSOCK_CLOSED, as it stood) */
};

/* One send() or recv() with no flags, retried while a signal interrupts it. */
ssize_t comsock_call(int fd, ComSockWay way, void *buf, size_t len);

/*
 * The loop: moves len bytes, each call continuing at the first byte not yet
 * moved. budget counts the EAGAIN retries allowed (negative: no limit);
 * deadlineMs bounds the wait for each receive (negative: none). Writes no
 * line: its callers say what an end means to them.
 */
ComSockMoved comsock_move(int fd, ComSockWay way, void *buf, size_t len, long budget,
			  int64_t deadlineMs);

#endif /* SERVER_COM_SOCK_H */
