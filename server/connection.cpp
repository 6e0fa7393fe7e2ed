/* SPDX-License-Identifier: MIT */
/*
 * The current connection and its writers' lock (see connection.h), and the
 * listener through which the poll thread of the ISP side reaches the
 * connection (see isp/vpix_poll.h).
 */
#include "server/connection.h"

#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include "isp/vpix_poll.h"
#include "server/com_sock.h"
#include "server/socket_server.h"

int connfd = -1;

namespace
{
pthread_mutex_t connectionMutex = PTHREAD_MUTEX_INITIALIZER;
} /* namespace */

void connection_lock()
{
	pthread_mutex_lock(&connectionMutex);
}

void connection_unlock()
{
	pthread_mutex_unlock(&connectionMutex);
}

void connection_set(int fd)
{
	ConnectionLock lock;
	connfd = fd;
}

void connection_close()
{
	ConnectionLock lock;
	if (connfd >= 0)
		close(connfd);
	connfd = -1;
}

namespace
{

void sendLocked(int fd, const void *buf, size_t len, SendWay way)
{
	/* The result is dropped: see connection_send(). */
	if (way == SendWay::ComSock)
		(void)ComSockSend(fd, buf, int(len));
	else
		(void)comsock_move(fd, COMSOCK_SEND, const_cast<void *>(buf), len, -1, -1);
}

} /* namespace */

void connection_send(int fd, const void *buf, size_t len, SendWay way)
{
	ConnectionLock lock;
	sendLocked(fd, buf, len, way);
}

namespace
{

unsigned connectionFlag()
{
	return socketFlat;
}

void notifyConnection(const uint8_t *notification, int len)
{
	ConnectionLock lock;
	if (connfd < 0) {
		printf("vpix_poll_intp: no client connected, notification dropped\n");
		return;
	}
	sendLocked(connfd, notification, size_t(len), SendWay::ComSock);
}

const VpixPollListener connectionListener = { connectionFlag, notifyConnection };

} /* namespace */

const VpixPollListener *connection_poll_listener()
{
	return &connectionListener;
}
