/* SPDX-License-Identifier: MIT */
/*
 * socket_server: the network side of the daemon.
 *
 * One instance exists for the life of the process (socket_def). It owns the
 * listening socket and the header record, runs the accept loop on the main
 * thread (one client at a time, the others wait in the listen backlog) and
 * dispatches every request header to its handler by optMode. The handlers
 * always return 0 unless the connection must be given up (a length above its
 * bound), which the loop reports and answers by closing the connection.
 */
#ifndef SERVER_SOCKET_SERVER_H
#define SERVER_SOCKET_SERVER_H

#include <stdint.h>

#include "server/protocol.h"

class socket_server
{
public:
	socket_server();
	~socket_server();

	socket_server(const socket_server &) = delete;
	socket_server &operator=(const socket_server &) = delete;

	/* Creates, binds and listens; -1 (after its error line) when any step fails. */
	int func_socket_server_init(const char *ip, int port);
	int func_get_local_ip_ipv4(char *ip);

	/* Receives and decodes the next header into header: 0, or -1 after its line. */
	static int func_socket_data_check(int fd, SocketDataType &header);

	/*
	 * The handlers, one per optMode (see dispatchTable in socket_server.cpp):
	 * each answers the request req on fd and returns 0, or -1 when the
	 * connection must be given up.
	 */
	static int func_socket_check_version(int fd, const SocketDataType &req);
	static int func_socket_send_data(int fd, const SocketDataType &req);
	static int func_socket_recv_data(int fd, const SocketDataType &req);
	static int func_socket_send_file(int fd, const SocketDataType &req);

	/* Serves requests on one connection until it ends; the caller closes it. */
	void func_socket_serve(int fd);
	[[noreturn]] void func_socker_server_process();
	[[noreturn]] void func_socket_release_port();

	SocketDataType *socketData;
	int32_t ipNum;
	int32_t listenfd;
};

extern socket_server *socket_def;
extern uint8_t socketFlat;

void func_signal_handler(int sig);

#endif /* SERVER_SOCKET_SERVER_H */
