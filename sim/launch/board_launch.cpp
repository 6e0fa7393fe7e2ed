/* SPDX-License-Identifier: MIT */
/*
 * board-launch: runs one program on a simulated board.
 *
 *   board-launch --root DIR [--preload PATH] [--socket NAME]
 *                [--runner "qemu-mipsel -L /usr/mipsel-linux-gnu"]
 *                [--bind HOSTDIR:BOARDDIR]... [--netns ADDR/PREFIX]...
 *                [--env NAME=VALUE]... -- PROGRAM [ARGS...]
 *
 * It enters a private mount namespace (with a user namespace mapping the
 * caller to root when it is not root), makes every mount private, bind-mounts
 * the host's /usr read-only and /dev/null into the board root, plus the
 * --bind directories read-only and the program's own /proc/PID (as
 * /proc/self), chroots into the root, resets signal
 * dispositions and the signal mask, and execs the program: the launched pid
 * is the program's, so signals and the exit status pass straight through.
 * The host's own /tmp, /etc and /proc are never touched; the mounts vanish
 * with the namespace when the program ends.
 *
 * PROGRAM and --preload are paths inside the board root. The preload library
 * gets LD_PRELOAD and the driver socket's name (VPIX_SIM_SOCKET). With a
 * runner prefix (qemu-user), both go to the guest as "-E NAME=VALUE", so the
 * host qemu process never loads the library.
 *
 * --netns gives the program a network namespace of its own with lo up and an
 * interface eth0 carrying the given IPv4 addresses in order. The driver
 * socket is abstract, so it is bound to the network namespace: in that case
 * the launcher connects it before leaving and hands the descriptor down.
 */
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/preload/vpix_sim_proto.h"

