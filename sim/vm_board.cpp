/* SPDX-License-Identifier: MIT */
/*
 * The emulated board behind sim::Board: a qemu-system-mipsel guest booted by
 * scripts/vm/vm.sh, running the program itself on a real MIPS kernel, with
 * the simulated driver as a kernel module (sim/kmod/vpix_sim_ctl.h). Chosen
 * when TS_BOARD_VM names the board's run directory.
 *
 * - Files are the guest's: writeFile/readFile/exists/removeFile go to the
 *   agent; "/dev/mtdblock1" is made a real MTD block device over the image
 *   written to it (padded with zeros to whole 4 KiB erase blocks); an image
 *   shorter than one block becomes a plain file of that name.
 * - start() places the program in the guest's RAM (/run/prog/) and starts it
 *   there; its output is fetched from the agent as the tests ask for it.
 *   The port the arguments name (as the daemon reads them: digits first, the
 *   low 16 bits) is forwarded from 127.0.0.1 on the host to the address the
 *   daemon binds in the guest, so the tests' addresses need no translation.
 *   The forward is made once the guest's TCP table shows the daemon
 *   listening (a watcher thread looks): qemu accepts on a forwarded port
 *   whether or not anything listens behind it, and a client would take that
 *   for a daemon that is up.
 * - Driver calls become requests on the module's control device; the
 *   module renders scenes with the host's ISP library (sim/isp/).
 * - The first Board of a process resets the board (programs killed, files,
 *   forwards and the driver back to their defaults); a Board made while
 *   another lives shares the guest with it, as two programs on one board.
 * hostPath() names a file in a host scratch directory of the Board, for
 * tools that run on the host beside it.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>

#include "sim/board_impl.h"
#include "sim/kmod/vpix_sim_ctl.h"
#include "sim/vm/vm_agent_proto.h"
#include "sim/vm_link.h"

namespace fs = std::filesystem;

namespace sim
{

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr const char *kMtdPath = "/dev/mtdblock1";
constexpr const char *kGuestAddress = "10.0.2.15"; /* qemu's user network */
constexpr size_t kEraseBlock = 4096;
constexpr size_t kPutPiece = 1u << 20;

void complain(const std::string &what)
{
	std::fprintf(stderr, "board-vm: %s\n", what.c_str());
}

/* The lines to one board, shared by every Board of the process. */
struct Guest {
	explicit Guest(const std::string &runDir)
	    : agent(runDir + "/agent.sock"), monitor(runDir + "/monitor.sock")
	{
	}
	AgentLink agent;
	Monitor monitor;
	std::atomic<int> boards{ 0 };
};

Guest &guestAt(const std::string &runDir)
{
	static std::mutex lock;
	static std::vector<std::pair<std::string, std::unique_ptr<Guest>>> guests;
	std::lock_guard<std::mutex> guard(lock);
	for (auto &g : guests)
		if (g.first == runDir)
			return *g.second;
	guests.emplace_back(runDir, std::make_unique<Guest>(runDir));
	return *guests.back().second;
}

/* A request whose failure is only logged. */
AgentReply ask(Guest &g, uint32_t op, const Bytes &payload, const std::string &what,
	       std::chrono::milliseconds timeout = 60s)
{
	AgentReply r = g.agent.request(op, payload, timeout);
	if (!r.ok)
		complain(what + ": " + std::strerror(static_cast<int>(r.status)));
	return r;
}

Bytes pathPayload(const std::string &path)
{
	Bytes p;
	putText(p, path);
	return p;
}

/* Runs argv in the guest; its exit status (-1 when it did not run) and output. */
int exec(Guest &g, const std::vector<std::string> &argv, std::string *output = nullptr,
	 std::chrono::milliseconds timeout = 30s)
{
	Bytes p;
	putWord(p, static_cast<uint32_t>(timeout.count()));
	for (auto &w : argv)
		putText(p, w);
	AgentReply r = ask(g, VMA_EXEC, p, "running " + argv[0], timeout + 10s);
	if (!r.ok || r.data.size() < 4)
		return -1;
	int status = static_cast<int>(wordAt(r.data, 0));
	std::string text(r.data.begin() + 4, r.data.end());
	if (output)
		*output = text;
	else if (status != 0)
		complain(argv[0] + " ended with " + std::to_string(status) + ": " + text);
	return status;
}

