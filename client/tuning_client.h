/* SPDX-License-Identifier: MIT */
/*
 * A client of the ISP tuning server: the header encoding and every operation
 * of the protocol, for tuning-cli, the tests and the benchmarks.
 *
 * A Client holds one TCP connection. Every operation sends one header (and,
 * for a set, its payload) and reads the whole reply. tuning_server_dn may
 * push a 4-byte notification (01 01 01 01) between two replies, never inside
 * one. Before it sends a request the client takes every notification that
 * is already waiting off the connection (counting it and handing it to the
 * notification handler), so a reply always starts in step; bytes other than
 * a notification found there mean the peer is out of step, and the request
 * is not sent. A notification that arrives while a request is on the wire
 * is recognised before a version reply or a status byte, since neither
 * starts with 0x01. Before a get or file reply it cannot be told apart: a
 * reply whose first bytes are 01 01 01 01 and a notification followed by
 * the reply look the same, so such bytes are taken as the reply.
 *
 * Each request waits for the server's next byte for a time that suits its
 * kind (a raw capture with WDR on may wait twice 5 s on the board before the
 * first byte), unless setTimeout() fixed one for all. Its whole reply must
 * also come within that wait plus one second for each kMinRate bytes, so a
 * peer that sends a byte now and then cannot hold a request for ever; nor can
 * one that sends notification after notification (for longer than the wait
 * in front of a request, or more than kMaxNotifications in front of its
 * reply): both fail the request as out of step.
 */
#ifndef CLIENT_TUNING_CLIENT_H
#define CLIENT_TUNING_CLIENT_H

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/vpix_abi.h"
#include "common/wire.h"

namespace tc
{

/* The protocol's numbers come from the daemon's own definition (common/wire.h). */
using Header = SocketDataType;

enum OptMode : uint32_t {
	Version = OPT_MODE_VERSION,
	Get = OPT_MODE_GET,
	Set = OPT_MODE_SET,
	File = OPT_MODE_FILE
};
enum FileKind : uint32_t {
	Raw = DATA_MODE_RAW,
	Nv12 = DATA_MODE_NV12,
	SensorBin = DATA_MODE_SENSOR_BIN
};
enum Status : int {
	Accepted = STATUS_ACCEPTED,
	Rejected = STATUS_REJECTED
};

std::array<uint8_t, SOCKET_HEADER_SIZE> encodeHeader(const Header &h);

/* The version number of a version reply (its first four bytes, little-endian). */
std::optional<uint32_t> versionNumber(const std::vector<uint8_t> &reply);

/* A version number is a date, YYYYMMDD: anything else is not this server's. */
bool plausibleVersion(uint32_t v);

/* "accepted", "rejected" or a description of an unexpected value. */
std::string statusText(int status);

/*
 * A module, or an information record, as the protocol names it (WIRE_MODULES):
 * the dataMode of its get and of its set (the AE and AWB information records
 * are read and written under different numbers; noMode where a direction does
 * not exist).
 */
constexpr uint32_t noMode = DATA_MODE_NONE;

struct Module {
	std::string name;
	uint32_t getMode;
	uint32_t setMode;
};

const std::vector<Module> &modules();

/* A module by name in any case (e.g. "awb", "AE_INFO") or by dataMode number. */
std::optional<Module> findModule(const std::string &nameOrNumber);

/*
 * "HOST" or "HOST:PORT" split into its name and port (defaultPort when none
 * is given); false with error for an empty name or a port that is not a
 * number from 1 to 65535.
 */
bool splitHost(const std::string &host, uint16_t defaultPort, std::string &name, std::string &port,
	       std::string &error);

using Progress = std::function<void(size_t done, size_t total)>;

/* The sensor's wdrEnable in a top block; 0 for a sensor without a record, or a block too short. */
uint32_t topWdrEnable(const std::vector<uint8_t> &top, uint32_t sensorId);

/*
 * A raw capture (Client::captureRaw). The daemon sizes one by the sensor's
 * wdrEnable in its copy of the top block, which a read of the block brings
 * up to date: with the flag 0 it reads one frame of the requested length;
 * otherwise it halves the length, and with the flag exactly 1 reads two
 * frames back to back, with any other value one frame into the first half.
 */
struct RawRequest {
	uint64_t frameBytes = 0; /* of one frame */
	uint32_t optParam = 0;
	uint32_t sensorId = 0;
	uint32_t topBytes = TOP_BLOCK_SIZE; /* the top block's size on the board */
	uint64_t maxBytes = FILE_REPLY_MAX; /* the bound on the whole reply */
	/* Sees the flag before the frames are asked for; a reason it returns refuses them. */
	std::function<std::string(uint32_t wdr)> check;
	Progress progress;
};

struct RawCapture {
	uint32_t wdr = 0;	    /* the sensor's wdrEnable as the top block has it */
	unsigned frames = 1;	    /* the frames in bytes: two when wdr is 1 */
	std::vector<uint8_t> bytes; /* the reply: frameBytes, or twice that when wdr is not 0 */
};

enum class CaptureResult {
	Captured,
	Refused, /* by the bound or the check, after the top block: the reason says why */
	Failed,	 /* a transfer failed: error() says why, the connection is out of step */
};

class Client
{
public:
	Client() = default;
	~Client();
	Client(const Client &) = delete;
	Client &operator=(const Client &) = delete;
	Client(Client &&other) noexcept;
	Client &operator=(Client &&other) noexcept;

