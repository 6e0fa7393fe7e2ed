/* SPDX-License-Identifier: MIT */
/*
 * Request streams (see request_stream.h): the plan of the daemon's replies,
 * the checker that follows them, the exchange over a socket and the stream
 * generators.
 */
#include "tests/fuzz/request_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "client/core/tuning_client.h"

namespace rs
{

namespace
{

constexpr size_t kHeaderSize = 20;

uint32_t be32(const uint8_t *p)
{
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void putBe32(uint8_t *p, uint32_t v)
{
	p[0] = uint8_t(v >> 24);
	p[1] = uint8_t(v >> 16);
	p[2] = uint8_t(v >> 8);
	p[3] = uint8_t(v);
}

/* dataModes whose set runs a write accessor: every module but the read-only records. */
bool hasSetter(uint32_t dataMode)
{
	return dataMode <= 23 || dataMode == 25 || dataMode == 26 || dataMode == 27 ||
	       dataMode == 29 || dataMode == 33;
}

} /* namespace */

bool setAccepted(uint32_t dataMode, const uint8_t *payload, uint32_t len)
{
	return len >= 1 && len <= kSetDataMax && hasSetter(dataMode) &&
	       payload[len - 1] == dataMode;
}

Plan plan(Bytes stream, uint64_t fileBudget)
{
	Plan p;
	p.bytes = std::move(stream);
	const size_t size = p.bytes.size();
	size_t pos = 0;
	auto owe = [&p](Reply::Kind kind, uint32_t len, uint8_t status = 0) {
		p.replies.push_back({ kind, len, status });
		p.replyBytes += len;
	};

	for (;;) {
		/* A header cut short by the end of the stream: the daemon meets the end. */
		if (size - pos < kHeaderSize) {
			p.consumed = size;
			return p;
		}
		uint8_t *h = &p.bytes[pos];
		const uint32_t optMode = be32(h);
		uint32_t dataMode = be32(h + 4);
		uint32_t len = be32(h + 8);
		pos += kHeaderSize;
		p.consumed = pos;

		bool ends = false;
		switch (optMode) {
		case 0:
			ends = len > kVersionMax;
			if (!ends && len)
				owe(Reply::Kind::Version, len);
			break;
		case 1:
			ends = len > kGetMax;
			if (!ends && len)
				owe(Reply::Kind::Get, len);
			break;
		case 2: {
			/* A payload cut short: status 3, then the daemon meets the end. */
			if (size - pos < len) {
				owe(Reply::Kind::Status, 1, 3);
				p.requests++;
				p.consumed = size;
				return p;
			}
			bool ok = setAccepted(dataMode, &p.bytes[pos], len);
			owe(Reply::Kind::Status, 1, ok ? 2 : 3);
			pos += len;
			p.consumed = pos;
			break;
		}
		case 3:
			/* Frame captures run shell commands and wait for a frame: never here. */
			if (dataMode == 30 || dataMode == 31) {
				dataMode += 2;
				putBe32(h + 4, dataMode);
			}
			if (len <= kFileMax && p.replyBytes + len > fileBudget) {
				len &= 0xFFFFF;
				putBe32(h + 8, len);
			}
			ends = len > kFileMax;
			if (!ends && len)
				owe(Reply::Kind::File, len);
			break;
		default:
			ends = true;
			break;
		}
		if (ends) {
			p.closedByDaemon = true;
			return p;
		}
		p.requests++;
	}
}

ReplyChecker::ReplyChecker(const Plan &plan, uint32_t versionNumber) : plan_(plan)
{
	for (int i = 0; i < 4; i++)
		version_[i] = uint8_t(versionNumber >> (8 * i));
}

bool ReplyChecker::fail(const std::string &what)
{
	if (why_.empty())
		why_ = what + " (reply " + std::to_string(index_) + " of " +
		       std::to_string(plan_.replies.size()) + ", stream byte " +
		       std::to_string(received_) + ")";
	return false;
}

bool ReplyChecker::feed(const uint8_t *data, size_t n)
{
	if (!why_.empty())
		return false;
	while (n > 0) {
		if (index_ == plan_.replies.size())
			return fail("a byte beyond the planned replies");
		const Reply &r = plan_.replies[index_];
		const uint32_t take = uint32_t(std::min<size_t>(n, r.len - offset_));
		if (r.kind == Reply::Kind::Status && data[0] != r.status)
			return fail("status byte " + std::to_string(data[0]) + ", expected " +
				    std::to_string(r.status));
		if (r.kind == Reply::Kind::Version) {
			for (uint32_t i = 0; i < take; i++) {
				uint32_t at = offset_ + i;
				uint8_t expected = at < 4 ? version_[at] : 0;
				if (data[i] != expected)
					return fail("version reply byte " + std::to_string(at) +
						    " is " + std::to_string(data[i]));
			}
		}
		offset_ += take;
		received_ += take;
		data += take;
		n -= take;
		if (offset_ == r.len) {
			index_++;
			offset_ = 0;
		}
	}
	return true;
}

ExchangeResult exchange(int fd, const Bytes &bytes, std::chrono::milliseconds idle,
			const std::function<void(const uint8_t *, size_t)> &sink)
{
	ExchangeResult result;
	size_t sent = 0;
	bool writing = true;
	auto finishWriting = [&] {
		shutdown(fd, SHUT_WR);
		writing = false;
	};
	if (bytes.empty())
		finishWriting();

	static thread_local uint8_t buf[1 << 16];
	for (;;) {
		pollfd p{ fd, short(POLLIN | (writing ? POLLOUT : 0)), 0 };
		int rc = poll(&p, 1, int(idle.count()));
		if (rc < 0 && errno == EINTR)
			continue;
		if (rc <= 0) {
			result.timedOut = rc == 0;
			return result;
		}
		if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
			ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent,
					 MSG_NOSIGNAL | MSG_DONTWAIT);
			if (n > 0) {
				sent += size_t(n);
				if (sent == bytes.size())
					finishWriting();
			} else if (n < 0 && errno != EAGAIN && errno != EINTR) {
				/* The daemon has closed its end: what it sent is still to read. */
				writing = false;
			}
		}
		if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
			ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
			if (n > 0) {
				sink(buf, size_t(n));
			} else if (n == 0) {
				return result;
			} else if (errno == ECONNRESET) {
				result.reset = true;
				return result;
			} else if (errno != EAGAIN && errno != EINTR) {
				return result;
			}
		}
	}
}

