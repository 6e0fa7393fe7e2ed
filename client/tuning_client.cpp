/*
 * The client of the tuning protocol (see tuning_client.h). Plain blocking
 * sockets with a receive time-out, so that a test or a person never waits
 * for ever on a server that does not answer.
 */
#include "client/tuning_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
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

const uint8_t notificationBytes[4] = { 1, 1, 1, 1 };

void putBe32(uint8_t *p, uint32_t v)
{
	p[0] = uint8_t(v >> 24);
	p[1] = uint8_t(v >> 16);
	p[2] = uint8_t(v >> 8);
	p[3] = uint8_t(v);
}

} /* namespace */

std::array<uint8_t, 20> encodeHeader(const Header &h)
{
	std::array<uint8_t, 20> b{};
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
	return uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 |
	       uint32_t(reply[3]) << 24;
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
		static const char *const names[] = { "top",   "blc", "lsc",  "wdr",  "dpc",
						     "gib",   "adr", "dmsc", "ccm",  "gamma",
						     "defog", "lce", "mdns", "ydns", "cdns",
						     "bcsh",  "clm", "ysp",  "sdns", "hldc",
						     "ae",    "awb", "af",   "tstp" };
		std::vector<Module> t;
		for (uint32_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
			t.push_back({ names[i], i, i });
		t.push_back({ "ae-info", 24, 26 });
		t.push_back({ "reg-map", 25, 25 });
		t.push_back({ "ae-limits", noMode, 27 });
		t.push_back({ "awb-info", 28, 29 });
		t.push_back({ "data-info", 33, 33 });
		return t;
	}();
	return table;
}

std::optional<Module> findModule(const std::string &nameOrNumber)
{
	std::string dashed = nameOrNumber;
	for (char &c : dashed)
		if (c == '_')
			c = '-';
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

Client::~Client()
{
	close();
}

Client::Client(Client &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), notifications_(other.notifications_),
      timeout_(other.timeout_), error_(std::move(other.error_))
{
}

Client &Client::operator=(Client &&other) noexcept
{
	if (this != &other) {
		close();
		fd_ = std::exchange(other.fd_, -1);
		notifications_ = other.notifications_;
		timeout_ = other.timeout_;
		error_ = std::move(other.error_);
	}
	return *this;
}

bool Client::fail(const std::string &what)
{
	error_ = what;
	return false;
}

bool Client::connect(const std::string &host, uint16_t defaultPort)
{
	close();
	std::string name = host;
	std::string port = std::to_string(defaultPort);
	size_t colon = host.rfind(':');
	if (colon != std::string::npos) {
		name = host.substr(0, colon);
		port = host.substr(colon + 1);
	}

	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *list = nullptr;
	int rc = getaddrinfo(name.c_str(), port.c_str(), &hints, &list);
	if (rc != 0)
		return fail("cannot resolve " + host + ": " + gai_strerror(rc));

	std::string lastError = "no address";
	for (addrinfo *ai = list; ai; ai = ai->ai_next) {
		int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
		if (fd < 0)
			continue;
		if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
			fd_ = fd;
			break;
		}
		lastError = std::strerror(errno);
		::close(fd);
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
	timeout_ = timeout;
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

bool Client::recvExact(uint8_t *data, size_t len, const Progress &progress)
{
	size_t done = 0;
	while (done < len) {
		pollfd p{ fd_, POLLIN, 0 };
		int rc = ::poll(&p, 1, int(timeout_.count()));
		if (rc < 0 && errno == EINTR)
			continue;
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
	for (;;) {
		pollfd p{ fd_, POLLIN, 0 };
		if (::poll(&p, 1, int(timeout_.count())) <= 0)
			return fail("timed out waiting for a reply");
		uint8_t first = 0;
		ssize_t n = ::recv(fd_, &first, 1, MSG_PEEK);
		if (n <= 0)
			return fail("connection closed before a reply");
		if (first != 0x01)
			return true;
		uint8_t four[4];
		if (!recvExact(four, sizeof(four)))
			return false;
		if (std::memcmp(four, notificationBytes, 4) != 0)
			return fail("unexpected bytes before a reply");
		notifications_++;
	}
}

std::optional<std::vector<uint8_t>> Client::version(uint32_t len)
{
	if (!sendHeader({ Version, 0, len, 0, 0 }))
		return std::nullopt;
	std::vector<uint8_t> reply(len);
	if (len == 0)
		return reply;
	if (!skipNotifications() || !recvExact(reply.data(), len))
		return std::nullopt;
	return reply;
}

std::optional<std::vector<uint8_t>> Client::get(uint32_t dataMode, uint32_t len, uint32_t optParam,
						uint32_t sensorId)
{
	if (!sendHeader({ Get, dataMode, len, optParam, sensorId }))
		return std::nullopt;
	std::vector<uint8_t> reply(len);
	if (!recvExact(reply.data(), len))
		return std::nullopt;
	return reply;
}

int Client::set(uint32_t dataMode, const std::vector<uint8_t> &payload, uint32_t optParam,
		uint32_t sensorId)
{
	if (!sendHeader({ Set, dataMode, uint32_t(payload.size()), optParam, sensorId }) ||
	    !sendBytes(payload.data(), payload.size()))
		return -1;
	uint8_t status = 0;
	if (!skipNotifications() || !recvExact(&status, 1))
		return -1;
	return status;
}

std::optional<std::vector<uint8_t>> Client::file(uint32_t dataMode, uint32_t len, uint32_t optParam,
						 uint32_t sensorId, const Progress &progress)
{
	if (!sendHeader({ File, dataMode, len, optParam, sensorId }))
		return std::nullopt;
	std::vector<uint8_t> reply(len);
	if (!recvExact(reply.data(), len, progress))
		return std::nullopt;
	return reply;
}

bool Client::waitNotification(std::chrono::milliseconds timeout)
{
	auto saved = timeout_;
	timeout_ = timeout;
	uint8_t four[4];
	bool ok = recvExact(four, sizeof(four));
	timeout_ = saved;
	if (!ok)
		return false;
	if (std::memcmp(four, notificationBytes, 4) != 0)
		return fail("bytes other than a notification");
	notifications_++;
	return true;
}

bool Client::waitClosed(std::chrono::milliseconds timeout)
{
	pollfd p{ fd_, POLLIN, 0 };
	if (::poll(&p, 1, int(timeout.count())) <= 0)
		return false;
	uint8_t byte;
	return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

} /* namespace tc */