/* The port the daemon binds for its second argument: sscanf("%d") and the low 16 bits. */
uint16_t listenPort(const std::vector<std::string> &args)
{
	if (args.size() < 2)
		return 9000;
	int value = -1;
	if (std::sscanf(args[1].c_str(), "%d", &value) != 1)
		value = -1;
	return static_cast<uint16_t>(value);
}

class VmDriver : public Driver
{
public:
	explicit VmDriver(Guest &g) : g_(g) {}

	/* One control request; status (< 0: -errno, or -EPIPE without an answer) and data. */
	int32_t ctl(uint32_t op, uint32_t arg0 = 0, uint32_t arg1 = 0, const Bytes &data = {},
		    Bytes *answer = nullptr) const
	{
		vpix_ctl_req req = { op, arg0, arg1, static_cast<uint32_t>(data.size()) };
		Bytes p(reinterpret_cast<const uint8_t *>(&req),
			reinterpret_cast<const uint8_t *>(&req) + sizeof(req));
		p.insert(p.end(), data.begin(), data.end());
		AgentReply r = g_.agent.request(VMA_CTL, p);
		if (!r.ok || r.data.size() < sizeof(vpix_ctl_resp)) {
			complain("driver control " + std::to_string(op) + ": " +
				 std::strerror(r.ok ? EPROTO : static_cast<int>(r.status)));
			return -EPIPE;
		}
		vpix_ctl_resp resp;
		std::memcpy(&resp, r.data.data(), sizeof(resp));
		if (answer)
			answer->assign(r.data.begin() + sizeof(resp), r.data.end());
		if (resp.status < 0)
			complain("driver control " + std::to_string(op) + ": " +
				 std::strerror(-resp.status));
		return resp.status;
	}

	/* An object read in pieces from arg1 offsets; its whole size is each answer's status. */
	Bytes object(uint32_t op, uint32_t arg0 = 0) const
	{
		Bytes all;
		for (;;) {
			Bytes piece;
			int32_t size = ctl(op, arg0, static_cast<uint32_t>(all.size()), {}, &piece);
			if (size < 0)
				return all;
			all.insert(all.end(), piece.begin(), piece.end());
			if (piece.empty() || all.size() >= static_cast<size_t>(size)) {
				all.resize(std::min(all.size(), static_cast<size_t>(size)));
				return all;
			}
		}
	}

	template <typename T>
	T record(uint32_t op) const
	{
		Bytes b;
		T t{};
		if (ctl(op, 0, 0, {}, &b) >= 0 && b.size() >= sizeof(T))
			std::memcpy(&t, b.data(), sizeof(T));
		return t;
	}

	template <typename T>
	static Bytes bytesOf(const T &t)
	{
		return Bytes(reinterpret_cast<const uint8_t *>(&t),
			     reinterpret_cast<const uint8_t *>(&t) + sizeof(T));
	}

	/* The module's defaults, and the host's default palette (the module cannot work one out).
	 */
	void reset()
	{
		ctl(VPIX_CTL_OP_RESET);
		setScene(SceneSettings());
	}

	void setModule(int parId, Bytes bytes) override
	{
		ctl(VPIX_CTL_OP_SET_MODULE, static_cast<uint32_t>(parId), 0, bytes);
	}
	Bytes module(int parId) const override
	{
		Bytes b;
		ctl(VPIX_CTL_OP_GET_MODULE, static_cast<uint32_t>(parId), 0, {}, &b);
		return b;
	}
	void setReportedLen(int parId, std::optional<uint32_t> len) override
	{
		if (len)
			ctl(VPIX_CTL_OP_SET_REPORTED_LEN, static_cast<uint32_t>(parId), *len);
		else
			ctl(VPIX_CTL_OP_CLEAR_REPORTED_LEN, static_cast<uint32_t>(parId));
	}
	void setAeInfo(Bytes bytes) override { ctl(VPIX_CTL_OP_SET_AE_INFO, 0, 0, bytes); }
	void setAwbInfo(Bytes bytes) override { ctl(VPIX_CTL_OP_SET_AWB_INFO, 0, 0, bytes); }
	Bytes aeInfo() const override { return object(VPIX_CTL_OP_GET_AE_INFO); }
	Bytes awbInfo() const override { return object(VPIX_CTL_OP_GET_AWB_INFO); }
	Bytes aeLimits() const override
	{
		Bytes b;
		ctl(VPIX_CTL_OP_GET_AE_LIMITS, 0, 0, {}, &b);
		b.resize(kAeLimitsSize, 0);
		return b;
	}
	void setSensorName(unsigned sensor, const std::string &name) override
	{
		ctl(VPIX_CTL_OP_SET_SENSOR_NAME, sensor, 0, Bytes(name.begin(), name.end()));
	}
	void setWdrEnable(unsigned sensor, uint32_t value) override
	{
		ctl(VPIX_CTL_OP_SET_WDR_ENABLE, sensor, value);
	}
	void setMultiSensorMode(uint32_t value) override
	{
		ctl(VPIX_CTL_OP_SET_MULTI_SENSOR_MODE, value);
	}
	void setFailAll(bool fail) override { ctl(VPIX_CTL_OP_SET_FAIL_ALL, fail ? 1 : 0); }

