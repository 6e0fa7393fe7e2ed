/* SPDX-License-Identifier: MIT */
/*
 * The host's two lines to an emulated board (scripts/vm/vm.sh up RUNDIR):
 *
 * - AgentLink: requests to the guest agent on the virtio-serial port, whose
 *   qemu end is the Unix socket RUNDIR/agent.sock (sim/vm/vm_agent_proto.h).
 *   One request at a time (a lock), each answered before the next; replies of
 *   another sequence number (left by an earlier host) are dropped. A link that
 *   fails is opened again on the next request.
 * - Monitor: qemu's human monitor on RUNDIR/monitor.sock, for the user
 *   network's forwards (hostfwd_add, hostfwd_remove, info usernet).
 *
 * qemu's socket chardevs serve one client each; the processes of one board
 * take turns (ctest RESOURCE_LOCK). Every failure is a line on stderr and an
 * empty or failed answer, never an exception.
 */
#ifndef SIM_VM_LINK_H
#define SIM_VM_LINK_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace sim
{

struct AgentReply {
	bool ok = false;     /* a reply came, with status 0 */
	uint32_t status = 0; /* errno value from the agent; EPIPE when no reply came */
	std::vector<uint8_t> data;
};

class AgentLink
{
public:
	explicit AgentLink(std::string socketPath);

	AgentReply request(uint32_t op, const std::vector<uint8_t> &payload,
			   std::chrono::milliseconds timeout = std::chrono::seconds(60));
	const std::string &path() const { return path_; }

private:
	bool open();
	bool exchange(uint32_t op, const std::vector<uint8_t> &payload, AgentReply &reply,
		      std::chrono::milliseconds timeout);

	const std::string path_;
	std::mutex lock_;
	UniqueFd fd_;
	uint32_t seq_;
};

class Monitor
{
public:
	explicit Monitor(std::string socketPath) : path_(std::move(socketPath)) {}
	/* The monitor's answer to one command line, without its prompt. */
	std::string command(const std::string &line);

private:
	const std::string path_;
	std::mutex lock_;
};

/* Payload helpers: little-endian words and NUL-ended texts. */
void putWord(std::vector<uint8_t> &out, uint32_t value);
void putText(std::vector<uint8_t> &out, const std::string &text);
uint32_t wordAt(const std::vector<uint8_t> &in, size_t offset);

} /* namespace sim */

#endif /* SIM_VM_LINK_H */
