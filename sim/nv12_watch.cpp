/* SPDX-License-Identifier: MIT */
/*
 * The NV12 file watcher (see nv12_watch.h).
 */
#include "sim/nv12_watch.h"
#include "sim/fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace sim
{

namespace
{

const char dirName[] = "mountdir";
const char *const frameNames[] = { "ispsnap0.nv12", "ispsnap3.nv12" };

bool isFrameName(const std::string &name)
{
	for (const char *frame : frameNames)
		if (name == frame)
			return true;
	return false;
}

} /* namespace */

Nv12Watch::Nv12Watch(std::string root, Handler handler)
    : root_(std::move(root)), handler_(std::move(handler))
{
	inotify_.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
	if (!inotify_.isValid())
		fatal("NV12 watch", "inotify");
	tmpWatch_ = inotify_add_watch(inotify_.get(), (root_ + "/tmp").c_str(),
				      IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
	if (tmpWatch_ < 0)
		fatal("NV12 watch", "watch tmp");
	int pipeFds[2];
	if (pipe2(pipeFds, O_CLOEXEC) < 0)
		fatal("NV12 watch", "pipe");
	wakeRead_.reset(pipeFds[0]);
	wakeWrite_.reset(pipeFds[1]);
	watchDirectory();
	thread_ = std::thread(&Nv12Watch::loop, this);
}

Nv12Watch::~Nv12Watch()
{
	if (write(wakeWrite_.get(), "x", 1) < 0)
		std::fprintf(stderr, "board-sim: NV12 watch: wake-up failed\n");
	thread_.join();
}

/* (Re)starts watching tmp/mountdir, and reports the frame files it already holds. */
void Nv12Watch::watchDirectory()
{
	std::string dir = root_ + "/tmp/" + dirName;
	int wd = inotify_add_watch(inotify_.get(), dir.c_str(),
				   IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
	if (wd < 0)
		return;
	if (wd != dirWatch_)
		seen_.clear();
	dirWatch_ = wd;
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	while (dirent *entry = readdir(d))
		found(entry->d_name);
	closedir(d);
}

void Nv12Watch::found(const std::string &name)
{
	if (!isFrameName(name) || !seen_.insert(name).second)
		return;
	handler_(std::string("/tmp/") + dirName + "/" + name);
}

void Nv12Watch::loop()
{
	alignas(inotify_event) char buf[4096];
	for (;;) {
		pollfd fds[2] = { { inotify_.get(), POLLIN, 0 }, { wakeRead_.get(), POLLIN, 0 } };
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if (fds[1].revents)
			return;
		ssize_t n = read(inotify_.get(), buf, sizeof(buf));
		for (ssize_t off = 0; off < n;) {
			auto *event = reinterpret_cast<inotify_event *>(buf + off);
			std::string name = event->len ? event->name : "";
			if (event->wd == tmpWatch_ && name == dirName)
				watchDirectory();
			else if (event->wd == dirWatch_ && event->wd >= 0)
				found(name);
			if (event->wd == dirWatch_ && (event->mask & IN_IGNORED))
				dirWatch_ = -1;
			off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
		}
	}
}

} /* namespace sim */
