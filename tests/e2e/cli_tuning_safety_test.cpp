/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's files and restores where things go wrong, on the simulated
 * board: a restore cut at its second set (a proxy closes the connection
 * there) puts back what it set; a tuning file of another profile or other
 * sensors is refused with both named, unless forced; diff takes tuning
 * files and directories in any mix and sums up a curve; a write to
 * /dev/full or a full file system fails with exit 1 and keeps the old
 * file; a file past the read bound is refused in one line; a sensor name
 * with terminal escapes is printed escaped, and written escaped to a tuning
 * file, which is read back unescaped to check the board's name.
 */
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>

#include "client/core/tuning_client.h"
#include "common/vpix_abi.h"
#include "common/wire.h"
#include "tests/e2e/cli_runner.h"

namespace e2e
{
namespace
{

using Bytes = std::vector<uint8_t>;

bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

std::string readText(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

void writeText(const std::string &path, const std::string &text)
{
	std::ofstream(path) << text;
}

void replaceOnce(std::string &text, const std::string &from, const std::string &to)
{
	const size_t at = text.find(from);
	ASSERT_NE(at, std::string::npos) << from;
	text.replace(at, from.size(), to);
}

size_t moduleWrites(const std::vector<sim::IoctlRecord> &ioctls)
{
	size_t n = 0;
	for (const sim::IoctlRecord &r : ioctls)
		n += r.cmd == VPIX_CMD_MODULE_WRITE;
	return n;
}

std::vector<std::string> entries(const std::string &dir)
{
	std::vector<std::string> out;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d))
			if (e->d_name[0] != '.')
				out.push_back(e->d_name);
		closedir(d);
	}
	return out;
}

/* A socket descriptor, closed once. */
struct Socket {
	int fd = -1;
	explicit Socket(int f = -1) : fd(f) {}
	Socket(const Socket &) = delete;
	Socket &operator=(const Socket &) = delete;
	~Socket()
	{
		if (fd >= 0)
			::close(fd);
	}
};

bool readAll(int fd, uint8_t *to, size_t n)
{
	while (n) {
		const ssize_t got = ::read(fd, to, n);
		if (got <= 0)
			return false;
		to += got;
		n -= size_t(got);
	}
	return true;
}

bool writeAll(int fd, const uint8_t *from, size_t n)
{
	while (n) {
		const ssize_t put = ::send(fd, from, n, MSG_NOSIGNAL);
		if (put <= 0)
			return false;
		from += put;
		n -= size_t(put);
	}
	return true;
}

/*
 * A proxy between the tool and the daemon that passes everything on, but
 * closes the first connection when its second set arrives (the header
 * read, nothing of it passed on). Later connections pass whole.
 */
