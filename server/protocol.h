/*
 * The wire protocol between the tuning tool and the daemon.
 *
 * Every request starts with a 20-byte header of five big-endian 32-bit words;
 * what follows it and what the daemon answers depends on optMode. Payloads
 * are never converted: they cross byte for byte, in the board's little-endian
 * order. The bounds below cap every buffer that a client's checkDataLen sizes.
 */
#ifndef SERVER_PROTOCOL_H
#define SERVER_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

struct SocketDataType {
	uint32_t optMode;
	uint32_t dataMode;
	uint32_t checkDataLen;
	uint32_t optParam;
	uint32_t sensorId;
};

enum : uint32_t {
	SOCKET_HEADER_SIZE = 20,
	SOCKET_HEADER_WORDS = 5,
};

/* optMode values. */
enum : uint32_t {
	OPT_MODE_VERSION = 0,
	OPT_MODE_GET = 1,
	OPT_MODE_SET = 2,
	OPT_MODE_FILE = 3,
};

/* dataMode values of file requests. */
enum : uint32_t {
	DATA_MODE_RAW = 30,
	DATA_MODE_NV12 = 31,
	DATA_MODE_SENSOR_BIN = 32,
};

/* The status byte that answers a set request. */
enum : uint8_t {
	STATUS_ACCEPTED = 2,
	STATUS_REJECTED = 3,
};

/*
 * Upper bounds of checkDataLen, per operation. A version or get request above
 * its bound, and a file request above its bound, end the connection with a
 * line saying so; a set payload above the request block's 20480 data bytes is
 * taken off the connection in pieces and answered with STATUS_REJECTED.
 */
enum : uint32_t {
	VERSION_REPLY_MAX = 4096,
	GET_REPLY_MAX = 65536,
	FILE_REPLY_MAX = 64u << 20,
	SET_DRAIN_CHUNK = 4096,
};

class HeapBuffer;

/*
 * Obtains the zero-filled reply buffer of a request of len bytes. False, after
 * a line naming the handler, when len is above the bound or no memory was
 * obtained: the handler then gives the connection up.
 */
bool reply_buffer(const char *handler, uint32_t len, uint32_t bound, HeapBuffer &buf);

/* Decodes the whole big-endian words among the n bytes received; returns how many. */
size_t socket_header_decode(const uint8_t *bytes, size_t n, uint32_t words[SOCKET_HEADER_WORDS]);

#endif /* SERVER_PROTOCOL_H */