Bytes header(uint32_t optMode, uint32_t dataMode, uint32_t len, uint32_t optParam,
	     uint32_t sensorId)
{
	auto b = tc::encodeHeader({ optMode, dataMode, len, optParam, sensorId });
	return Bytes(b.begin(), b.end());
}

Bytes setRequest(uint32_t dataMode, uint32_t len, uint8_t trailer, uint32_t sensorId)
{
	Bytes b = header(2, dataMode, len, 0, sensorId);
	size_t start = b.size();
	b.resize(start + len);
	for (uint32_t i = 0; i < len; i++)
		b[start + i] = uint8_t(0x30 + i * 7);
	if (len)
		b.back() = trailer;
	return b;
}

namespace
{

void append(Bytes &to, const Bytes &from)
{
	to.insert(to.end(), from.begin(), from.end());
}

/* A top block (set dataMode 0, trailer 0) naming sensor 0 with these name bytes. */
Bytes topWithName(const Bytes &name)
{
	constexpr uint32_t kTop = 456;
	Bytes b = header(2, 0, kTop);
	Bytes block(kTop, 0);
	std::copy(name.begin(), name.end(), block.begin() + 12);
	append(b, block);
	return b;
}

Bytes text(const char *s)
{
	return Bytes(s, s + std::strlen(s));
}

Bytes concat(std::initializer_list<Bytes> parts)
{
	Bytes b;
	for (const Bytes &part : parts)
		append(b, part);
	return b;
}

} /* namespace */

std::vector<Bytes> seedStreams()
{
	const Bytes getTop = header(1, 0, 456);
	const Bytes sensorFile = header(3, 32, 4096);
	const Bytes tag = header(3, 32, 0x32000, 1);
	std::vector<Bytes> seeds = {
		/* Version: every length class. */
		header(0, 0, 8),
		concat({ header(0, 0, 0), header(0, 0, 4), header(0, 0, 1), header(0, 0, 3) }),
		concat({ header(0, 0, kVersionMax), header(0, 0, kVersionMax + 1) }),
		/* Get: accessors, none, the bound, length 0. */
		concat({ header(1, 1, 64), header(1, 19, 8), header(1, 22, 8), header(1, 24, 128),
			 header(1, 28, 128), header(1, 33, 16) }),
		concat({ header(1, 26, 16), header(1, 34, 16), header(1, 0xffffffff, 16) }),
		concat({ header(1, 1, 0), header(1, 21, kGetMax), header(1, 21, kGetMax + 1) }),
		/* Set: trailers, lengths, a payload cut short. */
		concat({ setRequest(5, 300, 5), setRequest(5, 300, 4), setRequest(0, 64, 0),
			 setRequest(33, 16, 33), setRequest(24, 16, 24), setRequest(27, 16, 27) }),
		concat({ setRequest(5, 0, 0), setRequest(5, 1, 5), setRequest(5, kSetDataMax, 5),
			 setRequest(5, kSetDataMax + 1, 5) }),
		concat({ header(2, 5, 100), Bytes(40, 5) }),
		/* Sensor-setting files: names from the top block, the tag partition. */
		concat({ topWithName(text("imx307")), getTop, sensorFile,
			 header(3, 32, 16, 0, 3) }),
		concat({ topWithName(text("../x/y")), getTop, sensorFile }),
		concat({ topWithName(Bytes(96, 'a')), getTop, sensorFile }),
		concat({ topWithName(Bytes(60, 'b')), getTop, sensorFile }),
		concat({ tag, header(3, 32, 16, 1, 1), header(3, 32, 16, 1, 5) }),
		/* Other file kinds and the bound. */
		concat({ header(3, 33, 64), header(3, 30, 64), header(3, 31, 64),
			 header(3, 32, 0) }),
		header(3, 32, kFileMax + 1),
		/* Endings: an unknown optMode, a header cut short. */
		concat({ header(0, 0, 4), header(4, 0, 8) }),
		concat({ header(0, 0, 4), Bytes(10, 0) }),
	};
	Bytes all;
	for (const Bytes &s : seeds)
		if (s.size() < 4096)
			append(all, s);
	seeds.push_back(all);
	return seeds;
}

