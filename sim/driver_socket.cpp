/* SPDX-License-Identifier: MIT */
/*
 * The driver socket (see driver_socket.h). Names are made unique by the
 * process id, a counter and a random word, so boards of one process and of
 * parallel processes never meet.
 */
#include "sim/driver_socket.h"
#include "sim/fatal.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim/preload/vpix_sim_proto.h"
#include "sim/socket_io.h"

namespace sim
{

namespace
{

std::string uniqueName()
{
	static std::atomic<unsigned> counter{ 0 };
	std::random_device random;
	char name[64];
	std::snprintf(name, sizeof(name), "board-sim-%d-%u-%08x", static_cast<int>(getpid()),
		      counter++, static_cast<unsigned>(random()));
	return name;
}

} /* namespace */

DriverSocket::DriverSocket(Driver::Impl &driver) : driver_(driver), name_(uniqueName())
{
	listen_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
	if (!listen_.isValid())
		fatal("driver socket", "socket");
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::memcpy(addr.sun_path + 1, name_.data(), name_.size());
	socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
	if (bind(listen_.get(), reinterpret_cast<sockaddr *>(&addr), len) < 0 ||
	    listen(listen_.get(), 16) < 0)
		fatal("driver socket", "bind");
	int pipeFds[2];
	if (pipe2(pipeFds, O_CLOEXEC) < 0)
		fatal("driver socket", "pipe");
	wakeRead_.reset(pipeFds[0]);
	wakeWrite_.reset(pipeFds[1]);
	acceptor_ = std::thread(&DriverSocket::acceptLoop, this);
}

DriverSocket::~DriverSocket()
{
	{
		std::lock_guard<std::mutex> guard(lock_);
		stopping_ = true;
		for (auto &fd : connections_)
			shutdown(fd.get(), SHUT_RDWR);
	}
	if (write(wakeWrite_.get(), "x", 1) < 0)
		std::fprintf(stderr, "board-sim: driver socket: wake-up failed\n");
	acceptor_.join();
	for (auto &server : servers_)
		server.join();
}

void DriverSocket::acceptLoop()
{
	for (;;) {
		pollfd fds[2] = { { listen_.get(), POLLIN, 0 }, { wakeRead_.get(), POLLIN, 0 } };
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if (fds[1].revents)
			return;
		int fd = accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0)
			continue;
		std::lock_guard<std::mutex> guard(lock_);
		if (stopping_) {
			close(fd);
			return;
		}
		connections_.emplace_back(fd);
		servers_.emplace_back(&DriverSocket::serve, this, fd);
	}
}

void DriverSocket::serve(int fd)
{
	auto request = std::make_unique<vpix_sim_request>();
	auto reply = std::make_unique<vpix_sim_reply>();
	while (recvAll(fd, request.get(), sizeof(*request))) {
		std::memcpy(reply->block, request->block, sizeof(reply->block));
		int error = 0;
		reply->result = driver_.handle(request->cmd, reply->block, error);
		reply->error = error;
		if (!sendAll(fd, reply.get(), sizeof(*reply)))
			break;
	}
}

} /* namespace sim */
