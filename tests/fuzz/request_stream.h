/* SPDX-License-Identifier: MIT */
/*
 * Request streams: what a client sends on one connection, and what the daemon
 * must send back.
 *
 * plan() walks a byte stream the way the daemon reads it (20-byte header,
 * then for a set its payload) and lists the replies it owes: the version
 * reply, a get or file reply of exactly checkDataLen bytes, one status byte
 * per set (2 or 3, computed from the set accessor table, the length and the
 * trailer byte), or nothing where the connection ends (an unknown optMode, a
 * length above its bound, the end of the stream). File requests for raw and
 * NV12 frames run shell commands and wait seconds for a frame, so plan()
 * rewrites their dataMode (30 to 32, 31 to 33) in the bytes it returns; it
 * also cuts the lengths of file requests once the stream's replies pass a
 * budget, so that one input cannot ask for gigabytes.
 *
 * ReplyChecker follows the replies as they arrive and tells the first byte
 * that differs from the plan. exchange() sends a stream on a connected socket
 * while it reads the replies, then half-closes and reads until the daemon
 * closes. The in-process fuzzer, its replay driver and the network fuzzer
 * share all of this; the generators make seed, random and mutated streams.
 */
#ifndef TESTS_FUZZ_REQUEST_STREAM_H
#define TESTS_FUZZ_REQUEST_STREAM_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace rs
{

using Bytes = std::vector<uint8_t>;

/* The daemon's bounds of checkDataLen, per operation. */
constexpr uint32_t kVersionMax = 4096;
constexpr uint32_t kGetMax = 65536;
constexpr uint32_t kSetDataMax = 20480;
constexpr uint32_t kFileMax = 64u << 20;

struct Reply {
	enum class Kind {
		Version,
		Get,
		File,
		Status
	} kind;
	uint32_t len;	/* bytes of the reply (1 for a status) */
	uint8_t status; /* expected status byte */
};

struct Plan {
	Bytes bytes;		     /* the stream to send, capture requests rewritten */
	std::vector<Reply> replies;  /* in order */
	size_t consumed = 0;	     /* bytes the daemon reads before the connection ends */
	bool closedByDaemon = false; /* it gives the connection up before the stream's end */
	uint64_t replyBytes = 0;
	unsigned requests = 0; /* headers the daemon acts on */
};

/* fileBudget: total reply bytes above which file lengths are cut to 1 MiB. */
Plan plan(Bytes stream, uint64_t fileBudget = 128u << 20);

/* True when a set of dataMode with this payload is handed to the driver. */
bool setAccepted(uint32_t dataMode, const uint8_t *payload, uint32_t len);

class ReplyChecker
{
public:
	ReplyChecker(const Plan &plan, uint32_t versionNumber);

	/* Feeds received bytes; false (with why()) at the first byte the plan does not allow. */
	bool feed(const uint8_t *data, size_t n);
	/* True when every planned reply has arrived whole. */
	bool complete() const { return index_ == plan_.replies.size(); }
	uint64_t received() const { return received_; }
	const std::string &why() const { return why_; }

private:
	bool fail(const std::string &what);

	const Plan &plan_;
	uint8_t version_[4];
	size_t index_ = 0;    /* current reply */
	uint32_t offset_ = 0; /* bytes of it received */
	uint64_t received_ = 0;
	std::string why_;
};

struct ExchangeResult {
	bool timedOut = false; /* nothing moved for the whole idle time */
	bool reset = false;    /* the daemon reset the connection */
};

/*
 * Sends bytes on fd (then shuts down its writing side) while handing every
 * byte that arrives to sink, until the peer closes or nothing moves for idle.
 */
ExchangeResult exchange(int fd, const Bytes &bytes, std::chrono::milliseconds idle,
			const std::function<void(const uint8_t *, size_t)> &sink);

/* The 20 header bytes as the wire carries them. */
Bytes header(uint32_t optMode, uint32_t dataMode, uint32_t len, uint32_t optParam = 0,
	     uint32_t sensorId = 0);

/* A set request: header and payload of len bytes ending in trailer. */
Bytes setRequest(uint32_t dataMode, uint32_t len, uint8_t trailer, uint32_t sensorId = 0);

/* Streams that reach every handler and every bound: the seed corpus. */
std::vector<Bytes> seedStreams();

/* A random stream of a few requests of every kind, with lengths around the bounds. */
Bytes randomStream(std::mt19937 &rng);

/* A copy of stream with a few bytes flipped, inserted, removed or overwritten by a header. */
Bytes mutate(const Bytes &stream, std::mt19937 &rng);

} /* namespace rs */

#endif /* TESTS_FUZZ_REQUEST_STREAM_H */
