/* SPDX-License-Identifier: MIT */
/*
 * The reference sender of frames (see reference_server.h): plain blocking
 * sockets, one allocation, one read per file and one send loop.
 */
#include "bench/reference_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/board_daemon.h"
#include "sim/socket_io.h"

namespace bench
{

namespace
{

/* Reads a whole file into dst, at most len bytes; the count read. */
size_t readFile(const std::string &path, uint8_t *dst, size_t len)
{
	UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
	size_t done = 0;
	while (fd.isValid() && done < len) {
		ssize_t n = read(fd.get(), dst + done, len - done);
		if (n <= 0)
			break;
		done += size_t(n);
	}
	return done;
}

struct FreeDeleter {
	void operator()(uint8_t *p) const { std::free(p); }
};

} /* namespace */

ReferenceServer::ReferenceServer(std::string frameDir, std::function<void()> order)
    : frameDir_(std::move(frameDir)), order_(std::move(order))
{
	listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
	int on = 1;
	setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	if (bind(listener_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0 ||
	    listen(listener_.get(), 4) < 0 ||
	    getsockname(listener_.get(), reinterpret_cast<sockaddr *>(&addr), &len) < 0)
		die("reference server: cannot listen");
	port_ = ntohs(addr.sin_port);
	thread_ = std::thread(&ReferenceServer::run, this);
}

ReferenceServer::~ReferenceServer()
{
	stopping_ = true;
	shutdown(listener_.get(), SHUT_RDWR);
	thread_.join();
}

void ReferenceServer::run()
{
	while (!stopping_) {
		UniqueFd conn(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
		if (!conn.isValid()) {
			if (errno == EINTR)
				continue;
			return;
		}
		for (;;) {
			uint32_t words[5];
			if (!sim::recvAll(conn.get(), words, sizeof(words)))
				break;
			Request req{ ntohl(words[0]), ntohl(words[1]), ntohl(words[2]),
				     ntohl(words[3]), ntohl(words[4]) };
			if (req.optMode != 3 || !frame(conn.get(), req))
				break;
		}
	}
}

bool ReferenceServer::frame(int fd, const Request &req)
{
	const size_t len = req.checkDataLen;
	std::unique_ptr<uint8_t, FreeDeleter> buf(static_cast<uint8_t *>(std::malloc(len)));
	if (!buf)
		return false;
	if ((req.optParam & OrderFirst) && order_)
		order_();
	const unsigned frames = req.optParam & TwoFrames ? 2 : 1;
	const size_t frameSize = len / frames;
	for (unsigned i = 0; i < frames; i++)
		readFile(frameDir_ + "/snap" + std::to_string(i) + ".raw",
			 buf.get() + i * frameSize, frameSize);
	return sim::sendAll(fd, buf.get(), len);
}

} /* namespace bench */