	std::vector<IoctlRecord> ioctls() const override
	{
		auto count = record<vpix_ctl_count>(VPIX_CTL_OP_IOCTL_COUNT);
		std::vector<IoctlRecord> all;
		for (uint32_t i = 0; i < count.held; i++) {
			Bytes b;
			if (ctl(VPIX_CTL_OP_GET_IOCTL, i, 0, {}, &b) < 0 ||
			    b.size() < sizeof(vpix_ctl_ioctl))
				break;
			const auto *rec = reinterpret_cast<const vpix_ctl_ioctl *>(b.data());
			all.push_back(
				{ rec->cmd, rec->par_id, rec->len, rec->opt_param, rec->sensor_id,
				  Bytes(rec->data, rec->data + sizeof(rec->data)), rec->result });
		}
		return all;
	}
	void clearIoctls() override { ctl(VPIX_CTL_OP_CLEAR_IOCTLS); }
	/* Polled from here: a wait in the guest would hold the agent's other work up. */
	bool waitForIoctls(size_t count, std::chrono::milliseconds timeout) const override
	{
		auto deadline = Clock::now() + timeout;
		for (;;) {
			if (record<vpix_ctl_count>(VPIX_CTL_OP_IOCTL_COUNT).total >= count)
				return true;
			if (Clock::now() >= deadline)
				return false;
			std::this_thread::sleep_for(10ms);
		}
	}

	void injectEvent(uint8_t mode) override { ctl(VPIX_CTL_OP_INJECT_EVENT, mode); }
	void injectFailedRead() override { ctl(VPIX_CTL_OP_INJECT_FAILED_READ); }
	void injectEmptyRead() override { ctl(VPIX_CTL_OP_INJECT_EMPTY_READ); }

	static uint32_t modeOf(FrameMode m) { return static_cast<uint32_t>(m); }
	static FrameMode modeFrom(uint32_t m) { return static_cast<FrameMode>(m <= 3 ? m : 0); }
	static uint32_t delayOf(std::chrono::milliseconds d)
	{
		return static_cast<uint32_t>(d.count() < 0 ? 0 : d.count());
	}

	void setRaw(const RawFrameSettings &s) override
	{
		const uint32_t second = s.secondMode ? modeOf(*s.secondMode) : VPIX_CTL_MODE_SAME;
		vpix_ctl_raw_settings r = { s.frameSize,
					    s.bitDepth,
					    s.width,
					    s.height,
					    modeOf(s.mode),
					    second,
					    s.pieces,
					    delayOf(s.pieceDelay),
					    delayOf(s.controlStall) };
		ctl(VPIX_CTL_OP_SET_RAW, 0, 0, bytesOf(r));
	}
	void setNv12(const Nv12Settings &s) override
	{
		vpix_ctl_nv12_settings n = { s.frameSize,    s.width,  s.height,
					     modeOf(s.mode), s.pieces, delayOf(s.pieceDelay) };
		ctl(VPIX_CTL_OP_SET_NV12, 0, 0, bytesOf(n));
	}
	RawFrameSettings raw() const override
	{
		auto r = record<vpix_ctl_raw_settings>(VPIX_CTL_OP_GET_RAW);
		RawFrameSettings s;
		s.frameSize = r.frame_size;
		s.bitDepth = r.bit_depth;
		s.width = r.width;
		s.height = r.height;
		s.mode = modeFrom(r.mode);
		if (r.second_mode != VPIX_CTL_MODE_SAME)
			s.secondMode = modeFrom(r.second_mode);
		s.pieces = r.pieces;
		s.pieceDelay = std::chrono::milliseconds(r.piece_delay_ms);
		s.controlStall = std::chrono::milliseconds(r.stall_ms);
		return s;
	}
	Nv12Settings nv12() const override
	{
		auto n = record<vpix_ctl_nv12_settings>(VPIX_CTL_OP_GET_NV12);
		Nv12Settings s;
		s.frameSize = n.frame_size;
		s.width = n.width;
		s.height = n.height;
		s.mode = modeFrom(n.mode);
		s.pieces = n.pieces;
		s.pieceDelay = std::chrono::milliseconds(n.piece_delay_ms);
		return s;
	}

