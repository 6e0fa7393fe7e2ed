/* SPDX-License-Identifier: MIT */
/*
 * The client of the tuning protocol (see tuning_client.h). Plain blocking
 * sockets with a receive time-out, so that a test or a person never waits
 * for ever on a server that does not answer.
 */
#include "client/core/tuning_client.h"

#include "client/core/board_profile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace tc
{

namespace
{

void putBe32(uint8_t *p, uint32_t v)
{
	p[0] = uint8_t(v >> 24);
	p[1] = uint8_t(v >> 16);
	p[2] = uint8_t(v >> 8);
	p[3] = uint8_t(v);
}

/* Replies and blocks hold the board's own byte order, little-endian. */
uint32_t le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/* A wait as poll() takes it: never negative, never past what an int holds. */
int pollMs(std::chrono::milliseconds wait)
{
	return int(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INT_MAX));
}

std::string noAnswer(std::chrono::milliseconds waited)
{
	char text[160];
	std::snprintf(text, sizeof(text),
		      "connected, but the server has not answered in %.1f s: it serves one client "
		      "at a time; is another tool connected?",
		      double(waited.count()) / 1000);
	return text;
}

} /* namespace */

std::array<uint8_t, SOCKET_HEADER_SIZE> encodeHeader(const Header &h)
{
	std::array<uint8_t, SOCKET_HEADER_SIZE> b{};
	putBe32(&b[0], h.optMode);
	putBe32(&b[4], h.dataMode);
	putBe32(&b[8], h.checkDataLen);
	putBe32(&b[12], h.optParam);
	putBe32(&b[16], h.sensorId);
	return b;
}

std::optional<uint32_t> versionNumber(const std::vector<uint8_t> &reply)
{
	if (reply.size() < 4)
		return std::nullopt;
	return le32(reply.data());
}