namespace
{

uint32_t pick(std::mt19937 &rng, uint32_t n)
{
	return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
}

/* A checkDataLen around bound: the edges more often than the middle. */
uint32_t lengthNear(std::mt19937 &rng, uint32_t bound)
{
	switch (pick(rng, 10)) {
	case 0:
		return 0;
	case 1:
		return 1 + pick(rng, 4);
	case 2:
		return bound;
	case 3:
		return bound + 1;
	case 4:
		return bound - 1;
	case 5:
		return 0xffffffff;
	case 6:
		return pick(rng, bound);
	default:
		return 1 + pick(rng, 512);
	}
}

uint32_t dataModeNear(std::mt19937 &rng)
{
	return pick(rng, 8) == 0 ? uint32_t(rng()) : pick(rng, 36);
}

Bytes randomBytes(std::mt19937 &rng, size_t n)
{
	Bytes b(n);
	for (auto &byte : b)
		byte = uint8_t(rng());
	return b;
}

/* One request; last is set when nothing may follow it (it ends the connection). */
Bytes randomRequest(std::mt19937 &rng, bool &last)
{
	last = false;
	switch (pick(rng, 16)) {
	case 0:
	case 1:
		return header(0, uint32_t(rng()), lengthNear(rng, kVersionMax));
	case 2:
	case 3:
	case 4:
		return header(1, dataModeNear(rng), lengthNear(rng, kGetMax), uint32_t(rng()),
			      pick(rng, 4));
	case 5:
	case 6:
	case 7:
	case 8: {
		uint32_t mode = dataModeNear(rng);
		uint32_t len = lengthNear(rng, kSetDataMax);
		uint8_t trailer = pick(rng, 3) ? uint8_t(mode) : uint8_t(rng());
		if (len <= 3 * kSetDataMax)
			return setRequest(mode, len, trailer, pick(rng, 4));
		/* A length no client could send: a piece of it, and the end. */
		last = true;
		Bytes b = header(2, mode, len);
		append(b, randomBytes(rng, pick(rng, 4096)));
		return b;
	}
	case 9:
	case 10:
	case 11: {
		static const uint32_t modes[] = { 30, 31, 32, 32, 33, 0, 0xffffffff };
		uint32_t mode = modes[pick(rng, 7)];
		uint32_t len = pick(rng, 8) ? 1 + pick(rng, 8192) : lengthNear(rng, kFileMax);
		return header(3, mode, len, pick(rng, 2), pick(rng, 4));
	}
	case 12:
		last = true;
		return header(4 + pick(rng, 100), 0, 8);
	case 13:
		last = true;
		return randomBytes(rng, 1 + pick(rng, 19));
	case 14:
		return topWithName(randomBytes(rng, pick(rng, 100)));
	default:
		return randomBytes(rng, 1 + pick(rng, 64));
	}
}

} /* namespace */

Bytes randomStream(std::mt19937 &rng)
{
	Bytes b;
	const unsigned n = 1 + pick(rng, 6);
	for (unsigned i = 0; i < n; i++) {
		bool last = false;
		append(b, randomRequest(rng, last));
		if (last)
			break;
	}
	return b;
}

Bytes mutate(const Bytes &stream, std::mt19937 &rng)
{
	Bytes b = stream;
	const unsigned n = 1 + pick(rng, 4);
	for (unsigned i = 0; i < n; i++) {
		const size_t at = b.empty() ? 0 : pick(rng, uint32_t(b.size()));
		switch (pick(rng, 6)) {
		case 0:
			if (!b.empty())
				b[at] ^= uint8_t(1u << pick(rng, 8));
			break;
		case 1:
			if (!b.empty())
				b[at] = uint8_t(rng());
			break;
		case 2: {
			Bytes extra = randomBytes(rng, 1 + pick(rng, 32));
			b.insert(b.begin() + long(at), extra.begin(), extra.end());
			break;
		}
		case 3:
			b.erase(b.begin() + long(at),
				b.begin() + long(std::min(b.size(), at + 1 + pick(rng, 32))));
			break;
		case 4: {
			bool last;
			Bytes h = randomRequest(rng, last);
			h.resize(std::min<size_t>(h.size(), kHeaderSize));
			for (size_t k = 0; k < h.size() && at + k < b.size(); k++)
				b[at + k] = h[k];
			break;
		}
		default: {
			Bytes piece(b.begin() + long(at),
				    b.begin() + long(std::min(b.size(), at + 1 + pick(rng, 64))));
			b.insert(b.begin() + long(at), piece.begin(), piece.end());
			break;
		}
		}
	}
	return b;
}

} /* namespace rs */
