/* SPDX-License-Identifier: MIT */
/*
 * The mixed workload of the soak and memcheck runs: connection i of the mix
 * does one of eight things, in turn (a version handshake, gets, accepted and
 * rejected sets, a sensor-setting file, an unknown optMode, a header cut off
 * by the client, requests with length 0, an oversized set and the largest
 * get), and checks every reply it gets.
 */
#ifndef TESTS_RELIABILITY_MIX_H
#define TESTS_RELIABILITY_MIX_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mix
{

/* Size of the sensor-setting file the mix reads: "/etc/sensor/-m71.bin" on the board. */
constexpr uint32_t kSensorFileSize = 8192;

/* The file's content, which the board must hold at that path. */
std::vector<uint8_t> sensorFile();

/* The kind of connection that the daemon ends itself ("optMode error !!!"). */
constexpr unsigned kUnknownOptMode = 4;

struct Workload {
	uint16_t port;
	uint32_t versionNumber;
	std::chrono::milliseconds timeout;

	static constexpr unsigned kKinds = 8;

	/* Connection i of the mix, on 127.0.0.1; false with why at the first fault. */
	bool run(unsigned i, std::string &why) const;
};

/* Lowers the program's descriptor limit to n, so that a leak fails fast (as a board's 1024 would,
 * later). */
void limitDescriptors(int pid, unsigned n);

/* A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"); 0 when missing. */
size_t statusKiB(int pid, const std::string &field);

} /* namespace mix */

#endif /* TESTS_RELIABILITY_MIX_H */