bool plausibleVersion(uint32_t v)
{
	unsigned year = v / 10000, month = v / 100 % 100, day = v % 100;
	return year >= 2000 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string statusText(int status)
{
	switch (status) {
	case Accepted:
		return "accepted";
	case Rejected:
		return "rejected";
	case -1:
		return "no answer";
	default:
		return "unexpected status " + std::to_string(status);
	}
}

const std::vector<Module> &modules()
{
	static const std::vector<Module> table = [] {
		std::vector<Module> t;
		for (const WireModule &m : WIRE_MODULES)
			t.push_back({ m.name, m.getMode, m.setMode });
		return t;
	}();
	return table;
}

std::optional<Module> findModule(const std::string &nameOrNumber)
{
	std::string dashed = canonicalModuleName(nameOrNumber);
	for (const Module &m : modules())
		if (dashed == m.name)
			return m;

	/* A number is taken as the dataMode of both directions, whatever it names. */
	char *end = nullptr;
	errno = 0;
	unsigned long n = std::strtoul(nameOrNumber.c_str(), &end, 0);
	if (nameOrNumber.empty() || *end || errno || n > 0xffffffffUL)
		return std::nullopt;
	return Module{ nameOrNumber, uint32_t(n), uint32_t(n) };
}

bool splitHost(const std::string &host, uint16_t defaultPort, std::string &name, std::string &port,
	       std::string &error)
{
	name = host;
	port = std::to_string(defaultPort);
	size_t colon = host.rfind(':');
	if (colon != std::string::npos) {
		name = host.substr(0, colon);
		port = host.substr(colon + 1);
		char *end = nullptr;
		errno = 0;
		unsigned long n = std::strtoul(port.c_str(), &end, 10);
		if (port.empty() || *end || errno || port[0] == '-' || n < 1 || n > 65535) {
			error = "bad port \"" + port + "\" in " + host + " (1 to 65535)";
			return false;
		}
	}
	if (name.empty()) {
		error = "no host name in \"" + host + "\"";
		return false;
	}
	return true;
}

Client::~Client()
{
	close();
}

Client::Client(Client &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), notifications_(other.notifications_),
      fixedTimeout_(other.fixedTimeout_), timeout_(other.timeout_),
      handler_(std::move(other.handler_)), error_(std::move(other.error_))
{
}

Client &Client::operator=(Client &&other) noexcept
{
	if (this != &other) {
		close();
		fd_ = std::exchange(other.fd_, -1);
		notifications_ = other.notifications_;
		fixedTimeout_ = other.fixedTimeout_;
		timeout_ = other.timeout_;
		handler_ = std::move(other.handler_);
		error_ = std::move(other.error_);
	}
	return *this;
}

bool Client::fail(const std::string &what)
{
	error_ = what;
	return false;
}

namespace
{

/*
 * One connection attempt that gives up after wait: a board that is switched
 * off or behind a filter drops the handshake, and the kernel would retry it
 * for about two minutes. The socket is blocking again once connected.
 */
int connectWithin(const addrinfo &ai, std::chrono::milliseconds wait, std::string &error)
{
	int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
			  ai.ai_protocol);
	if (fd < 0) {
		error = std::strerror(errno);
		return -1;
	}
	int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
	if (rc != 0 && errno == EINPROGRESS) {
		const auto deadline = std::chrono::steady_clock::now() + wait;
		pollfd p = { fd, POLLOUT, 0 };
		for (;;) {
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - std::chrono::steady_clock::now());
			int ready = ::poll(&p, 1, pollMs(left));
			if (ready > 0) {
				int err = 0;
				socklen_t len = sizeof(err);
				getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
				errno = err;
				rc = err == 0 ? 0 : -1;
				break;
			}
			if (ready == 0) {
				errno = ETIMEDOUT;
				break;
			}
			if (errno != EINTR)
				break;
		}
	}
	if (rc != 0) {
		error = errno == ETIMEDOUT
				? "no answer within " + std::to_string(wait.count()) + " ms"
				: std::strerror(errno);
		::close(fd);
		return -1;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

} /* namespace */

bool Client::connect(const std::string &host, uint16_t defaultPort)
{
	close();
	std::string name, port, error;
	if (!splitHost(host, defaultPort, name, port, error))
		return fail(error);

	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *list = nullptr;
	int rc = getaddrinfo(name.c_str(), port.c_str(), &hints, &list);
	if (rc != 0)
		return fail("cannot resolve " + host + ": " + gai_strerror(rc));

	std::string lastError = "no address";
	const auto wait = fixedTimeout_.value_or(kConnectTimeout);
	for (addrinfo *ai = list; ai; ai = ai->ai_next) {
		int fd = connectWithin(*ai, wait, lastError);
		if (fd >= 0) {
			fd_ = fd;
			break;
		}
	}
	freeaddrinfo(list);
	if (fd_ < 0)
		return fail("cannot connect to " + name + ":" + port + ": " + lastError +
			    " (is the daemon running?)");
	int one = 1;
	setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	notifications_ = 0;
	return true;
}

void Client::close()
{
	if (fd_ >= 0)
		::close(fd_);
	fd_ = -1;
}

void Client::setTimeout(std::chrono::milliseconds timeout)
{
	fixedTimeout_ = std::clamp(timeout, std::chrono::milliseconds(1), kMaxTimeout);
	timeout_ = *fixedTimeout_;
}

Client::Deadline Client::deadlineFor(std::chrono::milliseconds wait, size_t len)
{
	std::chrono::milliseconds allowed =
		wait + std::chrono::milliseconds(uint64_t(len) * 1000 / kMinRate);
	return { Clock::now() + allowed, allowed };
}

std::chrono::milliseconds Client::timeoutFor(uint32_t optMode, uint32_t dataMode) const
{
	using std::chrono::seconds;
	if (fixedTimeout_)
		return *fixedTimeout_;
	/* The board waits up to 5 s for each frame (two with WDR on) before it answers. */
	if (optMode == File && dataMode == Raw)
		return seconds(20);
	if (optMode == File && dataMode == Nv12)
		return seconds(15);
	return seconds(10);
}

void Client::noted()
{
	notifications_++;
	if (handler_)
		handler_();
}

bool Client::takePendingNotifications()
{
	/*
	 * However many a long idle time has queued, they are taken at once; a
	 * peer that goes on sending them for longer than a request's wait is
	 * out of step (the daemon sends one a second at most).
	 */
	const auto end = std::chrono::steady_clock::now() + timeout_;
	for (unsigned taken = 0;; taken++) {
		if (std::chrono::steady_clock::now() >= end)
			return fail("the peer sends notification after notification (" +
				    std::to_string(taken) +
				    " in a row): the connection is out of step");
		pollfd p{ fd_, POLLIN, 0 };
		int rc = ::poll(&p, 1, 0);
		if (rc < 0 && errno == EINTR)
			continue;
		if (rc <= 0)
			return true;
		uint8_t head[4];
		ssize_t n = ::recv(fd_, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT);
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (n < 0)
			return fail(std::string("receive failed: ") + std::strerror(errno));
		if (n == 0)
			return fail("the server closed the connection");
		if (std::memcmp(head, WIRE_NOTIFICATION, size_t(n)) != 0)
			return fail("the peer sent bytes that answer no request: is it a tuning "
				    "server? (the connection is out of step)");
		/* A notification goes out whole: wait briefly for the rest of it. */
		if (!recvWithin(head, sizeof(head), std::chrono::milliseconds(1000)))
			return false;
		if (std::memcmp(head, WIRE_NOTIFICATION, 4) != 0)
			return fail("bytes that are not a notification wait on the connection");
		noted();
	}
}

bool Client::startRequest(const Header &h, size_t replyLen)
{
	if (fd_ < 0)
		return fail("not connected");
	timeout_ = timeoutFor(h.optMode, h.dataMode);
	deadline_ = deadlineFor(timeout_, replyLen);
	return takePendingNotifications() && sendHeader(h);
}

bool Client::sendBytes(const void *data, size_t len)
{
	const uint8_t *p = static_cast<const uint8_t *>(data);
	while (len > 0) {
		ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return fail(std::string("send failed: ") + std::strerror(errno));
		}
		p += n;
		len -= size_t(n);
	}
	return true;
}

