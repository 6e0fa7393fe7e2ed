/* SPDX-License-Identifier: MIT */
/*
 * Request headers and the version handshake.
 *
 * A header is 20 bytes of five big-endian words. The first receive call may
 * return fewer; the rest is then received until the 20 bytes are whole, so a
 * field is never taken from bytes that did not arrive. The first byte is
 * awaited without limit; the rest must follow within MESSAGE_DEADLINE_MS.
 * The version reply is checkDataLen bytes: the little-endian version number,
 * cut to the length when it is shorter than 4, then zeros.
 */
#include "server/protocol.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "common/clock.h"
#include "common/heap_buffer.h"
#include "common/log.h"
#include "common/variant.h"
#include "server/com_sock.h"
#include "server/connection.h"
#include "server/socket_server.h"

void socket_header_decode(const uint8_t bytes[SOCKET_HEADER_SIZE], SocketDataType &header)
{
	uint32_t words[SOCKET_HEADER_WORDS];
	for (size_t i = 0; i < SOCKET_HEADER_WORDS; i++) {
		const uint8_t *b = bytes + 4 * i;
		words[i] = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
			   uint32_t(b[3]);
	}
	header = { words[0], words[1], words[2], words[3], words[4] };
}

int reply_buffer(const char *handler, uint32_t len, uint32_t bound, HeapBuffer &buf)
{
	if (len > bound) {
		printf("%s: checkDataLen %u is above the bound of %u bytes, closing the "
		       "connection\n",
		       handler, len, bound);
		return -1;
	}
	if (!buf.allocate(len)) {
		printf("%s: no memory for %u bytes, closing the connection\n", handler, len);
		return -1;
	}
	return 0;
}

int socket_server::func_socket_data_check(int fd, SocketDataType &header)
{
	uint8_t bytes[SOCKET_HEADER_SIZE];
	memset(bytes, 0, sizeof(bytes));

	/* The first byte is awaited without limit, the rest within the deadline. */
	ssize_t n = comsock_call(fd, COMSOCK_RECV, bytes, sizeof(bytes));
	ComSockMoved rest = { 0, COMSOCK_WHOLE, 0 };
	if (n > 0 && size_t(n) < sizeof(bytes))
		rest = comsock_move(fd, COMSOCK_RECV, bytes + n, sizeof(bytes) - size_t(n), -1,
				    ts_now_ms() + MESSAGE_DEADLINE_MS);
	if (n < 0 || rest.end == COMSOCK_FAILED) {
		if (rest.end == COMSOCK_FAILED)
			errno = rest.error;
		perror("recv null \n");
		return -1;
	}
	if (n == 0 || rest.end == COMSOCK_CLOSED) {
		ts_line("Intenet break!!!");
		return -1;
	}
	if (rest.end == COMSOCK_LATE) {
		printf("func_socket_data_check: %u of the %u header bytes came, the rest "
		       "not within %u ms: closing the connection\n",
		       unsigned(size_t(n) + rest.bytes), unsigned(sizeof(bytes)),
		       MESSAGE_DEADLINE_MS);
		return -1;
	}

	socket_header_decode(bytes, header);
	return 0;
}

int socket_server::func_socket_check_version(int fd, const SocketDataType &req)
{
	const uint32_t len = req.checkDataLen;
	HeapBuffer reply;
	if (reply_buffer("func_socket_check_version", len, VERSION_REPLY_MAX, reply) != 0)
		return -1;

	const uint32_t number = variant::versionNum;
	const uint8_t le[4] = { uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
				uint8_t(number >> 24) };
	memcpy(reply.data(), le, len < sizeof(le) ? len : sizeof(le));

	connection_send(fd, reply.data(), len, SendWay::ComSock);
	return 0;
}
