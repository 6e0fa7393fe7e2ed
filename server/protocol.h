/* SPDX-License-Identifier: MIT */
/*
 * The daemon's side of the wire protocol (common/wire.h): the bounds that cap
 * every buffer a client's checkDataLen sizes, the reply buffer, the deadline
 * of a message that has begun to arrive and the header's decoding.
 */
#ifndef SERVER_PROTOCOL_H
#define SERVER_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include "common/wire.h"

/*
 * The bounds of checkDataLen are in common/wire.h; a set payload above the
 * request block's 20480 data bytes is taken off the connection in pieces of
 * this size and answered with STATUS_REJECTED.
 */
enum : uint32_t {
	SET_DRAIN_CHUNK = 4096,
};

/*
 * A message that has begun to arrive (a header, a set payload) must be whole
 * within this time, or the connection is given up with a line: a peer that
 * stops part-way cannot hold the one connection slot. The time between
 * messages is not limited: a tuning tool may keep an idle connection open
 * for hours.
 */
enum : uint32_t {
	MESSAGE_DEADLINE_MS = 10000,
};

class HeapBuffer;

/*
 * Obtains the zero-filled reply buffer of a request of len bytes: 0, or -1
 * after a line naming the handler when len is above the bound or no memory
 * was obtained; the handler then gives the connection up.
 */
int reply_buffer(const char *handler, uint32_t len, uint32_t bound, HeapBuffer &buf);

/* Decodes the 20 big-endian header bytes. */
void socket_header_decode(const uint8_t bytes[SOCKET_HEADER_SIZE], SocketDataType &header);

#endif /* SERVER_PROTOCOL_H */
