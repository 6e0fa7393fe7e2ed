/* SPDX-License-Identifier: MIT */
/*
 * ReferenceServer: the least a server must do to send the same frames, the
 * yardstick of the daemon's raw download figures.
 *
 * It speaks the daemon's header (20 bytes, big-endian) on one loopback
 * connection at a time, on a thread of its own, and answers a file request
 * (optMode 3) alone: it reads the frame files once, back to back into one
 * buffer of checkDataLen bytes allocated for the request, and sends it once:
 * "snap0.raw", and "snap1.raw" behind it when optParam has TwoFrames. With
 * OrderFirst it first calls the order function it was given, which orders a
 * new frame as the daemon does and returns once the frame is written. Any
 * other header ends the connection.
 *
 * No console line, no driver call, no wait: what the daemon does beyond this
 * is what its ratio measures.
 */
#ifndef BENCH_REFERENCE_SERVER_H
#define BENCH_REFERENCE_SERVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "common/unique_fd.h"

namespace bench
{

class ReferenceServer
{
public:
	enum : uint32_t {
		TwoFrames = 1,
		OrderFirst = 2,
	};

	/* frameDir: host directory holding the frame files. */
	explicit ReferenceServer(std::string frameDir, std::function<void()> order = {});
	~ReferenceServer();
	ReferenceServer(const ReferenceServer &) = delete;
	ReferenceServer &operator=(const ReferenceServer &) = delete;

	uint16_t port() const { return port_; }

private:
	struct Request {
		uint32_t optMode, dataMode, checkDataLen, optParam, sensorId;
	};

	void run();
	bool frame(int fd, const Request &req);

	const std::string frameDir_;
	const std::function<void()> order_;
	UniqueFd listener_;
	uint16_t port_ = 0;
	std::atomic<bool> stopping_{ false };
	std::thread thread_;
};

} /* namespace bench */

#endif /* BENCH_REFERENCE_SERVER_H */
