/* SPDX-License-Identifier: MIT */
/*
 * Whole-message transfers on the simulator's own sockets (the driver socket
 * and the emulated board's agent link): each loops over send() or recv()
 * until every byte has moved, and goes on after EINTR.
 */
#ifndef SIM_SOCKET_IO_H
#define SIM_SOCKET_IO_H

#include <chrono>
#include <cstddef>
#include <optional>

namespace sim
{

/* Sends all len bytes; false when the peer is gone or the send fails. */
bool sendAll(int fd, const void *buf, size_t len);

/*
 * Receives exactly len bytes; false at the end of the stream, on an error
 * or, with a deadline, when it passes first.
 */
bool recvAll(int fd, void *buf, size_t len,
	     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

} /* namespace sim */

#endif /* SIM_SOCKET_IO_H */
