/* SPDX-License-Identifier: MIT */
/*
 * The simulated board (see board.h): the root directory, the device FIFO,
 * the simulated driver and its socket, the control file system, the NV12
 * watcher and the launched program, set up in that order and torn down in
 * the reverse one.
 *
 * The test process moves into a private mount namespace when this library
 * is loaded (before any thread exists, since unshare applies to the calling
 * thread alone): the FUSE mounts it makes are then invisible to the host and
 * vanish with the process, even after a crash. When not root it first enters
 * a user namespace that maps it to root, which mounting needs. Where neither
 * is allowed, the mounts are made in the host's namespace and teardown
 * unmounts them.
 */
#include "sim/board.h"
#include "sim/fatal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sim/board_impl.h"
#include "sim/control_fs.h"
#include "sim/driver_impl.h"
#include "sim/driver_socket.h"
#include "sim/nv12_watch.h"
#include "sim/process.h"

namespace fs = std::filesystem;

namespace sim
{

namespace
{

bool writeText(const char *path, const std::string &text)
{
	UniqueFd fd(open(path, O_WRONLY | O_CLOEXEC));
	return fd.isValid() &&
	       write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

struct PrivateMounts {
	PrivateMounts()
	{
		uid_t uid = geteuid();
		gid_t gid = getegid();
		if (uid != 0) {
			if (unshare(CLONE_NEWUSER | CLONE_NEWNS) < 0)
				return;
			writeText("/proc/self/setgroups", "deny");
			writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
			writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
		} else if (unshare(CLONE_NEWNS) < 0) {
			return;
		}
		mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
	}
} privateMounts;

/*
 * Roots left behind by test processes that were killed (their mounts went
 * with their namespaces): each root names its owner in .sim/owner, and the
 * roots of owners that no longer exist are removed.
 */
void sweepStaleRoots(const std::string &parent)
{
	std::error_code ec;
	for (const auto &entry : fs::directory_iterator(parent, ec)) {
		std::string name = entry.path().filename().string();
		if (name.rfind("board-", 0) != 0)
			continue;
		std::ifstream in(entry.path() / ".sim" / "owner");
		long pid = 0;
		if (!(in >> pid) || pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 ||
		    errno != ESRCH)
			continue;
		umount2((entry.path() / "proc/qv/isp").c_str(), MNT_DETACH);
		fs::remove_all(entry.path(), ec);
	}
}

std::string makeRoot()
{
	const char *tmp = std::getenv("TMPDIR");
	std::string parent = tmp && *tmp ? tmp : "/tmp";
	sweepStaleRoots(parent);
	std::string pattern = parent + "/board-XXXXXX";
	std::vector<char> path(pattern.begin(), pattern.end());
	path.push_back('\0');
	if (!mkdtemp(path.data()))
		fatal(nullptr, "mkdtemp " + pattern);
	return fs::canonical(path.data()).string();
}

void layOut(const std::string &root, bool device)
{
	static const char *const dirs[] = { "dev",	  "proc/qv/isp", "proc/sys/vm", "tmp",
					    "etc/sensor", "usr",	 ".sim" };
	static const char *const files[] = { "proc/sys/vm/drop_caches", "dev/mtdblock1",
					     "dev/null" };
	static const char *const links[] = { "bin", "sbin", "lib", "lib32", "lib64", "libx32" };
	std::error_code ec;

	for (const char *dir : dirs)
		if (!fs::create_directories(root + "/" + dir, ec) && ec)
			fatal(nullptr, std::string("mkdir ") + dir);
	chmod((root + "/tmp").c_str(), 01777);
	for (const char *file : files)
		std::ofstream(root + "/" + file);
	/* The host's merged /usr, as the symbolic links it has. */
	for (const char *link : links) {
		fs::path target = fs::read_symlink(std::string("/") + link, ec);
		if (!ec)
			fs::create_symlink(target, root + "/" + link, ec);
	}
	if (device && mkfifo((root + "/dev/vpix").c_str(), 0666) < 0)
		fatal(nullptr, "mkfifo dev/vpix");
	std::ofstream(root + "/.sim/owner") << getpid() << "\n";
}

std::string fileName(const std::string &path)
{
	return fs::path(path).filename().string();
}

void copyInto(const std::string &from, const std::string &to, mode_t mode)
{
	std::error_code ec;
	fs::remove(to, ec);
	if (!fs::copy_file(from, to, ec))
		fatal(nullptr, "copying " + from);
	chmod(to.c_str(), mode);
}

/* Passed through to the program: sanitizer settings of the test run. */
const char *const passedVariables[] = { "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS",
					"LSAN_OPTIONS" };

} /* namespace */

/* The root directory: laid out when made, unmounted and removed when dropped. */
struct BoardRoot {
	explicit BoardRoot(bool device) : path(makeRoot()) { layOut(path, device); }
	~BoardRoot()
	{
		std::error_code ec;
		umount2((path + "/proc/qv/isp").c_str(), MNT_DETACH);
		fs::remove_all(path, ec);
	}
	BoardRoot(const BoardRoot &) = delete;
	BoardRoot &operator=(const BoardRoot &) = delete;

