/*
 * Request headers and the version handshake.
 *
 * A header is 20 bytes of five big-endian words. The first receive call may
 * return fewer; the rest is then received until the 20 bytes are whole, so a
 * field is never taken from bytes that did not arrive. The version reply is
 * checkDataLen bytes: the little-endian version number, cut to the length
 * when it is shorter than 4, then zeros.
 */
#include "server/protocol.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "common/heap_buffer.h"
#include "server/com_sock.h"
#include "server/connection.h"
#include "server/log.h"
#include "server/socket_server.h"
#include "server/variant.h"

size_t socket_header_decode(const uint8_t *bytes, size_t n, uint32_t words[SOCKET_HEADER_WORDS])
{
	size_t count = n / 4;
	if (count > SOCKET_HEADER_WORDS)
		count = SOCKET_HEADER_WORDS;
	for (size_t i = 0; i < count; i++) {
		const uint8_t *b = bytes + 4 * i;
		words[i] = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
			   uint32_t(b[3]);
	}
	return count;
}

bool reply_buffer(const char *handler, uint32_t len, uint32_t bound, HeapBuffer &buf)
{
	if (len > bound) {
		printf("%s: checkDataLen %u is above the bound of %u bytes, closing the "
		       "connection\n",
		       handler, len, bound);
		return false;
	}
	if (!buf.allocate(len)) {
		printf("%s: no memory for %u bytes, closing the connection\n", handler, len);
		return false;
	}
	return true;
}

namespace
{

/* One receive call, retried when a signal interrupts it. */
ssize_t recvOnce(int fd, uint8_t *buf, size_t len)
{
	ssize_t n;
	do
		n = recv(fd, buf, len, 0);
	while (n < 0 && errno == EINTR);
	return n;
}

} /* namespace */

int socket_server::func_socket_data_check(int fd)
{
	uint8_t bytes[SOCKET_HEADER_SIZE];
	memset(bytes, 0, sizeof(bytes));

	size_t have = 0;
	while (have < sizeof(bytes)) {
		ssize_t n = recvOnce(fd, bytes + have, sizeof(bytes) - have);
		if (n < 0) {
			perror("recv null \n");
			return -1;
		}
		if (n == 0) {
			ts_line("Intenet break!!!");
			return -1;
		}
		have += static_cast<size_t>(n);
	}

	uint32_t words[SOCKET_HEADER_WORDS];
	socket_header_decode(bytes, sizeof(bytes), words);
	socketData->optMode = words[0];
	socketData->dataMode = words[1];
	socketData->checkDataLen = words[2];
	socketData->optParam = words[3];
	socketData->sensorId = words[4];
	return 0;
}

int socket_server::func_socket_check_version(int fd)
{
	uint32_t len = socketData->checkDataLen;
	HeapBuffer reply;
	if (!reply_buffer("func_socket_check_version", len, VERSION_REPLY_MAX, reply))
		return -1;

	const uint32_t number = variant::versionNum;
	const uint8_t le[4] = { uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
				uint8_t(number >> 24) };
	memcpy(reply.data(), le, len < sizeof(le) ? len : sizeof(le));

	ConnectionLock lock;
	ComSockSend(fd, reply.data(), static_cast<int>(len));
	return 0;
}