namespace
{

struct Options {
	std::string root;
	std::string preload;
	std::string socket;
	std::vector<std::string> runner;
	std::vector<std::pair<std::string, std::string>> binds;
	std::vector<std::string> netns;
	std::vector<std::string> env;
	std::vector<std::string> program;
};

[[noreturn]] void die(const std::string &what)
{
	std::fprintf(stderr, "board-launch: %s: %s\n", what.c_str(), std::strerror(errno));
	std::exit(127);
}

[[noreturn]] void usage()
{
	std::fprintf(stderr, "usage: board-launch --root DIR [--preload PATH] [--socket NAME] "
			     "[--runner PREFIX] [--bind HOST:BOARD]... [--netns ADDR/PREFIX]... "
			     "[--env NAME=VALUE]... -- PROGRAM [ARGS...]\n");
	std::exit(127);
}

std::vector<std::string> split(const std::string &text)
{
	std::vector<std::string> words;
	std::istringstream in(text);
	for (std::string word; in >> word;)
		words.push_back(word);
	return words;
}

Options parse(int argc, char **argv)
{
	Options opt;
	int i = 1;
	for (; i < argc; i++) {
		std::string arg = argv[i];
		if (arg == "--") {
			i++;
			break;
		}
		if (arg.rfind("--", 0) != 0)
			break;
		if (i + 1 >= argc)
			usage();
		std::string value = argv[++i];
		if (arg == "--root") {
			opt.root = value;
		} else if (arg == "--preload") {
			opt.preload = value;
		} else if (arg == "--socket") {
			opt.socket = value;
		} else if (arg == "--runner") {
			for (auto &word : split(value))
				opt.runner.push_back(word);
		} else if (arg == "--bind") {
			size_t colon = value.find(':');
			if (colon == std::string::npos)
				usage();
			opt.binds.emplace_back(value.substr(0, colon), value.substr(colon + 1));
		} else if (arg == "--netns") {
			opt.netns.push_back(value);
		} else if (arg == "--env") {
			opt.env.push_back(value);
		} else {
			usage();
		}
	}
	for (; i < argc; i++)
		opt.program.push_back(argv[i]);
	if (opt.root.empty() || opt.program.empty())
		usage();
	return opt;
}

void writeText(const char *path, const std::string &text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		die(path);
	ssize_t n = write(fd, text.data(), text.size());
	close(fd);
	if (n != static_cast<ssize_t>(text.size()))
		die(path);
}

void enterNamespaces(bool netns)
{
	int extra = netns ? CLONE_NEWNET : 0;
	uid_t uid = geteuid();
	gid_t gid = getegid();

	if (uid == 0) {
		if (unshare(CLONE_NEWNS | extra) < 0)
			die("unshare");
	} else {
		if (unshare(CLONE_NEWUSER | CLONE_NEWNS | extra) < 0)
			die("unshare (user namespace)");
		writeText("/proc/self/setgroups", "deny");
		writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
		writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
	}
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
		die("making / private");
}

/* Runs a command of the host (ip) and returns its exit status. */
int run(const std::vector<std::string> &args, bool quiet)
{
	pid_t pid = fork();
	if (pid < 0)
		die("fork");
	if (pid == 0) {
		if (quiet) {
			int null = open("/dev/null", O_WRONLY);
			dup2(null, STDERR_FILENO);
		}
		std::vector<char *> argv;
		for (auto &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void setUpNetwork(const std::vector<std::string> &addresses)
{
	auto must = [](const std::vector<std::string> &args) {
		if (run(args, false) != 0) {
			errno = EINVAL;
			die("ip " + args[1] + " " + args[2]);
		}
	};
	must({ "ip", "link", "set", "lo", "up" });
	/* A dummy interface where the kernel has one, else one end of a veth pair. */
	if (run({ "ip", "link", "add", "eth0", "type", "dummy" }, true) != 0)
		must({ "ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth0peer" });
	for (auto &address : addresses)
		must({ "ip", "addr", "add", address, "dev", "eth0" });
	must({ "ip", "link", "set", "eth0", "up" });
}

int connectDriver(const std::string &name)
{
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	if (fd < 0)
		die("socket");
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	if (name.size() + 1 > sizeof(addr.sun_path)) {
		errno = ENAMETOOLONG;
		die("driver socket");
	}
	std::memcpy(addr.sun_path + 1, name.data(), name.size());
	socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
	if (connect(fd, reinterpret_cast<sockaddr *>(&addr), len) < 0)
		die("connecting the driver socket");
	return fd;
}

unsigned long lockedFlags(const std::string &path)
{
	struct statvfs st;
	if (statvfs(path.c_str(), &st) < 0)
		return 0;
	static const struct {
		unsigned long st, ms;
	} table[] = {
		{ ST_NOSUID, MS_NOSUID },	  { ST_NODEV, MS_NODEV },
		{ ST_NOEXEC, MS_NOEXEC },	  { ST_NOATIME, MS_NOATIME },
		{ ST_NODIRATIME, MS_NODIRATIME }, { ST_RELATIME, MS_RELATIME },
	};
	unsigned long flags = 0;
	for (auto &t : table)
		if (st.f_flag & t.st)
			flags |= t.ms;
	return flags;
}

void bindMount(const std::string &source, const std::string &target, bool readOnly)
{
	struct stat st;
	if (stat(source.c_str(), &st) < 0)
		die(source);
	if (S_ISDIR(st.st_mode)) {
		std::string path;
		for (size_t pos = 1; pos != std::string::npos;) {
			pos = target.find('/', pos + 1);
			path = target.substr(0, pos);
			mkdir(path.c_str(), 0755);
		}
	} else {
		int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		if (fd >= 0)
			close(fd);
	}
	if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0)
		die("bind " + source);
	if (readOnly && mount(nullptr, target.c_str(), nullptr,
			      MS_BIND | MS_REMOUNT | MS_RDONLY | lockedFlags(source), nullptr) < 0)
		die("read-only " + target);
}

/*
 * The program's own /proc/PID (this pid: exec keeps it), read-only, with
 * /proc/self pointing at it: sanitizer runtimes read their options and the
 * memory map there, and qemu-user its executable's name. The board's /proc
 * holds nothing of the host's besides.
 */
void showOwnProc(const std::string &root)
{
	std::string pid = std::to_string(getpid());
	std::string self = root + "/proc/self";
	bindMount("/proc/" + pid, root + "/proc/" + pid, true);
	unlink(self.c_str());
	if (symlink(pid.c_str(), self.c_str()) < 0)
		die("symlink " + self);
}

void resetSignals()
{
	for (int sig = 1; sig < NSIG; sig++)
		signal(sig, SIG_DFL);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
}

} /* namespace */

int main(int argc, char **argv)
{
	Options opt = parse(argc, argv);
	std::string socketValue = opt.socket;

	/* Before the new network namespace hides it, connect the driver socket. */
	if (!opt.netns.empty() && !opt.socket.empty())
		socketValue = VPIX_SIM_FD_PREFIX + std::to_string(connectDriver(opt.socket));

	enterNamespaces(!opt.netns.empty());
	if (!opt.netns.empty())
		setUpNetwork(opt.netns);

	bindMount("/usr", opt.root + "/usr", true);
	bindMount("/dev/null", opt.root + "/dev/null", false);
	for (auto &[host, board] : opt.binds)
		bindMount(host, opt.root + board, true);
	showOwnProc(opt.root);

	if (chroot(opt.root.c_str()) < 0)
		die("chroot " + opt.root);
	if (chdir("/") < 0)
		die("chdir /");
	resetSignals();

	const char *path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
	setenv("PATH", path, 1);
	/* A preloaded library comes before a sanitizer runtime: let the runtime accept that. */
	const std::string asan = "ASAN_OPTIONS=";
	const std::string linkOrder = "verify_asan_link_order=0";
	std::vector<std::string> env = { std::string("PATH=") + path, "HOME=/", asan + linkOrder };
	for (auto &e : opt.env) {
		if (e.rfind(asan, 0) == 0)
			env[2] = e + ":" + linkOrder;
		else
			env.push_back(e);
	}

	std::vector<std::string> args = opt.runner;
	std::vector<std::string> preloadVars;
	if (!opt.preload.empty())
		preloadVars = { "LD_PRELOAD=" + opt.preload,
				std::string(VPIX_SIM_SOCKET_ENV) + "=" + socketValue };
	for (auto &var : preloadVars) {
		if (opt.runner.empty()) {
			env.push_back(var);
		} else {
			args.push_back("-E");
			args.push_back(var);
		}
	}
	args.insert(args.end(), opt.program.begin(), opt.program.end());

	std::vector<char *> cargs, cenv;
	for (auto &a : args)
		cargs.push_back(const_cast<char *>(a.c_str()));
	cargs.push_back(nullptr);
	for (auto &e : env)
		cenv.push_back(const_cast<char *>(e.c_str()));
	cenv.push_back(nullptr);
	execvpe(cargs[0], cargs.data(), cenv.data());
	die("exec " + args[0]);
}