	/* The module renders with the same library: the same settings give the same bytes. */
	void setScene(const SceneSettings &s) override
	{
		static_assert(VPIX_CTL_PATCHES == VISP_PATCHES, "the palette's patches");
		const visp_sensor &v = s.sensor;
		vpix_ctl_scene c{};
		c.kind = static_cast<uint32_t>(s.kind);
		c.light = s.light;
		c.bayer = v.bayer;
		c.bits = v.bits;
		std::copy_n(v.pedestal, 4, c.pedestal);
		std::copy_n(v.vignette, 3, c.vignette);
		c.conversion_gain = v.conversion_gain;
		c.read_noise_e = v.read_noise_e;
		c.full_well = v.full_well;
		c.dsnu = v.dsnu;
		c.prnu = v.prnu;
		c.seed = v.seed;
		c.defects = v.defects;
		c.chart_placed = s.chart.placed;
		c.chart_cx = s.chart.cx;
		c.chart_cy = s.chart.cy;
		c.chart_scale = s.chart.scale;
		c.chart_angle = s.chart.angle;
		c.chart_tilt = s.chart.tilt;
		std::memcpy(c.white, s.palette.white, sizeof(c.white));
		std::memcpy(c.patch, s.palette.patch, sizeof(c.patch));
		c.moving_noise = s.movingNoise ? 1 : 0;
		ctl(VPIX_CTL_OP_SET_SCENE, 0, 0, bytesOf(c));
	}
	SceneSettings scene() const override
	{
		auto c = record<vpix_ctl_scene>(VPIX_CTL_OP_GET_SCENE);
		SceneSettings s;
		visp_sensor &v = s.sensor;
		s.kind = static_cast<SceneKind>(c.kind);
		s.light = c.light;
		v.bayer = c.bayer;
		v.bits = c.bits;
		for (int i = 0; i < 4; i++)
			v.pedestal[i] = static_cast<uint16_t>(c.pedestal[i]);
		std::copy_n(c.vignette, 3, v.vignette);
		v.conversion_gain = c.conversion_gain;
		v.read_noise_e = c.read_noise_e;
		v.full_well = c.full_well;
		v.dsnu = c.dsnu;
		v.prnu = c.prnu;
		v.seed = c.seed;
		v.defects = c.defects;
		s.chart = { c.chart_placed, c.chart_cx,	   c.chart_cy,
			    c.chart_scale,  c.chart_angle, c.chart_tilt };
		std::memcpy(s.palette.white, c.white, sizeof(c.white));
		std::memcpy(s.palette.patch, c.patch, sizeof(c.patch));
		s.movingNoise = c.moving_noise != 0;
		return s;
	}

	std::vector<std::string> controlWrites() const override
	{
		Bytes all = object(VPIX_CTL_OP_GET_CONTROL_WRITES);
		std::vector<std::string> lines;
		std::string line;
		for (uint8_t ch : all) {
			if (ch == '\n') {
				lines.push_back(line);
				line.clear();
			} else {
				line += static_cast<char>(ch);
			}
		}
		if (!line.empty())
			lines.push_back(line);
		return lines;
	}
	Bytes lastRaw(unsigned index) const override
	{
		return index < 2 ? object(VPIX_CTL_OP_GET_LAST_RAW, index) : Bytes();
	}
	Bytes lastNv12() const override { return object(VPIX_CTL_OP_GET_LAST_NV12); }
	std::string lastNv12File() const override
	{
		Bytes b;
		ctl(VPIX_CTL_OP_GET_LAST_NV12_FILE, 0, 0, {}, &b);
		return std::string(b.begin(), b.end());
	}
	bool waitIdle(std::chrono::milliseconds timeout) const override
	{
		auto deadline = Clock::now() + timeout;
		for (;;) {
			if (ctl(VPIX_CTL_OP_WAIT_IDLE, 0) == 1)
				return true;
			if (Clock::now() >= deadline)
				return false;
			std::this_thread::sleep_for(10ms);
		}
	}

private:
	Guest &g_;
};

