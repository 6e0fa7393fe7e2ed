/* The current connection and its writers' lock (see connection.h). */
#include "server/connection.h"

#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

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

bool send_whole(int fd, const void *buf, size_t len)
{
	const char *p = static_cast<const char *>(buf);
	while (len > 0) {
		ssize_t n = send(fd, p, len, 0);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		p += n;
		len -= static_cast<size_t>(n);
	}
	return true;
}
