/* SPDX-License-Identifier: MIT */
/*
 * The control file system (see control_fs.h), on libfuse3's low-level API:
 * inode 1 is the directory, inode 2 the file "isp-w02". Reads of the file
 * return nothing; writes are split into lines for the handler.
 */
#define FUSE_USE_VERSION 34
#include "sim/control_fs.h"
#include "sim/fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim
{

namespace
{

const fuse_ino_t fileIno = 2;
const char fileName[] = "isp-w02";

ControlFs &fs(fuse_req_t req)
{
	return *static_cast<ControlFs *>(fuse_req_userdata(req));
}

struct stat attributes(fuse_ino_t ino)
{
	struct stat st {
	};
	st.st_ino = ino;
	st.st_uid = geteuid();
	st.st_gid = getegid();
	if (ino == FUSE_ROOT_ID) {
		st.st_mode = S_IFDIR | 0755;
		st.st_nlink = 2;
	} else {
		st.st_mode = S_IFREG | 0666;
		st.st_nlink = 1;
	}
	return st;
}

void replyAttr(fuse_req_t req, fuse_ino_t ino)
{
	if (ino != FUSE_ROOT_ID && ino != fileIno) {
		fuse_reply_err(req, ENOENT);
		return;
	}
	struct stat st = attributes(ino);
	fuse_reply_attr(req, &st, 0.0);
}

void opLookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	if (parent != FUSE_ROOT_ID || std::strcmp(name, fileName) != 0) {
		fuse_reply_err(req, ENOENT);
		return;
	}
	fuse_entry_param entry{};
	entry.ino = fileIno;
	entry.attr = attributes(fileIno);
	fuse_reply_entry(req, &entry);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
	replyAttr(req, ino);
}

/* Truncation by the shell's redirection: accepted, the file stays empty. */
void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat *, int, fuse_file_info *)
{
	replyAttr(req, ino);
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
	if (ino != fileIno) {
		fuse_reply_err(req, EISDIR);
		return;
	}
	fi->direct_io = 1;
	fi->fh = fs(req).openHandle();
	fuse_reply_open(req, fi);
}

void opCreate(fuse_req_t req, fuse_ino_t, const char *, mode_t, fuse_file_info *)
{
	fuse_reply_err(req, EACCES);
}

void opRead(fuse_req_t req, fuse_ino_t, size_t, off_t, fuse_file_info *)
{
	fuse_reply_buf(req, nullptr, 0);
}

void opWrite(fuse_req_t req, fuse_ino_t, const char *buf, size_t size, off_t, fuse_file_info *fi)
{
	fs(req).write(fi->fh, buf, size);
	fuse_reply_write(req, size);
}

void opFlush(fuse_req_t req, fuse_ino_t, fuse_file_info *)
{
	fuse_reply_err(req, 0);
}

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
{
	fs(req).close(fi->fh);
	fuse_reply_err(req, 0);
}

void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *)
{
	if (ino != FUSE_ROOT_ID) {
		fuse_reply_err(req, ENOTDIR);
		return;
	}
	static const struct {
		const char *name;
		fuse_ino_t ino;
	} entries[] = { { ".", FUSE_ROOT_ID }, { "..", FUSE_ROOT_ID }, { fileName, fileIno } };
	char buf[512];
	size_t used = 0;
	for (off_t i = off; i < 3; i++) {
		struct stat st = attributes(entries[i].ino);
		size_t n = fuse_add_direntry(req, buf + used, std::min(size, sizeof(buf)) - used,
					     entries[i].name, &st, i + 1);
		if (used + n > std::min(size, sizeof(buf)))
			break;
		used += n;
	}
	fuse_reply_buf(req, buf, used);
}

const fuse_lowlevel_ops operations = [] {
	fuse_lowlevel_ops ops{};
	ops.lookup = opLookup;
	ops.getattr = opGetattr;
	ops.setattr = opSetattr;
	ops.open = opOpen;
	ops.create = opCreate;
	ops.read = opRead;
	ops.write = opWrite;
	ops.flush = opFlush;
	ops.release = opRelease;
	ops.readdir = opReaddir;
	return ops;
}();

} /* namespace */

ControlFs::ControlFs(std::string mountpoint, LineHandler handler)
    : mountpoint_(std::move(mountpoint)), handler_(std::move(handler))
{
	UniqueFd fd(open("/dev/fuse", O_RDWR | O_CLOEXEC));
	if (!fd.isValid())
		fatal("control file system", "/dev/fuse");
	std::string options = "fd=" + std::to_string(fd.get()) +
			      ",rootmode=40000,user_id=" + std::to_string(geteuid()) +
			      ",group_id=" + std::to_string(getegid());
	if (mount("board-sim", mountpoint_.c_str(), "fuse.board-sim", MS_NOSUID | MS_NODEV,
		  options.c_str()) < 0)
		fatal("control file system", "mount " + mountpoint_);

	char arg0[] = "board-sim";
	char *argv[] = { arg0, nullptr };
	fuse_args args = FUSE_ARGS_INIT(1, argv);
	session_ = fuse_session_new(&args, &operations, sizeof(operations), this);
	fuse_opt_free_args(&args);
	std::string devPath = "/dev/fd/" + std::to_string(fd.get());
	if (!session_ || fuse_session_mount(session_, devPath.c_str()) != 0)
		fatal("control file system", "session");
	fuseFd_ = fd.release();

	int pipeFds[2];
	if (pipe2(pipeFds, O_CLOEXEC) < 0)
		fatal("control file system", "pipe");
	wakeRead_.reset(pipeFds[0]);
	wakeWrite_.reset(pipeFds[1]);
	thread_ = std::thread(&ControlFs::loop, this);
}

ControlFs::~ControlFs()
{
	if (::write(wakeWrite_.get(), "x", 1) < 0)
		std::fprintf(stderr, "board-sim: control file system: wake-up failed\n");
	thread_.join();
	umount2(mountpoint_.c_str(), MNT_DETACH);
	fuse_session_destroy(session_); /* closes the descriptor: the connection ends */
}

void ControlFs::loop()
{
	fuse_buf buf{};
	for (;;) {
		pollfd fds[2] = { { fuseFd_, POLLIN, 0 }, { wakeRead_.get(), POLLIN, 0 } };
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP)))
			break;
		int n = fuse_session_receive_buf(session_, &buf);
		if (n == -EINTR || n == -EAGAIN)
			continue;
		if (n <= 0)
			break;
		fuse_session_process_buf(session_, &buf);
	}
	std::free(buf.mem);
}

uint64_t ControlFs::openHandle()
{
	std::lock_guard<std::mutex> guard(lock_);
	uint64_t handle = nextHandle_++;
	pending_[handle];
	return handle;
}

void ControlFs::write(uint64_t handle, const char *data, size_t size)
{
	std::string lines;
	{
		std::lock_guard<std::mutex> guard(lock_);
		std::string &pending = pending_[handle];
		pending.append(data, size);
		size_t end = pending.rfind('\n');
		if (end == std::string::npos)
			return;
		lines = pending.substr(0, end + 1);
		pending.erase(0, end + 1);
	}
	for (size_t start = 0, nl; (nl = lines.find('\n', start)) != std::string::npos;
	     start = nl + 1)
		handler_(lines.substr(start, nl - start));
}

void ControlFs::close(uint64_t handle)
{
	std::string rest;
	{
		std::lock_guard<std::mutex> guard(lock_);
		rest = std::move(pending_[handle]);
		pending_.erase(handle);
	}
	if (!rest.empty())
		handler_(rest);
}

} /* namespace sim */
