/* SPDX-License-Identifier: MIT */
/*
 * Get of module parameters (optMode 1).
 *
 * A get answers exactly checkDataLen bytes (at most GET_REPLY_MAX): what the
 * read accessor of dataMode (param_exchange.h) copied out of the driver's
 * answer, then zeros. A failed driver read leaves the reply all zero: nothing
 * of an earlier read is sent. A length that differs from the driver's is
 * logged in a block of three lines.
 */
#include <stdio.h>

#include "common/heap_buffer.h"
#include "common/variant.h"
#include "isp/vpix_context.h"
#include "server/connection.h"
#include "server/param_exchange.h"
#include "server/socket_server.h"

namespace
{

const char hashLine[] = "####################################################";

} /* namespace */

int socket_server::func_socket_send_data(int fd, const SocketDataType &req)
{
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
