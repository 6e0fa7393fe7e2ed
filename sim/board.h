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
 *   forwarded over a Unix socket to the Driver below, which answers as the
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
 * Every Board is independent (own root, socket name, FUSE mount), so boards
 * may run side by side in one process and in parallel test processes.
 */
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "sim/isp/visp_layout.h"
#include "sim/isp/visp_sensor.h"

namespace sim
{

/* One ioctl as the program issued it on "/dev/vpix". */
struct IoctlRecord {
	uint32_t cmd;
	int32_t parId;
	uint32_t len;
	uint32_t optParam;
	uint32_t sensorId;
	std::vector<uint8_t> data; /* all 20480 data bytes as the program sent them */
	int result;		   /* what the simulated driver answered: 0 or -1 */
};

/* How a frame writer behaves once triggered. */
enum class FrameMode {
	Normal,	       /* the file grows in pieces to exactly the frame size */
	NeverComplete, /* stops one piece short of the frame size */
	Overshoot,     /* grows past the frame size without ever being exactly it */
	NoFile,	       /* raw: the control write creates nothing; NV12: nothing is written */
};

struct RawFrameSettings {
	using Mode = FrameMode;
	uint32_t frameSize = 1920 * 1080 * 2; /* bytes of one frame (snap0 and snap1 alike) */
	unsigned bitDepth = 10;		      /* bits of each 16-bit little-endian sample */
	unsigned width = 0;		      /* samples per line of the pattern; 0: 1920 */
	unsigned height = 0;		      /* informative only; the size decides */
	Mode mode = Mode::Normal;
	std::optional<Mode> secondMode; /* snap1.raw's mode; unset: the same as mode */
	unsigned pieces = 8;		/* writes per frame (at least 1) */
	std::chrono::milliseconds pieceDelay{ 2 };
	/* The control write returns this long after the frames start: a driver
	 * write that hangs. */
	std::chrono::milliseconds controlStall{ 0 };
};

struct Nv12Settings {
	using Mode = FrameMode;
	uint32_t frameSize = 1920 * 1080 * 3 / 2;
	unsigned width = 0;  /* pixels per line; 0: 1920 */
	unsigned height = 0; /* lines of the Y plane; 0: frameSize * 2 / 3 / width */
	Mode mode = Mode::Normal;
	unsigned pieces = 8;
	std::chrono::milliseconds pieceDelay{ 2 };
};

/*
 * What the simulated camera looks at, and the truths of its sensor (see
 * sim/isp/visp_scene.h and visp_sensor.h; docs/simulated-isp.md). With the
 * pattern scene the frames are the test patterns below; with any other the
 * raw frames are the scene through the sensor and the NV12 frames those
 * through the image pipeline under the module stores. The sensor's bit
 * depth is the raw frames' (RawFrameSettings::bitDepth), not sensor.bits.
 */
enum class SceneKind {
	Pattern = VISP_SCENE_PATTERN,
	Chart = VISP_SCENE_CHART,
	Flat = VISP_SCENE_FLAT,
	Dark = VISP_SCENE_DARK,
};

struct SceneSettings {
	SceneKind kind = SceneKind::Pattern;
	unsigned kelvin = VISP_KELVIN_DEFAULT; /* illuminant, 2000..12000 K */
	unsigned light = VISP_LIGHT_DEFAULT;   /* relative light level */
	visp_sensor sensor = defaultSensor();  /* seed, pedestal, Bayer order, ... */
	visp_chart_place chart{};	       /* where the chart lies; not placed: the default */

