/* SPDX-License-Identifier: MIT */
/*
 * The driver's control directory "/proc/qv/isp" of the simulated board: a
 * FUSE file system holding one file, "isp-w02".
 *
 * A /proc control file acts on a write before the write returns; a FUSE
 * file does too, since the kernel waits for this process's answer. Opening
 * with truncation (the shell's "echo ... > isp-w02") is accepted, and each
 * complete line written (or the rest at close) is handed to the callback
 * before the write is answered.
 *
 * The mount is made with mount(2) on a descriptor of /dev/fuse opened here,
 * and served by a thread that polls that descriptor and a wake-up pipe.
 * Teardown stops the thread, detaches the mount and closes the descriptor,
 * which ends the connection even where another mount namespace still holds
 * a copy of the mount.
 */
#ifndef SIM_CONTROL_FS_H
#define SIM_CONTROL_FS_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/unique_fd.h"

struct fuse_session;

namespace sim
{

class ControlFs
{
public:
	using LineHandler = std::function<void(const std::string &)>;

	ControlFs(std::string mountpoint, LineHandler handler);
	~ControlFs();
	ControlFs(const ControlFs &) = delete;
	ControlFs &operator=(const ControlFs &) = delete;

	/* Called from the FUSE callbacks. */
	uint64_t openHandle();
	void write(uint64_t handle, const char *data, size_t size);
	void close(uint64_t handle);

private:
	void loop();

	std::string mountpoint_;
	LineHandler handler_;
	fuse_session *session_ = nullptr;
	int fuseFd_ = -1; /* owned by the session */
	UniqueFd wakeRead_, wakeWrite_;
	std::thread thread_;

	std::mutex lock_;
	uint64_t nextHandle_ = 1;
	std::map<uint64_t, std::string> pending_; /* partial lines, by open handle */
};

} /* namespace sim */

#endif /* SIM_CONTROL_FS_H */