class VmBoard : public Board::Impl
{
public:
	VmBoard(const Board::Options &options, const std::string &runDir)
	    : options_(options), g_(guestAt(runDir)), driver_(g_), scratch_(makeScratch())
	{
		if (g_.boards++ == 0)
			reset();
		if (!options_.device)
			exec(g_, { "/bin/mv", "/dev/vpix", "/dev/.vpix-hidden" });
	}

	~VmBoard() override
	{
		stopIntruder();
		stopWatcher();
		if (slot_ >= 0 && !exited_)
			stop(SIGKILL, 5s);
		for (uint16_t port : myForwards_)
			removeForward(port);
		std::error_code ec;
		fs::remove_all(scratch_, ec);
		g_.boards--;
	}

	const std::string &root() const override { return scratch_; }
	std::string hostPath(const std::string &boardPath) const override
	{
		return scratch_ + (boardPath.empty() || boardPath[0] != '/' ? "/" : "") + boardPath;
	}
	Driver &driver() override { return driver_; }

	void writeFile(const std::string &boardPath, const Bytes &bytes, mode_t mode) override
	{
		/*
		 * A real partition is a whole number of erase blocks, padded behind
		 * the image. An image shorter than one block (or none) cannot be one:
		 * it is placed as a plain file, so that the daemon still meets a
		 * partition of that size.
		 */
		bool mtd = boardPath == kMtdPath && bytes.size() >= kEraseBlock;
		if (boardPath == kMtdPath && !mtd)
			exec(g_, { "/etc/ts/mtd.sh" });
		std::string path = mtd ? "/run/mtd1.img" : boardPath;
		Bytes padded;
		const Bytes *content = &bytes;
		if (mtd) {
			padded = bytes;
			padded.resize((bytes.size() + kEraseBlock - 1) / kEraseBlock * kEraseBlock,
				      0);
			content = &padded;
		}
		/* In pieces: the agent keeps no more than one piece in memory. */
		bool ok = true;
		size_t at = 0;
		do {
			size_t n = std::min(kPutPiece, content->size() - at);
			Bytes p;
			putWord(p, mode | (at ? uint32_t(VMA_PUT_APPEND) : 0u));
			putText(p, path);
			p.insert(p.end(), content->begin() + static_cast<long>(at),
				 content->begin() + static_cast<long>(at + n));
			ok = ask(g_, VMA_PUT, p, "writing " + boardPath).ok;
			at += n;
		} while (ok && at < content->size());
		if (ok && mtd)
			exec(g_, { "/etc/ts/mtd.sh", path });
	}

	Bytes readFile(const std::string &boardPath) const override
	{
		AgentReply r = g_.agent.request(VMA_GET, pathPayload(boardPath));
		return r.ok ? r.data : Bytes();
	}

	bool exists(const std::string &boardPath) const override
	{
		AgentReply r = ask(g_, VMA_STAT, pathPayload(boardPath), "stat " + boardPath);
		return r.ok && wordAt(r.data, 0) == 1;
	}

	void removeFile(const std::string &boardPath) override
	{
		if (boardPath == kMtdPath)
			exec(g_, { "/etc/ts/mtd.sh" });
		else
			ask(g_, VMA_REMOVE, pathPayload(boardPath), "removing " + boardPath);
	}

	void makeSymlink(const std::string &target, const std::string &boardPath) override
	{
		exec(g_, { "/bin/busybox", "ln", "-s", target, boardPath });
	}

	bool isSymlink(const std::string &boardPath) const override
	{
		std::string output;
		return exec(g_, { "/bin/busybox", "test", "-L", boardPath }, &output) == 0;
	}

	void makeFifo(const std::string &boardPath) override
	{
		removeFile(boardPath);
		exec(g_, { "/bin/busybox", "mkfifo", boardPath });
	}

