/* SPDX-License-Identifier: MIT */
/*
 * The client connection and the lock of its writers.
 *
 * The daemon serves one connection at a time; connfd names it (-1 while there
 * is none). Two threads may write to it: the main thread with its replies and,
 * in tuning_server_dn, the day/night thread with its notification. Each takes
 * the connection lock for one whole message, so a notification never falls
 * inside a reply; the main thread also holds it while it hands a new
 * connection to connfd and while it closes one and resets connfd, so the
 * other thread never sends on a descriptor that is closed or handed out again.
 */
#ifndef SERVER_CONNECTION_H
#define SERVER_CONNECTION_H

#include <stddef.h>

extern int connfd;

void connection_lock();
void connection_unlock();

/* Holds the connection lock for one message. */
class ConnectionLock
{
public:
	ConnectionLock() { connection_lock(); }
	~ConnectionLock() { connection_unlock(); }
	ConnectionLock(const ConnectionLock &) = delete;
	ConnectionLock &operator=(const ConnectionLock &) = delete;
};

/* Publishes the result of an accept as the current connection. */
void connection_set(int fd);

/* Closes the current connection, if any, and sets connfd to -1. */
void connection_close();

/*
 * How a message goes out: through ComSockSend, with its retry budget and its
 * line for a failure (the version and get replies, the notification), or as
 * one plain send of the whole buffer, continued where the system took only
 * part of it, with no line (the status byte and the file reply).
 */
enum class SendWay {
	ComSock,
	Plain,
};

/*
 * Sends one whole message on fd under the connection lock, so that no other
 * message falls inside it. The send's result is dropped here and nowhere
 * else: a failed send leaves a connection that is gone or cut short, and the
 * next header receive on it ends it; nothing the sender could do would help.
 */
void connection_send(int fd, const void *buf, size_t len, SendWay way);

struct VpixPollListener;

/*
 * The poll thread's listener (isp/vpix_poll.h), to register before the
 * thread starts: its event line shows socketFlat, and its notification goes
 * to the current connection through connection_send()'s lock, or is dropped
 * with a line when there is none.
 */
const VpixPollListener *connection_poll_listener();

#endif /* SERVER_CONNECTION_H */
