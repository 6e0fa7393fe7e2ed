/* SPDX-License-Identifier: MIT */
/*
 * The simulator's end of the preload library's socket.
 *
 * Listens on an abstract Unix socket of a unique name; each connection (one
 * per launched program, or one handed down by the launcher) is served on a
 * thread of its own: a request of the command and the 20496-byte block is
 * passed to Driver::Impl::handle() and answered with the result, the errno
 * value and the block as the driver left it.
 */
#ifndef SIM_DRIVER_SOCKET_H
#define SIM_DRIVER_SOCKET_H

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "sim/driver_impl.h"

namespace sim
{

class DriverSocket
{
public:
	explicit DriverSocket(Driver::Impl &driver);
	~DriverSocket();
	DriverSocket(const DriverSocket &) = delete;
	DriverSocket &operator=(const DriverSocket &) = delete;

	const std::string &name() const { return name_; }

private:
	void acceptLoop();
	void serve(int fd);

	Driver::Impl &driver_;
	std::string name_;
	UniqueFd listen_;
	UniqueFd wakeRead_, wakeWrite_;
	std::thread acceptor_;

	std::mutex lock_;
	bool stopping_ = false;
	std::vector<UniqueFd> connections_;
	std::vector<std::thread> servers_;
};

} /* namespace sim */

#endif /* SIM_DRIVER_SOCKET_H */