bool Client::sendHeader(const Header &h)
{
	auto bytes = encodeHeader(h);
	return sendBytes(bytes.data(), bytes.size());
}

namespace
{

std::string tooSlow(size_t done, size_t len, std::chrono::milliseconds allowed)
{
	char text[200];
	std::snprintf(text, sizeof(text),
		      "the reply did not come whole in %.1f s (%zu of %zu bytes): the peer "
		      "sends too slowly",
		      double(allowed.count()) / 1000, done, len);
	return text;
}

/* What is left of the time until a deadline, rounded up. */
std::chrono::milliseconds until(std::chrono::steady_clock::time_point at)
{
	return std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
}

} /* namespace */

bool Client::recvExact(uint8_t *data, size_t len, const Progress &progress)
{
	return recvUntil(data, len, deadlineFor(timeout_, len), progress);
}

bool Client::recvUntil(uint8_t *data, size_t len, const Deadline &deadline,
		       const Progress &progress)
{
	size_t done = 0;
	while (done < len) {
		const std::chrono::milliseconds left = until(deadline.at);
		const bool last = left < timeout_; /* this wait ends with the deadline */
		pollfd p{ fd_, POLLIN, 0 };
		int rc = ::poll(&p, 1, pollMs(std::min(left, timeout_)));
		if (rc < 0 && errno == EINTR)
			continue;
		if (rc == 0 && done == 0)
			return fail(noAnswer(last ? deadline.allowed : timeout_));
		if (rc == 0 && last)
			return fail(tooSlow(done, len, deadline.allowed));
		if (rc == 0)
			return fail("timed out after " + std::to_string(done) + " of " +
				    std::to_string(len) + " bytes");
		if (rc < 0)
			return fail(std::string("poll failed: ") + std::strerror(errno));
		ssize_t n = ::recv(fd_, data + done, len - done, 0);
		if (n == 0)
			return fail("connection closed after " + std::to_string(done) + " of " +
				    std::to_string(len) + " bytes");
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return fail(std::string("receive failed: ") + std::strerror(errno));
		}
		done += size_t(n);
		if (progress)
			progress(done, len);
	}
	return true;
}

/* Consumes notifications that stand before a reply whose first byte is never 0x01. */
bool Client::skipNotifications()
{
	for (unsigned taken = 0;; taken++) {
		if (taken == kMaxNotifications)
			return fail("the peer sends notification after notification (" +
				    std::to_string(taken) +
				    " before a reply): the connection is out of step");
		const std::chrono::milliseconds left = until(deadline_.at);
		pollfd p{ fd_, POLLIN, 0 };
		if (::poll(&p, 1, pollMs(std::min(left, timeout_))) <= 0)
			return fail(noAnswer(left < timeout_ ? deadline_.allowed : timeout_));
		uint8_t first = 0;
		ssize_t n = ::recv(fd_, &first, 1, MSG_PEEK);
		if (n <= 0)
			return fail("connection closed before a reply");
		if (first != 0x01)
			return true;
		uint8_t four[4];
		if (!recvUntil(four, sizeof(four), deadline_))
			return false;
		if (std::memcmp(four, WIRE_NOTIFICATION, 4) != 0)
			return fail("unexpected bytes before a reply");
		noted();
	}
}

