/* SPDX-License-Identifier: MIT */
/* The host's lines to an emulated board's agent and monitor (see vm_link.h). */
#include "sim/vm_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "sim/socket_io.h"
#include "sim/vm/vm_agent_proto.h"

namespace sim
{

namespace
{

using Clock = std::chrono::steady_clock;

UniqueFd connectUnix(const std::string &path)
{
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	if (path.size() >= sizeof(addr.sun_path)) {
		std::fprintf(stderr, "board-vm: socket path too long: %s\n", path.c_str());
		return UniqueFd();
	}
	std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
	if (!fd.isValid() ||
	    connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0) {
		std::fprintf(stderr,
			     "board-vm: cannot connect to %s: %s (is the board up? "
			     "scripts/vm/vm.sh up)\n",
			     path.c_str(), std::strerror(errno));
		return UniqueFd();
	}
	return fd;
}

uint32_t firstSeq()
{
	timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return static_cast<uint32_t>(ts.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 16);
}

} /* namespace */

void putWord(std::vector<uint8_t> &out, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putText(std::vector<uint8_t> &out, const std::string &text)
{
	out.insert(out.end(), text.begin(), text.end());
	out.push_back(0);
}

uint32_t wordAt(const std::vector<uint8_t> &in, size_t offset)
{
	uint32_t v = 0;
	for (int i = 3; i >= 0 && offset + 4 <= in.size(); i--)
		v = (v << 8) | in[offset + static_cast<size_t>(i)];
	return v;
}

AgentLink::AgentLink(std::string socketPath) : path_(std::move(socketPath)), seq_(firstSeq())
{
}

bool AgentLink::open()
{
	fd_ = connectUnix(path_);
	return fd_.isValid();
}

bool AgentLink::exchange(uint32_t op, const std::vector<uint8_t> &payload, AgentReply &reply,
			 std::chrono::milliseconds timeout)
{
	uint32_t seq = ++seq_;
	vma_header h = { VMA_REQUEST_MAGIC, seq, op, static_cast<uint32_t>(payload.size()) };
	if (!sendAll(fd_.get(), &h, sizeof(h)) ||
	    !sendAll(fd_.get(), payload.data(), payload.size()))
		return false;
	auto deadline = Clock::now() + timeout;
	for (;;) {
		/* Find a reply magic: whatever came before it is of no one. */
		uint8_t first[4];
		if (!recvAll(fd_.get(), first, 4, deadline))
			return false;
		uint32_t magic;
		std::memcpy(&magic, first, 4);
		while (magic != VMA_REPLY_MAGIC) {
			uint8_t next;
			if (!recvAll(fd_.get(), &next, 1, deadline))
				return false;
			magic = (magic >> 8) | (static_cast<uint32_t>(next) << 24);
		}
		uint8_t rest[12];
		if (!recvAll(fd_.get(), rest, sizeof(rest), deadline))
			return false;
		vma_header r;
		r.magic = magic;
		std::memcpy(&r.seq, rest, 12);
		if (r.len > VMA_MAX_PAYLOAD)
			return false;
		reply.data.resize(r.len);
		if (!recvAll(fd_.get(), reply.data.data(), r.len, deadline))
			return false;
		if (r.seq != seq)
			continue;
		reply.status = r.op;
		reply.ok = r.op == 0;
		return true;
	}
}

AgentReply AgentLink::request(uint32_t op, const std::vector<uint8_t> &payload,
			      std::chrono::milliseconds timeout)
{
	std::lock_guard<std::mutex> guard(lock_);
	AgentReply reply;
	/* A link that failed (the board restarted its agent, say) is opened once more. */
	for (int attempt = 0; attempt < 2; attempt++) {
		if (!fd_.isValid() && !open())
			break;
		if (exchange(op, payload, reply, timeout))
			return reply;
		fd_.reset();
		reply = AgentReply();
	}
	std::fprintf(stderr, "board-vm: no answer from the agent at %s (operation %u)\n",
		     path_.c_str(), op);
	reply.status = EPIPE;
	return reply;
}

std::string Monitor::command(const std::string &line)
{
	std::lock_guard<std::mutex> guard(lock_);
	UniqueFd fd = connectUnix(path_);
	if (!fd.isValid())
		return "";
	auto deadline = Clock::now() + std::chrono::seconds(10);
	/* The monitor greets with a banner and a prompt; each answer ends with one. */
	auto readToPrompt = [&](std::string &text) {
		static const std::string prompt = "(qemu) ";
		char buf[4096];
		while (text.size() < prompt.size() ||
		       text.compare(text.size() - prompt.size(), prompt.size(), prompt) != 0) {
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - Clock::now());
			pollfd pfd = { fd.get(), POLLIN, 0 };
			if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
				return false;
			ssize_t n = recv(fd.get(), buf, sizeof(buf), 0);
			if (n <= 0)
				return false;
			text.append(buf, static_cast<size_t>(n));
		}
		text.erase(text.size() - prompt.size());
		return true;
	};
	std::string banner, answer;
	std::string sent = line + "\n";
	if (!readToPrompt(banner) || !sendAll(fd.get(), sent.data(), sent.size()) ||
	    !readToPrompt(answer)) {
		std::fprintf(stderr, "board-vm: the monitor at %s did not answer \"%s\"\n",
			     path_.c_str(), line.c_str());
		return "";
	}
	/* The monitor echoes the line (with terminal escapes): the answer follows it. */
	size_t eol = answer.find('\n');
	answer = eol == std::string::npos ? "" : answer.substr(eol + 1);
	std::string plain;
	for (char ch : answer)
		if (ch != '\r')
			plain += ch;
	return plain;
}

} /* namespace sim */
