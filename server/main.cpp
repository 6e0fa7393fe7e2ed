/* SPDX-License-Identifier: MIT */
/*
 * Program entry of the tuning server.
 *
 * Usage: tuning_server [ADDRESS [PORT]]. Without an address the server
 * listens on the board's first IPv4 address other than 127.0.0.1; the port
 * defaults to 9000 and is read like "%d" (no leading number gives -1, bound
 * as its low 16 bits). Start-up writes the banner, sets up the listening
 * socket (a failure there ends the program with status 1), opens the ISP
 * device context (a failure ends it with status 0), installs the SIGINT
 * handler and runs the accept loop, which never returns.
 */
#include <new>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/log.h"
#include "common/variant.h"
#include "isp/vpix_context.h"
#include "isp/vpix_poll.h"
#include "server/connection.h"
#include "server/socket_server.h"

namespace
{

constexpr int DEFAULT_PORT = 9000;
constexpr size_t ADDRESS_CHARS = 15;

/* The port argument, read like "%d"; -1 when it has no leading number. */
int parsePort(const char *text)
{
	char *end = nullptr;
	long value = strtol(text, &end, 10);
	if (end == text)
		return -1;
	return static_cast<int>(value);
}

socket_server *createServer()
{
	void *memory = malloc(sizeof(socket_server));
	if (!memory)
		return nullptr;
	socket_server *server = new (memory) socket_server();
	if (!server->socketData)
		return nullptr;
	return server;
}

} /* namespace */

int main(int argc, char **argv)
{
	/* A client that goes away mid-reply must not end the process. */
	signal(SIGPIPE, SIG_IGN);

	socket_def = createServer();
	if (!socket_def) {
		ts_line("no memory for the server");
		return 1;
	}

	char ip[64];
	memset(ip, 0, sizeof(ip));
	int port = DEFAULT_PORT;
	if (argc < 2) {
		socket_def->func_get_local_ip_ipv4(ip);
	} else {
		strncpy(ip, argv[1], ADDRESS_CHARS);
		if (argc > 2)
			port = parsePort(argv[2]);
	}

	ts_line("IP is %s Port is %d Version is %s", ip, port, variant::version);

	if (socket_def->func_socket_server_init(ip, port) < 0)
		return 1;

	/* Only tuning_server_dn's poll thread notifies. */
	if (variant::dayNight)
		vpix_poll_listen(connection_poll_listener());

	if (vpix_server_init() != 0) {
		ts_line("vpix_server_init fail !!!");
		vpix_server_exit();
		return 0;
	}

	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_handler = func_signal_handler;
	sigemptyset(&action.sa_mask);
	/*
	 * No SA_RESTART: the handler never returns, but a runtime that defers
	 * it (ThreadSanitizer does) runs it only once the blocked accept or
	 * receive comes back with EINTR instead of being restarted.
	 */
	action.sa_flags = 0;
	sigaction(SIGINT, &action, nullptr);

	socket_def->func_socker_server_process();
}
