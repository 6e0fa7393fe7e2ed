/* SPDX-License-Identifier: MIT */
/*
 * File requests: raw frames, NV12 frames and sensor-setting files.
 *
 * The reply is a zero-filled buffer of exactly checkDataLen bytes (at most
 * FILE_REPLY_MAX), filled in place by the function that dataMode selects and
 * sent whole under the connection lock. Bytes that nothing filled reach the
 * client as zeros.
 */
#include <stdio.h>

#include "common/heap_buffer.h"
#include "common/log.h"
#include "common/variant.h"
#include "isp/vpix_capture.h"
#include "isp/vpix_sensor_file.h"
#include "server/connection.h"
#include "server/socket_server.h"

int socket_server::func_socket_send_file(int fd, const SocketDataType &req)
{
	const uint32_t len = req.checkDataLen;
	HeapBuffer reply;
	if (reply_buffer("func_socket_send_file", len, FILE_REPLY_MAX, reply) != 0)
		return -1;

	printf("%s:%d checkDataLen is %d, sensor id is %d\n", "func_socket_send_file",
	       variant::lineSendFile, int(len), int(req.sensorId));

	switch (req.dataMode) {
	case DATA_MODE_RAW:
		vpix_get_raw(req.sensorId, len, reply.data());
		break;
	case DATA_MODE_NV12:
		vpix_get_nv12(req.sensorId, len, reply.data());
		break;
	case DATA_MODE_SENSOR_BIN:
#if TS_HAS_TAG_PARTITION
		vpix_get_bin(req.sensorId, len, reply.data(), req.optParam);
#else
		vpix_get_bin(req.sensorId, len, reply.data());
#endif
		break;
	default:
		ts_line("%s%ddata Mode error !!! data mode is %d", "func_socket_send_file",
			variant::lineSendFileMode, int(req.dataMode));
		break;
	}

	connection_send(fd, reply.data(), len, SendWay::Plain);
	return 0;
}
