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

/* Sends the whole buffer with as few send calls as the system needs; false on failure. */
bool send_whole(int fd, const void *buf, size_t len);

#endif /* SERVER_CONNECTION_H */
