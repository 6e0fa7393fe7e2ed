/* SPDX-License-Identifier: MIT */
/*
 * The listening socket, the accept loop and the interrupt path.
 *
 * The loop accepts one client, reads request headers from it and dispatches
 * each to its handler through a table indexed by optMode; a header that cannot
 * be received, an unknown optMode or a handler's -1 ends the connection and the
 * next client is accepted. An accept that fails for want of a descriptor is
 * retried after a pause (see DescriptorShortage below). SIGINT runs
 * func_socket_release_port() in the handler itself: it only closes
 * descriptors, unmaps the request block and calls _exit(), all of which are
 * safe in a signal handler.
 */
#include "server/socket_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "common/log.h"
#include "isp/vpix_context.h"
#include "server/connection.h"

socket_server *socket_def = nullptr;
uint8_t socketFlat = 0;

namespace
{

/*
 * Keepalive on each accepted connection, so that a peer that vanished
 * without closing (a dropped link, a powered-off PC) is noticed within about
 * a minute: probes start after 20 s of silence, every 5 s, 8 unanswered ones
 * end it. A live but idle client answers them and is never cut off.
 *
 * Keepalive does not run while sent data waits for its acknowledgement, so a
 * peer that vanishes in the middle of a reply would hold the connection for
 * the kernel's full retransmission time (about 15 minutes). The user time-out
 * gives such data up after a minute; it also bounds the keepalive probing
 * above, which ends at the same minute.
 */
constexpr int KEEPALIVE_IDLE_S = 20;
constexpr int KEEPALIVE_INTERVAL_S = 5;
constexpr int KEEPALIVE_COUNT = 8;
constexpr unsigned USER_TIMEOUT_MS = 60000;

#ifndef TCP_USER_TIMEOUT
#define TCP_USER_TIMEOUT 18 /* Linux 2.6.37; missing from older C library headers */
#endif

void configureConnection(int fd)
{
	int on = 1;
	int idle = KEEPALIVE_IDLE_S;
	int interval = KEEPALIVE_INTERVAL_S;
	int count = KEEPALIVE_COUNT;
	unsigned userTimeout = USER_TIMEOUT_MS;
	setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
	setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
	setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
	setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
	setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof(userTimeout));
}

void socketError(const char *prefix)
{
	int err = errno;
	ts_line("%s%serrno: %d", prefix, strerror(err), err);
}

/* The accept error line; lineEnd "" for the line as it always was, open. */
void acceptError(int err, const char *lineEnd)
{
	printf("accept socket error: %s(errno: %d)%s", strerror(err), err, lineEnd);
}

/*
 * An accept that fails because the process has no descriptor left (EMFILE)
 * or the system none (ENFILE) fails the same way when it is tried again at
 * once: the loop would spin on a core and write its error line thousands of
 * times a second. Instead the line is written once for the whole shortage,
 * ended and flushed so that the log stays readable, and the loop sleeps
 * before each new try, 100 ms at first and twice as long after each failure,
 * up to 400 ms, so that a client is served at most 400 ms after a descriptor
 * frees. The first accept that succeeds ends the shortage. SIGINT still ends
 * the process in the sleep: its handler runs there and does not return.
 */
class DescriptorShortage
{
public:
	static bool is(int err) { return err == EMFILE || err == ENFILE; }

	/* After an accept failed with err, one for which is() holds. */
	void wait(int err)
	{
		if (pauseMs_ == 0) {
			acceptError(err, "\n");
			fflush(stdout);
			pauseMs_ = FIRST_PAUSE_MS;
		} else if (pauseMs_ < LAST_PAUSE_MS) {
			pauseMs_ *= 2;
		}
		const timespec pause = { 0, long(pauseMs_) * 1000000L };
		nanosleep(&pause, nullptr);
	}

	/* After an accept that succeeded. */
	void end() { pauseMs_ = 0; }

private:
	static constexpr unsigned FIRST_PAUSE_MS = 100;
	static constexpr unsigned LAST_PAUSE_MS = 400;
	unsigned pauseMs_ = 0; /* 0: no shortage */
};