	/*
	 * The intruder is a busybox shell of user 65534 in the guest, started in
	 * the background (setpriv execs the shell, so $! is its pid). Its loop
	 * is bounded in count (about a minute or two on the guest); stopIntruder()
	 * kills it.
	 */
	void startIntruder(const std::string &dir, const std::string &name,
			   const std::string &target) override
	{
		stopIntruder();
		const std::string loop = "i=0; while [ $i -lt 100000 ]; do i=$((i+1)); mkdir " +
					 dir + " 2>/dev/null && chmod 777 " + dir + " && ln -s " +
					 target + " " + dir + "/" + name + "; done";
		/* start-stop-daemon knows users by the guest's files only; the pid file it
		 * is given exists nowhere, so that nothing running counts as this program. */
		const std::string script =
			"grep -q '^nobody:' /etc/passwd 2>/dev/null || "
			"echo 'nobody:x:65534:65534:nobody:/:/bin/false' >> /etc/passwd; "
			"grep -q '^nogroup:' /etc/group 2>/dev/null || "
			"echo 'nogroup:x:65534:' >> /etc/group; "
			"/bin/busybox start-stop-daemon -S -p /nonexistent -c nobody:nogroup "
			"-x /bin/busybox -- sh -c '" +
			loop + "' </dev/null >/dev/null 2>&1 & echo $!";
		std::string output;
		exec(g_, { "/bin/busybox", "sh", "-c", script }, &output);
		intruder_ = std::atoi(output.c_str());
	}

	void stopIntruder() override
	{
		if (intruder_ <= 0)
			return;
		std::string output;
		exec(g_, { "/bin/busybox", "kill", "-9", std::to_string(intruder_) }, &output);
		intruder_ = -1;
	}

	std::vector<std::string> descriptors() const override
	{
		std::vector<std::string> names;
		std::string output;
		if (pid_ <= 0 ||
		    exec(g_, { "/bin/busybox", "ls", "/proc/" + std::to_string(pid_) + "/fd" },
			 &output) != 0)
			return names;
		size_t from = 0;
		for (size_t nl; (nl = output.find('\n', from)) != std::string::npos; from = nl + 1)
			if (nl > from)
				names.push_back(output.substr(from, nl - from));
		return names;
	}

	bool limitDescriptors(unsigned n) override
	{
		if (slot_ < 0)
			return false;
		Bytes p;
		putWord(p, static_cast<uint32_t>(slot_));
		putWord(p, n);
		return g_.agent.request(VMA_LIMIT, p).ok;
	}

	void start(const std::string &hostBinary, const std::vector<std::string> &args,
		   const Runner &runner) override;

	pid_t pid() const override { return pid_; }

	bool running() override
	{
		pull();
		return slot_ >= 0 && !exited_;
	}

	std::string out() const override
	{
		pull();
		return out_;
	}
	std::string err() const override
	{
		pull();
		return err_;
	}

	bool waitFor(bool fromOut, const std::string &text, std::chrono::milliseconds timeout,
		     size_t occurrences) const override
	{
		auto deadline = Clock::now() + timeout;
		for (;;) {
			pull();
			const std::string &s = fromOut ? out_ : err_;
			size_t n = 0;
			for (size_t pos = s.find(text); pos != std::string::npos && n < occurrences;
			     pos = s.find(text, pos + 1))
				n++;
			if (n >= occurrences)
				return true;
			if (Clock::now() >= deadline || (exited_ && drained_))
				return false;
			std::this_thread::sleep_for(15ms);
		}
	}

	int stop(int sig, std::chrono::milliseconds grace) override
	{
		if (slot_ < 0)
			return -1;
		if (!exited_)
			signal(sig);
		int status = wait(grace);
		if (status != -1)
			return status;
		signal(SIGKILL);
		return wait(10s);
	}

	int wait(std::chrono::milliseconds timeout) override
	{
		auto deadline = Clock::now() + timeout;
		for (;;) {
			pull();
			if (slot_ < 0)
				return -1;
			if (exited_)
				return status_;
			if (Clock::now() >= deadline)
				return -1;
			std::this_thread::sleep_for(10ms);
		}
	}

private:
	static std::string makeScratch()
	{
		const char *tmp = std::getenv("TMPDIR");
		std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/board-vm-XXXXXX";
		std::vector<char> path(pattern.begin(), pattern.end());
		path.push_back('\0');
		if (!mkdtemp(path.data())) {
			complain("mkdtemp " + pattern + ": " + std::strerror(errno));
			std::abort();
		}
		return path.data();
	}

