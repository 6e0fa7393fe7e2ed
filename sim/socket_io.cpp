/* SPDX-License-Identifier: MIT */
/* Whole-message transfers on the simulator's sockets (see socket_io.h). */
#include "sim/socket_io.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>

namespace sim
{

bool sendAll(int fd, const void *buf, size_t len)
{
	auto *p = static_cast<const uint8_t *>(buf);
	while (len > 0) {
		ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		len -= static_cast<size_t>(n);
	}
	return true;
}

bool recvAll(int fd, void *buf, size_t len,
	     std::optional<std::chrono::steady_clock::time_point> deadline)
{
	auto *p = static_cast<uint8_t *>(buf);
	while (len > 0) {
		if (deadline) {
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				*deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				return false;
			pollfd pfd = { fd, POLLIN, 0 };
			int r = poll(&pfd, 1, static_cast<int>(left.count()));
			if (r < 0 && errno == EINTR)
				continue;
			if (r <= 0)
				return false;
		}
		ssize_t n = recv(fd, p, len, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		len -= static_cast<size_t>(n);
	}
	return true;
}

} /* namespace sim */