	const std::string path;
};

/* Members are torn down in reverse order: the program first, the root last. */
class NativeBoard : public Board::Impl
{
public:
	explicit NativeBoard(Board::Options options)
	    : options_(std::move(options)), root_(options_.device), events_(openEvents()),
	      driverImpl_(root_.path, events_.get()), driver_(driverImpl_), socket_(driverImpl_),
	      controlFs_(root_.path + "/proc/qv/isp",
			 [this](const std::string &line) { driverImpl_.control(line); }),
	      nv12Watch_(root_.path,
			 [this](const std::string &path) { driverImpl_.nv12Created(path); })
	{
	}

	~NativeBoard() override { stopIntruder(); }

	UniqueFd openEvents() const
	{
		if (!options_.device)
			return UniqueFd();
		std::string path = root_.path + "/dev/vpix";
		UniqueFd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
		if (!fd.isValid())
			fatal(nullptr, "open dev/vpix");
		return fd;
	}

	const std::string &root() const override { return root_.path; }

	std::string hostPath(const std::string &boardPath) const override
	{
		return root_.path + (boardPath.empty() || boardPath[0] != '/' ? "/" : "") +
		       boardPath;
	}

	Driver &driver() override { return driver_; }

	void writeFile(const std::string &boardPath, const std::vector<uint8_t> &bytes,
		       mode_t mode) override
	{
		std::string path = hostPath(boardPath);
		std::error_code ec;
		fs::create_directories(fs::path(path).parent_path(), ec);
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char *>(bytes.data()),
			  static_cast<std::streamsize>(bytes.size()));
		out.close();
		chmod(path.c_str(), mode);
	}

	std::vector<uint8_t> readFile(const std::string &boardPath) const override
	{
		std::ifstream in(hostPath(boardPath), std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
					    std::istreambuf_iterator<char>());
	}

	bool exists(const std::string &boardPath) const override
	{
		struct stat st;
		return lstat(hostPath(boardPath).c_str(), &st) == 0;
	}

	void removeFile(const std::string &boardPath) override
	{
		std::error_code ec;
		fs::remove_all(hostPath(boardPath), ec);
	}

	void makeSymlink(const std::string &target, const std::string &boardPath) override
	{
		std::error_code ec;
		fs::create_symlink(target, hostPath(boardPath), ec);
	}

	bool isSymlink(const std::string &boardPath) const override
	{
		std::error_code ec;
		return fs::is_symlink(hostPath(boardPath), ec);
	}

	void makeFifo(const std::string &boardPath) override
	{
		removeFile(boardPath);
		if (mkfifo(hostPath(boardPath).c_str(), 0644) != 0)
			fatal(nullptr, "mkfifo " + boardPath);
	}

	void startIntruder(const std::string &dir, const std::string &name,
			   const std::string &target) override;
	void stopIntruder() override;

	std::vector<std::string> descriptors() const override
	{
		std::vector<std::string> names;
		std::error_code ec;
		const std::string fds = "/proc/" + std::to_string(process_.pid()) + "/fd";
		for (const auto &fd : fs::directory_iterator(fds, ec))
			names.push_back(fs::read_symlink(fd.path(), ec).string());
		return names;
	}

	bool limitDescriptors(unsigned n) override
	{
		struct rlimit limit;
		if (prlimit(process_.pid(), RLIMIT_NOFILE, nullptr, &limit) != 0)
			return false;
		limit.rlim_cur = n;
		return prlimit(process_.pid(), RLIMIT_NOFILE, &limit, nullptr) == 0;
	}

