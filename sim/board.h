/* SPDX-License-Identifier: MIT */
/*
 * The simulated camera board, used in-process by the tests and by board-sim.
 *
 * A Board is a fresh directory laid out like the board's root file system
 * (dev/vpix, proc/qv/isp/isp-w02, tmp/, etc/sensor/, dev/mtdblock1, ...) into
 * which a program is launched, chrooted, through board-launch. Nothing of the
 * simulation is compiled into the program: it sees only the system-call
 * boundary.
 *
 * - "/dev/vpix" is a FIFO. Events are 3-byte records written into it.
 * - The ioctls on it are caught by the preload library (vpix_sim_preload) and
 *   forwarded over a Unix socket to the Driver (sim/driver.h), which answers as the
 *   ISP driver would and records every call.
 * - "/proc/qv/isp" is a FUSE mount served by this process: a line written to
 *   "isp-w02" is acted on before the write returns, as a /proc control file
 *   is. "snapraw S 1" creates or empties "/tmp/snap0.raw" (and
 *   "/tmp/snap1.raw" with WDR on), then a writer thread fills it in pieces.
 * - New files "/tmp/mountdir/ispsnap{0,3}.nv12" are noticed through inotify
 *   and filled in place, in pieces, with an NV12 frame.
 *
 * The program sees the host's /usr (read-only), /dev/null and its own
 * /proc/PID (as /proc/self), nothing else of the host. Its working directory
 * is the board's /.
 *
 * Mount namespace: when this library is loaded (a static constructor, before
 * any thread exists) the process moves into a private mount namespace (and,
 * when not root, first into a user namespace that maps it to root; FUSE then
 * needs a /dev/fuse it may open), so the FUSE mounts vanish with the process
 * even when it crashes. Teardown still unmounts explicitly; the root of a
 * killed process is removed by the next Board made in the same directory.
 *
 * The board's parts have headers of their own, which this one includes:
 * sim/frame_settings.h (frame writers' settings, the scene, the patterns)
 * and sim/driver.h (the simulated driver the tests inspect and steer).
 *
 * Every Board is independent (own root, socket name, FUSE mount), so boards
 * may run side by side in one process and in parallel test processes.
 */
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "sim/driver.h"
#include "sim/frame_settings.h"

namespace sim
{

/* How a program is run on the board. */
struct Runner {
	/*
	 * A qemu-user style prefix, e.g. { "qemu-mipsel", "-L", "/usr/mipsel-linux-gnu" };
	 * empty: run natively. The -L path is looked up inside the board root. With
	 * a prefix, the preload variables reach the guest through "-E NAME=VALUE".
	 */
	std::vector<std::string> prefix;
	/*
	 * Host path of the preload library matching the program: by default the
	 * host build's; "" = none (a static program, which cannot load one).
	 */
	std::string preload = hostPreload();
	/* Host directory -> board directory, bind-mounted read-only. */
	std::vector<std::pair<std::string, std::string>> binds;
	/* Extra environment variables of the program ("NAME=VALUE"). */
	std::vector<std::string> env;

	static std::string hostPreload(); /* the host build's libvpix_sim_preload.so */
	/*
	 * qemu-mipsel with the given sysroot and the preload built for it. A sysroot
	 * under /usr is reachable as it is; any other is bind-mounted at
	 * "/.sim/sysroot" in the board.
	 */
	static Runner qemu(const std::string &sysroot, const std::string &preload);
};

class Board
{
public:
	struct Options {
		bool device = true; /* create dev/vpix */
		/*
		 * Non-empty: the program runs in a new network namespace with lo up and
		 * an interface eth0 carrying these addresses ("10.1.2.3/24"), in order.
		 */
		std::vector<std::string> netnsAddresses;
		bool echo = false; /* also copy the program's output to this process's */
	};

	Board();
	explicit Board(Options options);
	~Board(); /* stops the program (SIGKILL), unmounts, removes the root */
	Board(const Board &) = delete;
	Board &operator=(const Board &) = delete;

	const std::string &root() const; /* host path of the board root */
	std::string hostPath(const std::string &boardPath) const;
	Driver &driver();

	/* Board paths ("/etc/sensor/imx307-m71.bin"); parent directories are created. */
	void writeFile(const std::string &boardPath, const std::vector<uint8_t> &bytes,
		       mode_t mode = 0644);
	std::vector<uint8_t> readFile(const std::string &boardPath) const; /* empty if missing */
	bool exists(const std::string &boardPath) const;
	void removeFile(const std::string &boardPath);
	/* A symbolic link at boardPath to target (a board path, which need not exist). */
	void makeSymlink(const std::string &target, const std::string &boardPath);
	bool isSymlink(const std::string &boardPath) const;
	/* A FIFO at boardPath, in place of what was there. */
	void makeFifo(const std::string &boardPath);

	/*
	 * Starts another user of the board (uid and gid 65534) who, until
	 * stopIntruder() or the Board's end (at most two minutes), re-creates
	 * the directory dir (mode 0777) whenever it is missing and plants in it
	 * name as a symbolic link to target: what any user of a real board can
	 * do in /tmp. Needs root.
	 */
	void startIntruder(const std::string &dir, const std::string &name,
			   const std::string &target);
	void stopIntruder();

	/* The program's open descriptors, as /proc/PID/fd names them; empty once it has ended. */
	std::vector<std::string> descriptors() const;
	/* Sets the running program's descriptor limit (RLIMIT_NOFILE's soft one); false if not. */
	bool limitDescriptors(unsigned n);

	/*
	 * Copies hostBinary into the board root ("/" + its file name) and launches
	 * it with args through board-launch. The launched pid is the program's own;
	 * its stdout is a pty (line-buffered), its stderr a pipe.
	 */
	void start(const std::string &hostBinary, const std::vector<std::string> &args,
		   const Runner &runner = {});
	pid_t pid() const; /* the launched pid (kept after the exit); -1 before start */
	bool running() const;

	std::string out() const;
	std::string err() const;
	bool waitForOut(const std::string &text,
			std::chrono::milliseconds timeout = std::chrono::seconds(10),
			size_t occurrences = 1) const;
	bool waitForErr(const std::string &text,
			std::chrono::milliseconds timeout = std::chrono::seconds(10),
			size_t occurrences = 1) const;

	/*
	 * Sends sig and waits for the exit: the exit status, or 128 + signal. A
	 * program still running after the grace period is killed (giving 137).
	 */
	int stop(int sig = SIGINT, std::chrono::milliseconds grace = std::chrono::seconds(10));
	/* Waits for the program to exit by itself; its status as above, -1 on time-out. */
	int wait(std::chrono::milliseconds timeout);

	class Impl;

private:
	std::unique_ptr<Impl> impl_;
};

uint16_t freePort();	/* a free TCP port on 127.0.0.1, kept from others (board.cpp) */
std::string buildDir(); /* the build tree (holds sim/board-launch, the preload) */
std::string launcher(); /* host path of board-launch */

} /* namespace sim */

#endif /* SIM_BOARD_H */