	static visp_sensor defaultSensor();
	visp_scene scene() const;
};

/*
 * The frame contents the writers produce with the pattern scene, so tests
 * can compare: a Bayer test pattern (RGGB tiles, ramps of bitDepth bits) for
 * raw frame index 0 or 1 (the two differ), and colour bars for NV12. Each is
 * exactly frameSize bytes.
 */
std::vector<uint8_t> rawPattern(const RawFrameSettings &settings, unsigned index);
std::vector<uint8_t> nv12Pattern(const Nv12Settings &settings);

/* Default contents of the driver's stores (what a fresh Driver holds). */
std::vector<uint8_t> defaultModule(int parId);
std::vector<uint8_t> defaultAeInfo();
std::vector<uint8_t> defaultAwbInfo();

/*
 * The simulated ISP driver and frame writers. Thread-safe.
 *
 * Module stores: one per parId 0..25, each with a default length (top: 456
 * bytes with sensor names "imx307", "gc2053" and "" in records 0..2, WDR off,
 * multiSensorMode 0; the others a few hundred bytes to a few KiB) filled with
 * a recognisable pattern (defaultModule()), over which the fields the
 * simulated ISP reads hold their untuned values (the profile's, sim/isp/visp_layout.h).
 * - Module read (0x20007400): len = store size (or the override of
 *   setReportedLen) and the store copied to data (at most 20480 bytes).
 * - Module write (0x20007401): the block's len is whatever the last read
 *   left, so the first (store size) bytes of data become the module's new
 *   content; the store keeps its size.
 * - AE/AWB information read/write and AE limits write use their own records,
 *   whatever the parId; reads set len to the record's size.
 * - A parId outside 0..25 on a module command: -1 with EINVAL.
 * Every call is recorded, failed ones included.
 */
class Driver
{
public:
	class Impl;

	virtual void setModule(int parId, std::vector<uint8_t> bytes); /* read returns len = size */
	virtual std::vector<uint8_t> module(int parId) const;	       /* last write or set */
	virtual void setReportedLen(int parId,
				    std::optional<uint32_t> len); /* len a read reports */

	virtual void setAeInfo(std::vector<uint8_t> bytes);
	virtual void setAwbInfo(std::vector<uint8_t> bytes);
	virtual std::vector<uint8_t> aeInfo() const;
	virtual std::vector<uint8_t> awbInfo() const;
	/* The first AE_LIMITS_SIZE data bytes of the last AE limits write (zeros before). */
	virtual std::vector<uint8_t> aeLimits() const;
	static constexpr size_t AE_LIMITS_SIZE = VISP_AE_LIMITS_SIZE;

	/* Edit the top block (parId 0) store. */
	virtual void setSensorName(unsigned sensor, const std::string &name);
	virtual void setWdrEnable(unsigned sensor, uint32_t value);
	virtual void setMultiSensorMode(uint32_t value);

	virtual void setFailAll(bool fail); /* every ioctl returns -1 with EIO (still recorded) */
	/* Module writes of parId return -1 with EIO (the simulated driver only, not the VM's). */
	virtual void setFailWrites(int parId, bool fail);

	virtual std::vector<IoctlRecord> ioctls() const;
	virtual void clearIoctls();
	/* True once at least count ioctls are recorded. */
	virtual bool waitForIoctls(size_t count, std::chrono::milliseconds timeout) const;

	/* Events on "/dev/vpix": a record 00 00 mode; a read failing with EIO; a read of 0. */
	virtual void injectEvent(uint8_t mode);
	virtual void injectFailedRead();
	virtual void injectEmptyRead();

	virtual void setRaw(const RawFrameSettings &settings);
	virtual void setNv12(const Nv12Settings &settings);
	virtual RawFrameSettings raw() const;
	virtual Nv12Settings nv12() const;
	/* Raw and NV12 frames of width x height, heights too; the writers' other settings kept. */
	void setFrameSize(unsigned width, unsigned height);

	/* The scene and the sensor's truths; frames made from now on show them. */
	virtual void setScene(const SceneSettings &settings);
	virtual SceneSettings scene() const;

	/* Lines written to isp-w02, without their newline, in order. */
	virtual std::vector<std::string> controlWrites() const;
	/* The bytes the last raw capture wrote to snap0.raw (0) / snap1.raw (1). */
	virtual std::vector<uint8_t> lastRaw(unsigned index) const;
	/* The bytes the last NV12 capture wrote, and the board path it wrote them to. */
	virtual std::vector<uint8_t> lastNv12() const;
	virtual std::string lastNv12File() const;
	/* True once no frame writer is busy (all pieces written or abandoned). */
	virtual bool waitIdle(std::chrono::milliseconds timeout) const;

	explicit Driver(Impl &impl) : impl_(&impl) {}
	virtual ~Driver() = default;
	Driver(const Driver &) = delete;
	Driver &operator=(const Driver &) = delete;

protected:
	Driver() = default; /* a driver that is not the in-process simulator */

private:
	Impl *impl_ = nullptr;
};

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
