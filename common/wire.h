/* SPDX-License-Identifier: MIT */
/*
 * The wire protocol between the tuning tool and the daemon: the one
 * definition that the daemon and the client both take their numbers from.
 *
 * Every request starts with a 20-byte header of five big-endian 32-bit words;
 * what follows it and what the daemon answers depends on optMode. Payloads
 * are never converted: they cross byte for byte, in the board's little-endian
 * order. A set is answered by one status byte; tuning_server_dn pushes the
 * 4-byte notification between two replies. dataMode names a module's
 * parameter block (the table below) or, with optMode 3, a file kind.
 *
 * Plain constants and a constexpr table: no C++ runtime, usable by the
 * deliverables and by the client alike.
 */
#ifndef COMMON_WIRE_H
#define COMMON_WIRE_H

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

/* One past the highest dataMode that names anything. */
constexpr uint32_t DATA_MODE_COUNT = 34;

/*
 * Upper bounds of checkDataLen, per operation. A version, get or file
 * request above its bound ends the connection (the daemon says so in a
 * line): a tool asks for no more.
 */
enum : uint32_t {
	VERSION_REPLY_MAX = 4096,
	GET_REPLY_MAX = 65536,
	FILE_REPLY_MAX = 64u << 20,
};

/* The status byte that answers a set request. */
enum : uint8_t {
	STATUS_ACCEPTED = 2,
	STATUS_REJECTED = 3,
};

/* The day/night notification of tuning_server_dn. */
constexpr uint8_t WIRE_NOTIFICATION[4] = { 0x01, 0x01, 0x01, 0x01 };

/* A direction a module has no dataMode for. */
constexpr uint32_t DATA_MODE_NONE = 0xffffffff;

/*
 * A module, or an information record, by the name tools give it and the
 * dataMode of its get and of its set. The AE and AWB information records
 * are read and written under different numbers, the AE limits only written.
 */
struct WireModule {
	const char *name;
	uint32_t getMode;
	uint32_t setMode;
};

constexpr WireModule WIRE_MODULES[] = {
	{ "top", 0, 0 },	{ "blc", 1, 1 },	 { "lsc", 2, 2 },
	{ "wdr", 3, 3 },	{ "dpc", 4, 4 },	 { "gib", 5, 5 },
	{ "adr", 6, 6 },	{ "dmsc", 7, 7 },	 { "ccm", 8, 8 },
	{ "gamma", 9, 9 },	{ "defog", 10, 10 },	 { "lce", 11, 11 },
	{ "mdns", 12, 12 },	{ "ydns", 13, 13 },	 { "cdns", 14, 14 },
	{ "bcsh", 15, 15 },	{ "clm", 16, 16 },	 { "ysp", 17, 17 },
	{ "sdns", 18, 18 },	{ "hldc", 19, 19 },	 { "ae", 20, 20 },
	{ "awb", 21, 21 },	{ "af", 22, 22 },	 { "tstp", 23, 23 },
	{ "ae-info", 24, 26 },	{ "reg-map", 25, 25 },	 { "ae-limits", DATA_MODE_NONE, 27 },
	{ "awb-info", 28, 29 }, { "data-info", 33, 33 },
};

constexpr size_t WIRE_MODULE_COUNT = sizeof(WIRE_MODULES) / sizeof(WIRE_MODULES[0]);

#endif /* COMMON_WIRE_H */
