/* SPDX-License-Identifier: MIT */
/*
 * Set of module parameters (optMode 2).
 *
 * A set receives checkDataLen bytes, copies them into the request block and
 * runs the write accessor of dataMode (param_exchange.h) only when the last
 * byte equals dataMode; it is always answered by one status byte, 2 only when
 * the driver took the payload (its write did not fail). The data bytes behind
 * the payload are zeroed, so a payload shorter than the module carries
 * nothing of an earlier request to the driver. A payload longer than the
 * block's data is taken off the connection in pieces, so the next header is
 * read at its boundary, and rejected. A payload that stops part-way gives
 * the connection up without a status byte.
 */
#include <stdio.h>
#include <string.h>

#include "common/clock.h"
#include "common/heap_buffer.h"
#include "common/variant.h"
#include "isp/vpix_context.h"
#include "server/com_sock.h"
#include "server/connection.h"
#include "server/param_exchange.h"
#include "server/socket_server.h"

namespace
{

/*
 * Takes an oversized payload off the connection in bounded pieces. Returns
 * what ComSockRecvBy returned for the last piece: 0, -1 or COMSOCK_TIMED_OUT
 * when the payload did not arrive whole.
 */
int drainPayload(int fd, uint32_t len, int64_t deadline)
{
	uint8_t piece[SET_DRAIN_CHUNK];
	int last = 1;
	while (len > 0) {
		int n = len < sizeof(piece) ? int(len) : int(sizeof(piece));
		last = ComSockRecvBy(fd, piece, n, deadline);
		if (last != n)
			break;
		len -= uint32_t(n);
	}
	return last;
}

void sendStatus(int fd, uint8_t status)
{
	connection_send(fd, &status, 1, SendWay::Plain);
}

/* A payload that stopped part-way: no status byte, the connection is given up. */
int payloadTimedOut(uint32_t len)
{
	printf("func_socket_recv_data: the payload of %u bytes did not come within %u ms, "
	       "closing the connection\n",
	       len, MESSAGE_DEADLINE_MS);
	return -1;
}

void reportShortPayload(int received, uint32_t len)
{
	printf("recv data is no match check data len, iDataNum %d, checkdatalen %d!!!\n", received,
	       int(len));
}

} /* namespace */

int socket_server::func_socket_recv_data(int fd, const SocketDataType &req)
{
	const uint32_t len = req.checkDataLen;

	/* The payload has begun: it must be whole in time. */
	const int64_t deadline = ts_now_ms() + MESSAGE_DEADLINE_MS;

	HeapBuffer payload;
	if (len > VPIX_DATA_SIZE || !payload.allocate(len)) {
		printf("func_socket_recv_data: checkDataLen %u does not fit the %u data bytes "
		       "of the request block, payload dropped\n",
		       len, VPIX_DATA_SIZE);
		int last = drainPayload(fd, len, deadline);
		if (last == COMSOCK_TIMED_OUT)
			return payloadTimedOut(len);
		if (last <= 0)
			reportShortPayload(last, len);
		sendStatus(fd, STATUS_REJECTED);
		return 0;
	}

	/* An empty payload has no trailer byte: ComSockRecv refuses the length 0. */
	int received = ComSockRecvBy(fd, payload.data(), int(len), deadline);
	if (received == COMSOCK_TIMED_OUT)
		return payloadTimedOut(len);
	if (received != int(len)) {
		reportShortPayload(received, len);
		sendStatus(fd, STATUS_REJECTED);
		return 0;
	}

	printf("%s:%d checkDataLen is %d, sensor id is %d\n", "func_socket_recv_data",
	       variant::lineRecvData, int(len), int(req.sensorId));

	vpix_par_ioctl_t *block = vpix_par_ioctl;
	block->optParam = req.optParam;
	block->sensorId = req.sensorId;

	uint8_t status = STATUS_REJECTED;
	const Exchange &ex = exchangeFor(req.dataMode);
	if (ex.set) {
		/*
		 * The driver takes as many bytes as the module holds, whatever the
		 * payload's length: behind a short payload it must find zeros, not
		 * what the last read of another module left in the block.
		 */
		memcpy(block->data, payload.data(), len);
		memset(block->data + len, 0, VPIX_DATA_SIZE - len);
		/* Accepted means passed to the driver and taken by it. */
		if (block->data[len - 1] == req.dataMode && ex.set(block) == 0)
			status = STATUS_ACCEPTED;
	} else {
		dataModeError("func_socket_recv_data", variant::lineRecvDataMode, req.dataMode);
	}

	sendStatus(fd, status);
	return 0;
}