std::optional<std::vector<uint8_t>> Client::version(uint32_t len)
{
	if (!startRequest({ Version, 0, len, 0, 0 }, len))
		return std::nullopt;
	std::vector<uint8_t> reply(len);
	if (len == 0)
		return reply;
	if (!skipNotifications() || !recvUntil(reply.data(), len, deadline_))
		return std::nullopt;
	return reply;
}

std::optional<std::vector<uint8_t>> Client::get(uint32_t dataMode, uint32_t len, uint32_t optParam,
						uint32_t sensorId)
{
	if (!startRequest({ Get, dataMode, len, optParam, sensorId }, len))
		return std::nullopt;
	std::vector<uint8_t> reply(len);
	if (!recvUntil(reply.data(), len, deadline_))
		return std::nullopt;
	return reply;
}

int Client::set(uint32_t dataMode, const std::vector<uint8_t> &payload, uint32_t optParam,
		uint32_t sensorId)
{
	if (!startRequest({ Set, dataMode, uint32_t(payload.size()), optParam, sensorId }, 1) ||
	    !sendBytes(payload.data(), payload.size()))
		return -1;
	uint8_t status = 0;
	if (!skipNotifications() || !recvUntil(&status, 1, deadline_))
		return -1;
	return status;
}

std::optional<std::vector<uint8_t>> Client::file(uint32_t dataMode, uint32_t len, uint32_t optParam,
						 uint32_t sensorId, const Progress &progress)
{
	if (!startRequest({ File, dataMode, len, optParam, sensorId }, len))
		return std::nullopt;
	std::vector<uint8_t> reply(len);
	if (!recvUntil(reply.data(), len, deadline_, progress))
		return std::nullopt;
	return reply;
}

uint32_t topWdrEnable(const std::vector<uint8_t> &top, uint32_t sensorId)
{
	const uint64_t at = top_wdr_enable_offset(sensorId);
	if (sensorId >= TOP_SENSOR_COUNT || at + 4 > top.size())
		return 0;
	return le32(&top[at]);
}

CaptureResult Client::captureRaw(const RawRequest &request, RawCapture &out, std::string &reason)
{
	auto top = get(0, request.topBytes, 0, request.sensorId);
	if (!top)
		return CaptureResult::Failed;
	out.wdr = topWdrEnable(*top, request.sensorId);
	out.frames = out.wdr == 1 ? 2 : 1;
	const uint64_t total = out.wdr ? 2 * request.frameBytes : request.frameBytes;
	const uint64_t bound = std::min<uint64_t>(request.maxBytes, UINT32_MAX);
	if (request.check && !(reason = request.check(out.wdr)).empty())
		return CaptureResult::Refused;
	if (total > bound) {
		reason = "a reply of " + std::to_string(total) + " bytes is too large (at most " +
			 std::to_string(bound) + ")";
		return CaptureResult::Refused;
	}
	auto reply =
		file(Raw, uint32_t(total), request.optParam, request.sensorId, request.progress);
	if (!reply)
		return CaptureResult::Failed;
	out.bytes = std::move(*reply);
	return CaptureResult::Captured;
}

bool Client::recvWithin(uint8_t *data, size_t len, std::chrono::milliseconds wait)
{
	auto saved = timeout_;
	timeout_ =
		std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(INT_MAX));
	bool ok = recvExact(data, len);
	timeout_ = saved;
	return ok;
}

bool Client::waitNotification(std::chrono::milliseconds timeout)
{
	uint8_t four[4];
	if (!recvWithin(four, sizeof(four), timeout))
		return false;
	if (std::memcmp(four, WIRE_NOTIFICATION, 4) != 0)
		return fail("bytes other than a notification");
	noted();
	return true;
}

bool Client::waitClosed(std::chrono::milliseconds timeout)
{
	pollfd p{ fd_, POLLIN, 0 };
	if (::poll(&p, 1, pollMs(timeout)) <= 0)
		return false;
	uint8_t byte;
	return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

} /* namespace tc */