class CutProxy
{
public:
	explicit CutProxy(uint16_t daemon) : daemon_(daemon)
	{
		listen_.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		if (::bind(listen_.fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
		    ::listen(listen_.fd, 4) != 0 ||
		    ::getsockname(listen_.fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
			return;
		port_ = ntohs(a.sin_port);
		accepter_ = std::thread([this] { acceptLoop(); });
	}
	~CutProxy()
	{
		::shutdown(listen_.fd, SHUT_RDWR);
		{
			std::lock_guard<std::mutex> lock(mutex_);
			for (auto &s : sockets_)
				::shutdown(s->fd, SHUT_RDWR);
		}
		if (accepter_.joinable())
			accepter_.join();
		for (std::thread &t : pumps_)
			t.join();
	}
	uint16_t port() const { return port_; }
	bool cut() const { return cut_; }

private:
	void acceptLoop()
	{
		for (;;) {
			const int fd = ::accept4(listen_.fd, nullptr, nullptr, SOCK_CLOEXEC);
			if (fd < 0)
				return;
			auto client = std::make_shared<Socket>(fd);
			auto server = std::make_shared<Socket>(::socket(AF_INET, SOCK_STREAM, 0));
			sockaddr_in a{};
			a.sin_family = AF_INET;
			a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			a.sin_port = htons(daemon_);
			if (::connect(server->fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
				return;
			std::lock_guard<std::mutex> lock(mutex_);
			sockets_.push_back(client);
			sockets_.push_back(server);
			const bool first = connections_++ == 0;
			pumps_.emplace_back([=] { requests(client, server, first); });
			pumps_.emplace_back([=] { answers(server, client); });
		}
	}
	void requests(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to, bool first)
	{
		unsigned sets = 0;
		for (;;) {
			uint8_t header[SOCKET_HEADER_SIZE];
			if (!readAll(from->fd, header, sizeof(header)))
				break;
			auto word = [&](int i) {
				return uint32_t(header[i * 4]) << 24 |
				       uint32_t(header[i * 4 + 1]) << 16 |
				       uint32_t(header[i * 4 + 2]) << 8 | header[i * 4 + 3];
			};
			const bool set = word(0) == OPT_MODE_SET;
			if (set && ++sets == 2 && first) {
				cut_ = true;
				break;
			}
			Bytes payload(set ? word(2) : 0);
			if (!writeAll(to->fd, header, sizeof(header)) ||
			    !readAll(from->fd, payload.data(), payload.size()) ||
			    !writeAll(to->fd, payload.data(), payload.size()))
				break;
		}
		::shutdown(from->fd, SHUT_RDWR);
		::shutdown(to->fd, SHUT_RDWR);
	}
	static void answers(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to)
	{
		uint8_t chunk[4096];
		for (ssize_t n; (n = ::read(from->fd, chunk, sizeof(chunk))) > 0;)
			if (!writeAll(to->fd, chunk, size_t(n)))
				break;
		::shutdown(to->fd, SHUT_RDWR);
		::shutdown(from->fd, SHUT_RDWR);
	}

	uint16_t daemon_, port_ = 0;
	Socket listen_;
	std::thread accepter_;
	std::mutex mutex_;
	std::vector<std::shared_ptr<Socket>> sockets_;
	std::vector<std::thread> pumps_;
	unsigned connections_ = 0;
	std::atomic<bool> cut_{ false };
};

TEST_F(Cli, ARestoreCutInTheMiddleLeavesTheBoardAsItWas)
{
	REQUIRE_DRIVER();
	ASSERT_EQ(run("dump board.tuning"), 0) << said();
	ASSERT_EQ(run("dump board"), 0) << said();
	ASSERT_EQ(run("set blc level=20"), 0) << said();
	ASSERT_EQ(run("set ccm matrix[0][1]=-0.5"), 0) << said();
	ASSERT_EQ(run("set awb gain.r=1.25"), 0) << said();
	const std::vector<Bytes> before = driverModules();

	/* A tuning file sets blc, ccm, awb; a directory every module, top first. */
	const struct {
		const char *dump, *stopped, *set;
	} cases[] = { { "board.tuning", "ccm", "blc" }, { "board", "blc", "top" } };
	for (const auto &c : cases) {
		SCOPED_TRACE(c.dump);
		CutProxy proxy(port());
		ASSERT_NE(proxy.port(), 0);
		driver().clearIoctls();
		EXPECT_EQ(runRaw("--host 127.0.0.1:" + std::to_string(proxy.port()) + " restore " +
				 c.dump),
			  1)
			<< said();
		EXPECT_TRUE(proxy.cut());
		EXPECT_TRUE(contains(error_, std::string("tuning-cli: ") + c.stopped + ": "))
			<< said();
		EXPECT_TRUE(contains(error_,
				     std::string("; the restore stopped there: every module it "
						 "was to set is put back and read back (") +
					     c.set + " had been set), the board is as it was\n"))
			<< said();
		EXPECT_EQ(std::count(error_.begin(), error_.end(), '\n'), 1) << said();
		EXPECT_GT(moduleWrites(driver().ioctls()), 1u); /* one set, then put back */
		/* As before, but for the trailer bytes of the blocks put back, which a set writes.
		 */
		const std::vector<Bytes> now = driverModules();
		for (int id = 0; id < VPIX_MODULE_COUNT; id++) {
			const Bytes &x = now[size_t(id)], &y = before[size_t(id)];
			ASSERT_EQ(x.size(), y.size());
			EXPECT_TRUE(sameBytes(Bytes(x.begin(), x.end() - 1),
					      Bytes(y.begin(), y.end() - 1)))
				<< "parId " << id;
		}
		/* A block the restore never reached is not touched at all. */
		EXPECT_TRUE(sameBytes(now[VPIX_ID_AF], before[VPIX_ID_AF]));
	}

	/* Without the cut the same restore goes through. */
	ASSERT_EQ(run("restore board.tuning"), 0) << said();
	EXPECT_TRUE(contains(output_, "awb gain.r: 1.25 -> 1\n")) << said();
}

TEST_F(Cli, AForeignTuningFileIsRefusedUnlessForced)
{
	REQUIRE_DRIVER();
	ASSERT_EQ(run("dump board.tuning"), 0) << said();
	const std::string text = readText(path("board.tuning"));
	const size_t at = text.find("\nsensor 0 ");
	ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
	const std::string sensor = text.substr(at + 10, text.find('\n', at + 1) - at - 10);
	ASSERT_FALSE(sensor.empty());

	std::string camera = text, other = text;
	replaceOnce(camera, "\nprofile board-sim ", "\nprofile camera-b ");
	replaceOnce(other, "\nsensor 0 " + sensor + "\n", "\nsensor 0 gc4653\n");
	replaceOnce(other, "sensor.name[0] = \"" + sensor + "\"", "sensor.name[0] = \"gc4653\"");
	writeText(path("camera.tuning"), camera);
	writeText(path("other.tuning"), other);
	const struct {
		const char *file;
		std::string line;
	} cases[] = {
		{ "camera.tuning",
		  "the file was made under profile camera-b, this board is board-sim" },
		{ "other.tuning", "sensor 0: the file's gc4653, the board's " + sensor },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		driver().clearIoctls();
		EXPECT_EQ(run(std::string("restore ") + c.file), 2) << said();
		EXPECT_TRUE(contains(error_, c.line)) << said();
		EXPECT_TRUE(contains(error_, std::string(c.file) + " is not this board's: "))
			<< said();
		EXPECT_TRUE(contains(error_, " (--force restores it anyway): nothing sent\n"))
			<< said();
		EXPECT_EQ(std::count(error_.begin(), error_.end(), '\n'), 1) << said();
		EXPECT_EQ(moduleWrites(driver().ioctls()), 0u);
	}
	ASSERT_EQ(run("restore other.tuning --force"), 0) << said();
	EXPECT_TRUE(contains(output_, "top sensor.name[0]: \"" + sensor + "\" -> \"gc4653\""))
		<< said();
}

TEST_F(Cli, DiffTakesTuningFilesAndDirectoriesAndSumsUpACurve)
{
	REQUIRE_DRIVER();
	ASSERT_EQ(run("dump a.tuning"), 0) << said();
	ASSERT_EQ(run("dump a"), 0) << said();
	EXPECT_EQ(run("diff a a.tuning"), 0) << said();
	EXPECT_EQ(output_, "no differences\n");

	/* A set sums up a curve as diff does; --verbose names every point. */
	ASSERT_EQ(run("set gamma curve=900 --verbose"), 0) << said();
	EXPECT_TRUE(contains(output_, "gamma curve[1023]: ")) << said();
	EXPECT_GT(std::count(output_.begin(), output_.end(), '\n'), 1000) << said();
	ASSERT_EQ(run("set gamma curve=1000 curve[0]=1000"), 0) << said();
	EXPECT_EQ(output_.substr(output_.find('\n') + 1),
		  "gamma curve: 1024 of 1024 points differ, the largest curve[0]: 900 -> 1000\n")
		<< said();
	EXPECT_EQ(run("set gamma curve[1]=900"), 0) << said();
	EXPECT_TRUE(contains(output_, "gamma curve[1]: 1000 -> 900\n")) << said();
	ASSERT_EQ(run("set gamma curve=1000"), 0) << said();
	ASSERT_EQ(run("set awb gain.b=1.5"), 0) << said();
	ASSERT_EQ(run("dump b.tuning"), 0) << said();
	EXPECT_EQ(run("diff a.tuning b.tuning"), 1) << said();
	EXPECT_TRUE(contains(output_, "gamma curve: 1024 of 1024 points differ, the largest "))
		<< said();
	EXPECT_TRUE(contains(output_, "awb gain.b: 1 -> 1.5\n")) << said();
	EXPECT_LT(std::count(output_.begin(), output_.end(), '\n'), 10) << said();
	EXPECT_EQ(run("diff a b.tuning --verbose"), 1) << said();
	EXPECT_TRUE(contains(output_, "gamma curve[1023]: ")) << said();
	EXPECT_GT(std::count(output_.begin(), output_.end(), '\n'), 1000) << said();

	/* The dry run and the restore say the same in as few lines. */
	ASSERT_EQ(run("restore a.tuning --dry-run"), 0) << said();
	EXPECT_TRUE(contains(output_, "gamma curve: 1024 of 1024 points differ")) << said();
	EXPECT_LT(std::count(output_.begin(), output_.end(), '\n'), 10) << said();
	ASSERT_EQ(run("restore a.tuning"), 0) << said();
	EXPECT_LT(std::count(output_.begin(), output_.end(), '\n'), 10) << said();
	EXPECT_EQ(run("diff a a.tuning"), 0) << said();
}

TEST_F(Cli, ARestoredBoardShowsNoDifferenceInItsTrailerBytes)
{
	REQUIRE_DRIVER();
	/* Trailer bytes no set would leave, as a board holds them after a put-back. */
	for (int id : { VPIX_ID_BLC, VPIX_ID_AWB, VPIX_ID_CCM }) {
		Bytes block = driver().module(id);
		ASSERT_FALSE(block.empty());
		block.back() = 0x16;
		driver().setModule(id, block);
	}
	ASSERT_EQ(run("dump before"), 0) << said();
	ASSERT_EQ(run("dump before.tuning"), 0) << said();
	ASSERT_EQ(run("set awb gain.r=1.25"), 0) << said();
	ASSERT_EQ(run("restore before"), 0) << said();
	ASSERT_EQ(run("dump board.tuning"), 0) << said();
	EXPECT_EQ(run("diff before board.tuning"), 0) << said();
	EXPECT_EQ(output_, "no differences\n");
	EXPECT_EQ(run("diff board.tuning before"), 0) << said();
	EXPECT_EQ(run("diff before.tuning before"), 0) << said();
	/* A block that differs in its trailer byte alone is not set again, nor shown. */
	driver().clearIoctls();
	ASSERT_EQ(run("restore before.tuning --dry-run"), 0) << said();
	EXPECT_EQ(output_, "the board already holds before.tuning\n") << said();
	ASSERT_EQ(run("set awb gain.r=1.25"), 0) << said();
	ASSERT_EQ(run("restore before.tuning --dry-run"), 0) << said();
	EXPECT_EQ(output_, "awb gain.r: 1.25 -> 1\n") << said();
	ASSERT_EQ(run("restore before.tuning"), 0) << said();
	EXPECT_EQ(moduleWrites(driver().ioctls()), 2u);
}

TEST_F(Cli, AFailedWriteExitsOneAndKeepsTheOldFile)
{
	REQUIRE_DRIVER();
	EXPECT_EQ(run("get blc -o /dev/full"), 1) << said();
	EXPECT_TRUE(contains(error_, "cannot write /dev/full: No space left on device")) << said();
	EXPECT_FALSE(contains(output_, "saved")) << said();
	EXPECT_EQ(run("get blc -o - > /dev/full"), 1) << said();

	if (geteuid() != 0)
		GTEST_SKIP() << "a full file system takes a tmpfs, mounted as root";
	const std::string dir = path("small");
	ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
	if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") != 0)
		GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
	struct Unmount {
		std::string dir;
		~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
	} unmount{ dir };
	ASSERT_EQ(run("dump small/board.tuning"), 0) << said();
	const std::string good = readText(dir + "/board.tuning");
	ASSERT_TRUE(contains(good, "\nend\n"));
	ASSERT_EQ(run("set awb gain.r=1.25"), 0) << said();
	/* Fill what is left. */
	{
		std::ofstream fill(dir + "/fill", std::ios::binary);
		const std::string block(4096, 'x');
		while (fill.write(block.data(), std::streamsize(block.size())))
			;
	}
	EXPECT_EQ(run("dump small/board.tuning"), 1) << said();
	EXPECT_TRUE(contains(error_, "cannot write ")) << said();
	EXPECT_EQ(readText(dir + "/board.tuning"), good);
	EXPECT_EQ(run("dump small/d"), 1) << said();
	EXPECT_TRUE(contains(error_, "(0 of ")) << said();
	std::vector<std::string> names = entries(dir);
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{ "board.tuning", "d", "fill" }));
	EXPECT_TRUE(entries(dir + "/d").empty());
}

TEST_F(Cli, AFileAboveTheBoundIsRefusedInOneLine)
{
	REQUIRE_DRIVER();
	for (const char *name : { "huge.tuning", "huge.bin", "huge.profile" }) {
		writeText(path(name), "x");
		ASSERT_EQ(truncate(path(name).c_str(), off_t(8) << 30), 0);
	}
	const char *commands[] = { "restore huge.tuning", "set blc --raw huge.bin",
				   "--profile huge.profile get blc" };
	for (const char *command : commands) {
		SCOPED_TRACE(command);
		driver().clearIoctls();
		EXPECT_EQ(run(command), 2) << said();
		EXPECT_TRUE(contains(error_, "8589934592 bytes, more than the 64 MiB")) << said();
		EXPECT_EQ(std::count(error_.begin(), error_.end(), '\n'), 1) << said();
		EXPECT_EQ(moduleWrites(driver().ioctls()), 0u);
	}
}

TEST_F(Cli, ASensorNameIsPrintedEscaped)
{
	REQUIRE_DRIVER();
	driver().setSensorName(0, "cam\x1b[2J\x07\\x");
	ASSERT_EQ(run("get top"), 0) << said();
	EXPECT_TRUE(contains(output_, "\"cam\\x1b[2J\\x07\\\\x\"")) << said();
	EXPECT_FALSE(contains(output_, "\x1b")) << said();
	EXPECT_FALSE(contains(output_, "\x07")) << said();

	/* A dump names it escaped, and a restore reads it back to compare it. */
	const std::string escaped = "cam\\x1b[2J\\x07\\\\x";
	ASSERT_EQ(run("dump named.tuning"), 0) << said();
	EXPECT_TRUE(contains(readText(path("named.tuning")), "\nsensor 0 " + escaped + "\n"));
	writeText(path("header.tuning"),
		  "tuning-file 1\nsensor 0 " + escaped + "\nmodule awb 1024\ngain.r = 1\nend\n");
	for (const char *file : { "named.tuning", "header.tuning" }) {
		SCOPED_TRACE(file);
		driver().setSensorName(0, "cam\x1b[2J\x07\\x");
		EXPECT_EQ(run(std::string("restore ") + file + " --dry-run"), 0) << said();
		driver().setSensorName(0, "imx307");
		EXPECT_EQ(run(std::string("restore ") + file + " --dry-run"), 2) << said();
		EXPECT_TRUE(contains(error_,
				     "sensor 0: the file's " + escaped + ", the board's imx307"))
			<< said();
		EXPECT_FALSE(contains(error_, "\x1b")) << said();
	}
}

} /* namespace */
} /* namespace e2e */
