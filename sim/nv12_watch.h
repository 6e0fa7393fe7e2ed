/* SPDX-License-Identifier: MIT */
/*
 * Notices the NV12 frame files that a program creates on the board.
 *
 * The capture re-creates "/tmp/mountdir" and then creates the empty
 * "/tmp/mountdir/ispsnap0.nv12" (or "ispsnap3.nv12") in it. An inotify
 * watch on the board's tmp/ sees the directory appear; a watch on the new
 * directory (plus a scan, for a file made before the watch) sees the file.
 * Each file is reported once per directory, by its board path.
 */
#ifndef SIM_NV12_WATCH_H
#define SIM_NV12_WATCH_H

#include <functional>
#include <set>
#include <string>
#include <thread>

#include "common/unique_fd.h"

namespace sim
{

class Nv12Watch
{
public:
	using Handler = std::function<void(const std::string &boardPath)>;

	Nv12Watch(std::string root, Handler handler);
	~Nv12Watch();
	Nv12Watch(const Nv12Watch &) = delete;
	Nv12Watch &operator=(const Nv12Watch &) = delete;

private:
	void loop();
	void watchDirectory();
	void found(const std::string &name);

	std::string root_;
	Handler handler_;
	UniqueFd inotify_;
	UniqueFd wakeRead_, wakeWrite_;
	int tmpWatch_ = -1;
	int dirWatch_ = -1;
	std::set<std::string> seen_;
	std::thread thread_;
};

} /* namespace sim */

#endif /* SIM_NV12_WATCH_H */