struct Dispatch {
	int (*handle)(int fd, const SocketDataType &req);
	const char *failure;
};

/* Indexed by optMode: version, get, set, file. */
const Dispatch dispatchTable[] = {
	{ socket_server::func_socket_check_version, "Socket send data fail !!!" },
	{ socket_server::func_socket_send_data, "Socket send data fail !!!" },
	{ socket_server::func_socket_recv_data, "Socket recv data fail !!!" },
	{ socket_server::func_socket_send_file, "Socket send data fail !!!" },
};

} /* namespace */

socket_server::socket_server() : ipNum(0), listenfd(-1)
{
	socketFlat = 0;
	socketData = static_cast<SocketDataType *>(calloc(1, sizeof(SocketDataType)));
}

socket_server::~socket_server()
{
	ts_line("~socket_server");
	free(socketData);
}

int socket_server::func_socket_server_init(const char *ip, int port)
{
	/*
	 * Every descriptor of the daemon is close-on-exec: a capture's shell
	 * must not hold the port or the client after the daemon has ended.
	 */
	listenfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listenfd == -1) {
		socketError("Create socket error: ");
		return -1;
	}

	int on = 1;
	setsockopt(listenfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));

	sockaddr_in addr;
	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_port = htons(static_cast<uint16_t>(port));
	addr.sin_addr.s_addr = inet_addr(ip);

	/*
	 * A text that does not convert gives all bits set, which Linux would
	 * bind as the broadcast address: nothing could connect. It names no
	 * local address, so it fails like one.
	 */
	if (addr.sin_addr.s_addr == INADDR_NONE) {
		errno = EADDRNOTAVAIL;
		socketError("Bind socket error: ");
		return -1;
	}
	if (bind(listenfd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == -1) {
		socketError("Bind socket error: ");
		return -1;
	}
	if (listen(listenfd, 10) == -1) {
		socketError("Listen socket error: ");
		return -1;
	}
	return 0;
}

int socket_server::func_get_local_ip_ipv4(char *ip)
{
	ipNum = 0;
	ifaddrs *list = nullptr;
	if (getifaddrs(&list) == -1)
		return 0;

	for (ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
		if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
			continue;
		char text[16] = {};
		sockaddr_in sin;
		memcpy(&sin, ifa->ifa_addr, sizeof(sin));
		if (!inet_ntop(AF_INET, &sin.sin_addr, text, sizeof(text)))
			continue;
		if (strcmp(text, "127.0.0.1") == 0)
			continue;
		memcpy(ip + (ipNum == 0 ? 0 : 16), text, sizeof(text));
		ipNum++;
	}
	freeifaddrs(list);
	return ipNum;
}

void socket_server::func_socket_serve(int fd)
{
	for (;;) {
		if (func_socket_data_check(fd, *socketData) < 0)
			return;
		const SocketDataType &req = *socketData;
		if (req.optMode >= sizeof(dispatchTable) / sizeof(dispatchTable[0])) {
			ts_line("optMode error !!!");
			return;
		}
		const Dispatch &d = dispatchTable[req.optMode];
		if (d.handle(fd, req) < 0) {
			ts_line("%s", d.failure);
			return;
		}
	}
}

void socket_server::func_socker_server_process()
{
	DescriptorShortage shortage;
	for (;;) {
		int fd = accept4(listenfd, nullptr, nullptr, SOCK_CLOEXEC);
		connection_set(fd);
		if (fd < 0) {
			int err = errno;
			if (DescriptorShortage::is(err))
				shortage.wait(err);
			else
				acceptError(err, "");
			continue;
		}
		shortage.end();
		configureConnection(fd);
		func_socket_serve(fd);
		connection_close();
	}
}

void socket_server::func_socket_release_port()
{
	close(listenfd);
	vpix_server_exit();
	_exit(0);
}

void func_signal_handler(int sig)
{
	(void)sig;
	socket_def->func_socket_release_port();
}