	void start(const std::string &hostBinary, const std::vector<std::string> &args,
		   const Runner &runner) override;

	pid_t pid() const override { return process_.pid(); }
	bool running() override { return process_.running(); }
	std::string out() const override { return process_.out(); }
	std::string err() const override { return process_.err(); }
	bool waitFor(bool fromOut, const std::string &text, std::chrono::milliseconds timeout,
		     size_t occurrences) const override
	{
		return process_.waitFor(fromOut, text, timeout, occurrences);
	}
	int stop(int sig, std::chrono::milliseconds grace) override
	{
		return process_.signal(sig, grace);
	}
	int wait(std::chrono::milliseconds timeout) override { return process_.wait(timeout); }

private:
	const Board::Options options_;
	BoardRoot root_;
	UniqueFd events_;
	Driver::Impl driverImpl_;
	Driver driver_;
	DriverSocket socket_;
	ControlFs controlFs_;
	Nv12Watch nv12Watch_;
	Process process_;
	pid_t intruder_ = -1;
};

/*
 * The intruder is a child of this process that does nothing but system
 * calls on paths prepared before the fork (the process has threads), in the
 * board root as its root directory, as user 65534.
 */
void NativeBoard::startIntruder(const std::string &dir, const std::string &name,
				const std::string &target)
{
	stopIntruder();
	/* mkdtemp made the root 0700: the other user must be able to enter it. */
	chmod(root_.path.c_str(), 0755);
	const std::string link = dir + "/" + name;
	const pid_t parent = getpid();
	pid_t pid = fork();
	if (pid < 0)
		fatal(nullptr, "fork");
	if (pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != parent || chroot(root_.path.c_str()) != 0 || chdir("/") != 0 ||
		    setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
			_exit(1);
		struct timespec now, end;
		clock_gettime(CLOCK_MONOTONIC, &end);
		end.tv_sec += 120;
		do {
			if (mkdir(dir.c_str(), 0777) == 0) {
				chmod(dir.c_str(), 0777);
				symlink(target.c_str(), link.c_str());
			} else {
				sched_yield();
			}
			clock_gettime(CLOCK_MONOTONIC, &now);
		} while (now.tv_sec < end.tv_sec);
		_exit(0);
	}
	intruder_ = pid;
}

void NativeBoard::stopIntruder()
{
	if (intruder_ < 0)
		return;
	kill(intruder_, SIGKILL);
	int status;
	while (waitpid(intruder_, &status, 0) < 0 && errno == EINTR) {
	}
	intruder_ = -1;
}

void NativeBoard::start(const std::string &hostBinary, const std::vector<std::string> &args,
			const Runner &runner)
{
	std::string program = "/" + fileName(hostBinary);
	copyInto(hostBinary, hostPath(program), 0755);

	std::vector<std::string> argv = { launcher(), "--root", root_.path };
	if (!runner.preload.empty()) {
		std::string preload = "/.sim/" + fileName(runner.preload);
		copyInto(runner.preload, hostPath(preload), 0755);
		argv.insert(argv.end(), { "--preload", preload, "--socket", socket_.name() });
	}
	for (auto &word : runner.prefix)
		argv.insert(argv.end(), { "--runner", word });
	for (auto &[host, board] : runner.binds)
		argv.insert(argv.end(), { "--bind", host + ":" + board });
	for (auto &address : options_.netnsAddresses)
		argv.insert(argv.end(), { "--netns", address });
	for (const char *name : passedVariables)
		if (const char *value = std::getenv(name))
			argv.insert(argv.end(), { "--env", std::string(name) + "=" + value });
	for (auto &var : runner.env)
		argv.insert(argv.end(), { "--env", var });
	argv.push_back("--");
	argv.push_back(program);
	argv.insert(argv.end(), args.begin(), args.end());
	process_.start(argv, options_.echo);
}

namespace
{

std::unique_ptr<Board::Impl> makeBoard(Board::Options options)
{
	const char *vm = std::getenv("TS_BOARD_VM");
	if (vm && *vm)
		return makeVmBoard(options, vm);
	return std::make_unique<NativeBoard>(std::move(options));
}

} /* namespace */

Board::Board() : Board(Options())
{
}

Board::Board(Options options) : impl_(makeBoard(std::move(options)))
{
}

Board::~Board() = default;

const std::string &Board::root() const
{
	return impl_->root();
}

std::string Board::hostPath(const std::string &boardPath) const
{
	return impl_->hostPath(boardPath);
}

Driver &Board::driver()
{
	return impl_->driver();
}

void Board::writeFile(const std::string &boardPath, const std::vector<uint8_t> &bytes, mode_t mode)
{
	impl_->writeFile(boardPath, bytes, mode);
}

std::vector<uint8_t> Board::readFile(const std::string &boardPath) const
{
	return impl_->readFile(boardPath);
}

bool Board::exists(const std::string &boardPath) const
{
	return impl_->exists(boardPath);
}

void Board::removeFile(const std::string &boardPath)
{
	impl_->removeFile(boardPath);
}

void Board::makeSymlink(const std::string &target, const std::string &boardPath)
{
	impl_->makeSymlink(target, boardPath);
}

bool Board::isSymlink(const std::string &boardPath) const
{
	return impl_->isSymlink(boardPath);
}

void Board::makeFifo(const std::string &boardPath)
{
	impl_->makeFifo(boardPath);
}

void Board::startIntruder(const std::string &dir, const std::string &name,
			  const std::string &target)
{
	impl_->startIntruder(dir, name, target);
}

void Board::stopIntruder()
{
	impl_->stopIntruder();
}

std::vector<std::string> Board::descriptors() const
{
	return impl_->descriptors();
}

bool Board::limitDescriptors(unsigned n)
{
	return impl_->limitDescriptors(n);
}

void Board::start(const std::string &hostBinary, const std::vector<std::string> &args,
		  const Runner &runner)
{
	impl_->start(hostBinary, args, runner);
}

pid_t Board::pid() const
{
	return impl_->pid();
}

bool Board::running() const
{
	return impl_->running();
}

std::string Board::out() const
{
	return impl_->out();
}

std::string Board::err() const
{
	return impl_->err();
}

bool Board::waitForOut(const std::string &text, std::chrono::milliseconds timeout,
		       size_t occurrences) const
{
	return impl_->waitFor(true, text, timeout, occurrences);
}

bool Board::waitForErr(const std::string &text, std::chrono::milliseconds timeout,
		       size_t occurrences) const
{
	return impl_->waitFor(false, text, timeout, occurrences);
}

int Board::stop(int sig, std::chrono::milliseconds grace)
{
	return impl_->stop(sig, grace);
}

int Board::wait(std::chrono::milliseconds timeout)
{
	return impl_->wait(timeout);
}

std::string Runner::hostPreload()
{
	return SIM_PRELOAD_PATH;
}

Runner Runner::qemu(const std::string &sysroot, const std::string &preload)
{
	Runner runner;
	runner.preload = preload;
	std::string boardSysroot = sysroot;
	if (sysroot.rfind("/usr/", 0) != 0) {
		boardSysroot = "/.sim/sysroot";
		runner.binds.emplace_back(sysroot, boardSysroot);
	}
	runner.prefix = { "qemu-mipsel", "-L", boardSysroot };
	return runner;
}

/*
 * The port stays bound by this process, with SO_REUSEADDR and not listening,
 * until the process ends: the kernel then hands it to no other bind to port
 * 0 (another test process's freePort) nor to a connect, while a program that
 * binds it with SO_REUSEADDR (the daemon, qemu's forward, tuning-web) still
 * can. A port that was only free when it was chosen could be drawn by a
 * test running in parallel before its own program had bound it.
 */
uint16_t freePort()
{
	static std::mutex lock;
	static std::vector<UniqueFd> held;

	UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
	int one = 1;
	setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0 ||
	    getsockname(fd.get(), reinterpret_cast<sockaddr *>(&addr), &len) < 0)
		fatal(nullptr, "free port");
	std::lock_guard<std::mutex> guard(lock);
	held.push_back(std::move(fd));
	return ntohs(addr.sin_port);
}

std::string buildDir()
{
	return SIM_BUILD_DIR;
}

std::string launcher()
{
	return SIM_LAUNCH_PATH;
}

} /* namespace sim */