	/* The board as after a boot: no programs, no forwards, default files and driver. */
	void reset()
	{
		AgentReply hello = g_.agent.request(VMA_HELLO, {}, 10s);
		std::string text(hello.data.begin(), hello.data.end());
		if (text.rfind("agent " VMA_VERSION " ", 0) != 0)
			complain(hello.ok
					 ? "the board's agent (\"" + text +
						   "\") is not the one this build speaks to "
						   "(" VMA_VERSION
						   "): boot the board again (scripts/vm/vm.sh up)"
					 : "no agent answers at " + g_.agent.path() +
						   ": boot the board (scripts/vm/vm.sh up RUNDIR)");
		ask(g_, VMA_KILL_ALL, {}, "stopping the programs");
		std::string usernet = g_.monitor.command("info usernet");
		/* Lines such as "  TCP[HOST_FORWARD]  12  127.0.0.1  9000  10.0.2.15  9000 ..." */
		for (size_t at = usernet.find("HOST_FORWARD"); at != std::string::npos;
		     at = usernet.find("HOST_FORWARD", at + 1)) {
			char addr[64];
			unsigned fd, port;
			if (std::sscanf(usernet.c_str() + at, "HOST_FORWARD] %u %63s %u", &fd, addr,
					&port) == 3)
				g_.monitor.command("hostfwd_remove n0 tcp:" + std::string(addr) +
						   ":" + std::to_string(port));
		}
		exec(g_, { "/etc/ts/reset.sh" });
		driver_.reset();
	}

	void addForward(uint16_t port, const std::string &guestAddress)
	{
		if (std::find(myForwards_.begin(), myForwards_.end(), port) != myForwards_.end())
			return;
		std::string answer =
			g_.monitor.command("hostfwd_add n0 tcp:127.0.0.1:" + std::to_string(port) +
					   "-" + guestAddress + ":" + std::to_string(port));
		if (answer.find("rror") != std::string::npos ||
		    answer.find("could not") != std::string::npos) {
			/* Another Board of this process may hold the forward already. */
			return;
		}
		myForwards_.push_back(port);
	}

	/* True when the guest has a TCP socket listening on port. */
	bool listening(uint16_t port) const
	{
		AgentReply r = g_.agent.request(VMA_GET, pathPayload("/proc/net/tcp"));
		std::string table(r.data.begin(), r.data.end());
		char local[16];
		std::snprintf(local, sizeof(local), ":%04X ", port);
		for (size_t at = table.find(local); at != std::string::npos;
		     at = table.find(local, at + 1)) {
			/* "  0: 0100007F:1F90 00000000:0000 0A ...": the state after the remote. */
			size_t state = at + 6 + 14;
			if (table.compare(at + 6, 14, "00000000:0000 ") == 0 &&
			    table.compare(state, 2, "0A") == 0)
				return true;
		}
		return false;
	}

	void watchForListen(uint16_t port, std::string guestAddress)
	{
		stopWatcher();
		watching_ = true;
		watcher_ = std::thread([this, port, guestAddress] {
			while (watching_) {
				if (listening(port)) {
					addForward(port, guestAddress);
					return;
				}
				bool ended = false;
				{
					Bytes p;
					putWord(p, static_cast<uint32_t>(slot_));
					AgentReply r = g_.agent.request(VMA_STATUS, p);
					ended = !r.ok || wordAt(r.data, 0) == 0;
				}
				if (ended)
					return;
				std::this_thread::sleep_for(20ms);
			}
		});
	}

	void stopWatcher()
	{
		watching_ = false;
		if (watcher_.joinable())
			watcher_.join();
	}

	void removeForward(uint16_t port)
	{
		g_.monitor.command("hostfwd_remove n0 tcp:127.0.0.1:" + std::to_string(port));
	}

	void signal(int sig)
	{
		Bytes p;
		putWord(p, static_cast<uint32_t>(slot_));
		putWord(p, static_cast<uint32_t>(sig));
		ask(g_, VMA_SIGNAL, p, "signal " + std::to_string(sig));
	}