	/*
	 * host may be "HOST" or "HOST:PORT"; the port then overrides defaultPort.
	 * A port that is not a number from 1 to 65535 is refused. The handshake
	 * may take the fixed time-out (setTimeout()) or else kConnectTimeout.
	 */
	static constexpr std::chrono::milliseconds kConnectTimeout{ 10000 };
	bool connect(const std::string &host, uint16_t defaultPort = 9000);
	void close();
	bool connected() const { return fd_ >= 0; }
	int fd() const { return fd_; }
	const std::string &error() const { return error_; }

	/*
	 * Time a receive may wait for the next byte, for every kind of request;
	 * kept within 1 ms to kMaxTimeout.
	 */
	static constexpr std::chrono::milliseconds kMaxTimeout{ 3600000 };
	void setTimeout(std::chrono::milliseconds timeout);
	/* The wait for a request of this kind: the fixed one, or the kind's default. */
	std::chrono::milliseconds timeoutFor(uint32_t optMode, uint32_t dataMode) const;

	/* The slowest a reply may come (bytes a second) beyond the wait for its first byte. */
	static constexpr size_t kMinRate = 256 << 10;
	static constexpr unsigned kMaxNotifications = 64;

	/* Called for every notification the client takes off the connection. */
	void onNotification(std::function<void()> handler) { handler_ = std::move(handler); }
	/*
	 * Takes the notifications already waiting on the connection; false when
	 * other bytes wait there or the server has closed the connection.
	 */
	bool takePendingNotifications();

	bool sendHeader(const Header &h);
	bool sendBytes(const void *data, size_t len);
	/* len bytes, each within the wait, all within the wait and len at kMinRate. */
	bool recvExact(uint8_t *data, size_t len, const Progress &progress = {});

	std::optional<std::vector<uint8_t>> version(uint32_t len = 8);
	std::optional<std::vector<uint8_t>> get(uint32_t dataMode, uint32_t len,
						uint32_t optParam = 0, uint32_t sensorId = 0);
	/* The status byte (2 or 3), or -1 when no answer came. */
	int set(uint32_t dataMode, const std::vector<uint8_t> &payload, uint32_t optParam = 0,
		uint32_t sensorId = 0);
	std::optional<std::vector<uint8_t>> file(uint32_t dataMode, uint32_t len,
						 uint32_t optParam = 0, uint32_t sensorId = 0,
						 const Progress &progress = {});

	/*
	 * A raw capture as the daemon will make it: the top block read (for the
	 * request's sensor), the sensor's WDR flag taken from it, then the file
	 * request for one frame or two, unless the reply would pass maxBytes or
	 * the check refuses.
	 */
	CaptureResult captureRaw(const RawRequest &request, RawCapture &out, std::string &reason);

	/* Waits for one notification; false on time-out, a closed connection or other bytes. */
	bool waitNotification(std::chrono::milliseconds timeout);
	unsigned notifications() const { return notifications_; }

	/* True when the server closes the connection within the time-out. */
	bool waitClosed(std::chrono::milliseconds timeout);

private:
	using Clock = std::chrono::steady_clock;
	struct Deadline {
		Clock::time_point at;
		std::chrono::milliseconds allowed;
	};
	/* From now: wait, and len bytes at kMinRate. */
	static Deadline deadlineFor(std::chrono::milliseconds wait, size_t len);

	bool skipNotifications();
	bool recvUntil(uint8_t *data, size_t len, const Deadline &deadline,
		       const Progress &progress = {});
	/* recvExact() with this wait for each byte in place of the request's. */
	bool recvWithin(uint8_t *data, size_t len, std::chrono::milliseconds wait);
	bool fail(const std::string &what);
	/* replyLen: the bytes the reply will have, for the request's deadline. */
	bool startRequest(const Header &h, size_t replyLen);
	void noted();

	int fd_ = -1;
	unsigned notifications_ = 0;
	std::optional<std::chrono::milliseconds> fixedTimeout_;
	std::chrono::milliseconds timeout_{ 10000 }; /* of the request under way */
	Deadline deadline_{};			     /* of the request under way */
	std::function<void()> handler_;
	std::string error_;
};

} /* namespace tc */

#endif /* CLIENT_TUNING_CLIENT_H */
