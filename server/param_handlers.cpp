/* SPDX-License-Identifier: MIT */
/*
 * Get and set of module parameters.
 *
 * The protocol names a module by dataMode, the driver by parId; one table,
 * indexed by dataMode, gives the read and the write accessor of each (null
 * where a direction has none). A get answers exactly checkDataLen bytes: the
 * driver's, then zeros. A set receives checkDataLen bytes, copies them into
 * the request block and runs the write accessor only when the last byte
 * equals dataMode; it is always answered by one status byte, 2 only when the
 * driver took the payload (its write did not fail). The data bytes behind
 * the payload are zeroed, so a payload shorter than the module carries
 * nothing of an earlier request to the driver. A failed driver read
 * leaves the reply all zero: nothing of an earlier read is sent. A payload longer
 * than the block's data is taken off the connection in pieces, so the next
 * header is read at its boundary, and rejected.
 */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "common/clock.h"
#include "common/heap_buffer.h"
#include "common/log.h"
#include "common/variant.h"
#include "isp/vpix_accessors.h"
#include "isp/vpix_context.h"
#include "server/com_sock.h"
#include "server/connection.h"
#include "server/socket_server.h"

namespace
{

struct Exchange {
	vpix_read_fn get;
	vpix_write_fn set;
};

/*
 * Indexed by dataMode (the names are in common/wire.h's WIRE_MODULES); 30 to
 * 32 are file kinds, 34 and above name nothing.
 */
const Exchange exchanges[] = {
	/* 0 */ { vpix_get_top_par, vpix_set_top_par },
	/* 1 */ { vpix_get_blc_par, vpix_set_blc_par },
	/* 2 */ { vpix_get_lsc_par, vpix_set_lsc_par },
	/* 3 */ { vpix_get_wdr_par, vpix_set_wdr_par },
	/* 4 */ { vpix_get_dpc_par, vpix_set_dpc_par },
	/* 5 */ { vpix_get_gib_par, vpix_set_gib_par },
	/* 6 */ { vpix_get_adr_par, vpix_set_adr_par },
	/* 7 */ { vpix_get_dmsc_par, vpix_set_dmsc_par },
	/* 8 */ { vpix_get_ccm_par, vpix_set_ccm_par },
	/* 9 */ { vpix_get_gamma_par, vpix_set_gamma_par },
	/* 10 */ { vpix_get_defog_par, vpix_set_defog_par },
	/* 11 */ { vpix_get_lce_par, vpix_set_lce_par },
	/* 12 */ { vpix_get_mdns_par, vpix_set_mdns_par },
	/* 13 */ { vpix_get_ydns_par, vpix_set_ydns_par },
	/* 14 */ { vpix_get_cdns_par, vpix_set_cdns_par },
	/* 15 */ { vpix_get_bcsh_par, vpix_set_bcsh_par },
	/* 16 */ { vpix_get_clm_par, vpix_set_clm_par },
	/* 17 */ { vpix_get_ysp_par, vpix_set_ysp_par },
	/* 18 */ { vpix_get_sdns_par, vpix_set_sdns_par },
	/* 19 */ { vpix_get_hldc_par, vpix_set_hldc_par },
	/* 20 */ { vpix_get_ae_par, vpix_set_ae_par },
	/* 21 */ { vpix_get_awb_par, vpix_set_awb_par },
	/* 22 */ { vpix_get_af_par, vpix_set_af_par },
	/* 23 */ { vpix_get_tstp_par, vpix_set_tstp_par },
	/* 24 */ { vpix_get_ae_info_par, nullptr },
	/* 25 */ { vpix_get_reg_map_par, vpix_set_reg_map_par },
	/* 26 */ { nullptr, vpix_set_ae_info_par },
	/* 27 */ { nullptr, vpix_set_ae_minmax },
	/* 28 */ { vpix_get_awb_info_par, nullptr },
	/* 29 */ { nullptr, vpix_set_awb_info_par },
	/* 30 */ { nullptr, nullptr },
	/* 31 */ { nullptr, nullptr },
	/* 32 */ { nullptr, nullptr },
	/* 33 */ { vpix_get_data_info, vpix_set_data_info },
};

static_assert(sizeof(exchanges) / sizeof(exchanges[0]) == DATA_MODE_COUNT, "one row per dataMode");

const Exchange noExchange = { nullptr, nullptr };

const Exchange &exchangeFor(uint32_t dataMode)
{
	if (dataMode >= sizeof(exchanges) / sizeof(exchanges[0]))
		return noExchange;
	return exchanges[dataMode];
}

void dataModeError(const char *who, int line, uint32_t dataMode)
{
	ts_line("%s%ddata Mode error !!! data mode is %d", who, line, int(dataMode));
}

const char hashLine[] = "####################################################";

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

int socket_server::func_socket_send_data(int fd)
{
	const SocketDataType &req = *socketData;
	const uint32_t len = req.checkDataLen;
	HeapBuffer reply;
	if (reply_buffer("func_socket_send_data", len, GET_REPLY_MAX, reply) != 0)
		return -1;

	vpix_par_ioctl_t *block = vpix_par_ioctl;
	block->optParam = req.optParam;
	block->sensorId = req.sensorId;

	const Exchange &ex = exchangeFor(req.dataMode);
	if (ex.get)
		ex.get(block, reply.data(), len);
	else
		dataModeError("func_socket_send_data", variant::lineSendDataMode, req.dataMode);

	if (block->len != len) {
		/* One block of three lines: the poll thread's lines stay outside it. */
		flockfile(stdout);
		printf("%s\n", hashLine);
		printf("######## checkDataLen %d, ioctlCheckSize %d ########\n", int(len),
		       int(block->len));
		printf("%s\n", hashLine);
		funlockfile(stdout);
	}

	connection_send(fd, reply.data(), len, SendWay::ComSock);
	return 0;
}

int socket_server::func_socket_recv_data(int fd, SocketDataType *header)
{
	const SocketDataType req = *header;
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
