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

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

[[noreturn]] void fail(const std::string &what)
{
	std::fprintf(stderr, "board-sim: %s: %s\n", what.c_str(), std::strerror(errno));
	std::abort();
}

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
		fail("mkdtemp " + pattern);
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
			fail(std::string("mkdir ") + dir);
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
		fail("mkfifo dev/vpix");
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
		fail("copying " + from);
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
class Board::Impl
{
public:
	explicit Impl(Options options)
	    : options_(std::move(options)), root_(options_.device), events_(openEvents()),
	      driverImpl_(root_.path, events_.get()), driver_(driverImpl_), socket_(driverImpl_),
	      controlFs_(root_.path + "/proc/qv/isp",
			 [this](const std::string &line) { driverImpl_.control(line); }),
	      nv12Watch_(root_.path,
			 [this](const std::string &path) { driverImpl_.nv12Created(path); })
	{
	}

	UniqueFd openEvents() const
	{
		if (!options_.device)
			return UniqueFd();
		std::string path = root_.path + "/dev/vpix";
		UniqueFd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
		if (!fd.isValid())
			fail("open dev/vpix");
		return fd;
	}

	const Options options_;
	BoardRoot root_;
	UniqueFd events_;
	Driver::Impl driverImpl_;
	Driver driver_;
	DriverSocket socket_;
	ControlFs controlFs_;
	Nv12Watch nv12Watch_;
	Process process_;
};

Board::Board() : Board(Options())
{
}

Board::Board(Options options) : impl_(std::make_unique<Impl>(std::move(options)))
{
}

Board::~Board() = default;

const std::string &Board::root() const
{
	return impl_->root_.path;
}

std::string Board::hostPath(const std::string &boardPath) const
{
	return impl_->root_.path + (boardPath.empty() || boardPath[0] != '/' ? "/" : "") +
	       boardPath;
}

Driver &Board::driver()
{
	return impl_->driver_;
}

void Board::writeFile(const std::string &boardPath, const std::vector<uint8_t> &bytes, mode_t mode)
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

std::vector<uint8_t> Board::readFile(const std::string &boardPath) const
{
	std::ifstream in(hostPath(boardPath), std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
				    std::istreambuf_iterator<char>());
}

bool Board::exists(const std::string &boardPath) const
{
	struct stat st;
	return lstat(hostPath(boardPath).c_str(), &st) == 0;
}

void Board::removeFile(const std::string &boardPath)
{
	std::error_code ec;
	fs::remove_all(hostPath(boardPath), ec);
}

void Board::start(const std::string &hostBinary, const std::vector<std::string> &args,
		  const Runner &runner)
{
	std::string program = "/" + fileName(hostBinary);
	copyInto(hostBinary, hostPath(program), 0755);

	std::vector<std::string> argv = { launcher(), "--root", impl_->root_.path };
	if (!runner.preload.empty()) {
		std::string preload = "/.sim/" + fileName(runner.preload);
		copyInto(runner.preload, hostPath(preload), 0755);
		argv.insert(argv.end(),
			    { "--preload", preload, "--socket", impl_->socket_.name() });
	}
	for (auto &word : runner.prefix)
		argv.insert(argv.end(), { "--runner", word });
	for (auto &[host, board] : runner.binds)
		argv.insert(argv.end(), { "--bind", host + ":" + board });
	for (auto &address : impl_->options_.netnsAddresses)
		argv.insert(argv.end(), { "--netns", address });
	for (const char *name : passedVariables)
		if (const char *value = std::getenv(name))
			argv.insert(argv.end(), { "--env", std::string(name) + "=" + value });
	for (auto &var : runner.env)
		argv.insert(argv.end(), { "--env", var });
	argv.push_back("--");
	argv.push_back(program);
	argv.insert(argv.end(), args.begin(), args.end());
	impl_->process_.start(argv, impl_->options_.echo);
}

pid_t Board::pid() const
{
	return impl_->process_.pid();
}

bool Board::running() const
{
	return impl_->process_.running();
}

std::string Board::out() const
{
	return impl_->process_.out();
}

std::string Board::err() const
{
	return impl_->process_.err();
}

bool Board::waitForOut(const std::string &text, std::chrono::milliseconds timeout,
		       size_t occurrences) const
{
	return impl_->process_.waitFor(true, text, timeout, occurrences);
}

bool Board::waitForErr(const std::string &text, std::chrono::milliseconds timeout,
		       size_t occurrences) const
{
	return impl_->process_.waitFor(false, text, timeout, occurrences);
}

int Board::stop(int sig, std::chrono::milliseconds grace)
{
	return impl_->process_.signal(sig, grace);
}

int Board::wait(std::chrono::milliseconds timeout)
{
	return impl_->process_.wait(timeout);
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

uint16_t freePort()
{
	UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(addr);
	if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) < 0 ||
	    getsockname(fd.get(), reinterpret_cast<sockaddr *>(&addr), &len) < 0)
		fail("free port");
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