	/* Brings the program's state and output up to date (and echoes the new output). */
	void pull() const
	{
		if (slot_ < 0 || drained_)
			return;
		Bytes p;
		putWord(p, static_cast<uint32_t>(slot_));
		AgentReply r = g_.agent.request(VMA_STATUS, p);
		if (!r.ok || r.data.size() < 16) {
			exited_ = true; /* the board is gone: nothing more will come */
			drained_ = true;
			status_ = -1;
			return;
		}
		bool ended = wordAt(r.data, 0) == 0;
		fetch(0, wordAt(r.data, 8), out_);
		fetch(1, wordAt(r.data, 12), err_);
		if (ended) {
			status_ = static_cast<int>(wordAt(r.data, 4));
			exited_ = true;
			drained_ = true;
		}
	}

	void fetch(uint32_t stream, uint32_t size, std::string &kept) const
	{
		size_t before = kept.size();
		while (kept.size() < size) {
			Bytes p;
			putWord(p, static_cast<uint32_t>(slot_));
			putWord(p, stream);
			putWord(p, static_cast<uint32_t>(kept.size()));
			AgentReply r = g_.agent.request(VMA_OUTPUT, p);
			if (!r.ok || r.data.empty())
				break;
			kept.append(r.data.begin(), r.data.end());
		}
		if (options_.echo && kept.size() > before) {
			std::fwrite(kept.data() + before, 1, kept.size() - before,
				    stream ? stderr : stdout);
			std::fflush(stream ? stderr : stdout);
		}
	}

	const Board::Options options_;
	Guest &g_;
	VmDriver driver_;
	const std::string scratch_;
	std::vector<uint16_t> myForwards_; /* written by the watcher, read once it is joined */
	std::thread watcher_;
	std::atomic<bool> watching_{ false };
	int slot_ = -1;
	pid_t pid_ = -1;
	pid_t intruder_ = -1;
	mutable bool exited_ = false, drained_ = false;
	mutable int status_ = -1;
	mutable std::string out_, err_;
};

void VmBoard::start(const std::string &hostBinary, const std::vector<std::string> &args,
		    const Runner &runner)
{
	stopWatcher();
	std::string name = fs::path(hostBinary).filename().string();
	std::string program = "/run/prog/" + name;
	std::error_code ec;
	auto size = fs::file_size(hostBinary, ec);
	if (ec) {
		complain("no program " + hostBinary);
		return;
	}
	Bytes bytes(size);
	std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(hostBinary.c_str(), "rb"), std::fclose);
	if (!f || std::fread(bytes.data(), 1, size, f.get()) != size) {
		complain("cannot read " + hostBinary);
		return;
	}
	writeFile(program, bytes, 0755);

	uint32_t flags = 0;
	if (!options_.netnsAddresses.empty()) {
		if (options_.netnsAddresses != std::vector<std::string>{ "127.0.0.1/8" })
			complain("the emulated board gives a program a network namespace with "
				 "loopback only; other addresses are not made");
		flags |= VMA_START_NETNS_LOOPBACK;
	}
	/*
	 * The daemon's address, or loopback for a first argument that is none
	 * (a daemon then binds nothing; another program, bench_peer say, listens
	 * on 127.0.0.1). Only a listening port is forwarded.
	 */
	std::string address = args.empty() ? kGuestAddress : args[0];
	in_addr a{};
	if (inet_pton(AF_INET, address.c_str(), &a) != 1 || a.s_addr == INADDR_NONE)
		address = "127.0.0.1";
	bool forward = !flags;

	Bytes p;
	putWord(p, flags);
	putText(p, program);
	for (auto &arg : args)
		putText(p, arg);
	putText(p, "");
	putText(p, "PATH=/bin:/sbin:/usr/bin:/usr/sbin");
	putText(p, "HOME=/");
	for (auto &e : runner.env)
		putText(p, e);
	AgentReply r = ask(g_, VMA_START, p, "starting " + program);
	if (!r.ok)
		return;
	slot_ = static_cast<int>(wordAt(r.data, 0));
	pid_ = static_cast<pid_t>(wordAt(r.data, 4));
	exited_ = drained_ = false;
	status_ = -1;
	out_.clear();
	err_.clear();
	if (forward)
		watchForListen(listenPort(args), address);
}

} /* namespace */

std::unique_ptr<Board::Impl> makeVmBoard(const Board::Options &options, const std::string &runDir)
{
	return std::make_unique<VmBoard>(options, runDir);
}

} /* namespace sim */
