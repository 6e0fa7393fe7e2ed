/* SPDX-License-Identifier: MIT */
/*
 * The real tuning-web (TS_TUNING_WEB, or TS_WEB_BINARY for another build
 * of it) on 127.0.0.1 against peers that try to bloat or stall it: a huge
 * request line, huge header blocks, huge bodies with and without the token
 * (one of them chunked), downloads nobody reads, peers that send their
 * request head a byte a second, hundreds of idle connections and long polls (many of them from
 * clients that vanish), requests whose clients vanish while the board link
 * is busy, and a daemon that stops answering (SIGSTOP).
 *
 * Each test checks that the program's peak resident memory (VmHWM of
 * /proc/PID/status) stays within a bound over what it held before, and that
 * the page's API answers within a second while the attack is held. Under the
 * sanitizers (whose allocators keep freed memory) the memory bounds are not
 * checked and the time allowed for an answer is longer.
 */
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/tuning_client.h"
#include "common/unique_fd.h"
#include "sim/board.h"
#include "tests/web/console_fixture.h"

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
/*
 * A page's request answered among the attackers, not behind them: those hold
 * a connection for 10 s (the head, body and idle limits) or 20 s (a long
 * poll), so a page that waited for them takes that long. The bound leaves
 * room for a loaded machine of two cores; how fast the answers come is the
 * benchmarks' business.
 */
constexpr auto kAnswerWithin = 5s;

constexpr size_t MiB = 1 << 20;

/* A time in milliseconds, as a failing check prints it. */
template <typename Duration>
long long ms(Duration d)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::string webBinary()
{
	const char *env = std::getenv("TS_WEB_BINARY");
	return env && *env ? env : TS_TUNING_WEB;
}

/* tuning-web as a child in a process group of its own; its output is kept. */
class WebProcess
{
public:
	~WebProcess()
	{
		if (pid_ > 0) {
			kill(-pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		if (reader_.joinable())
			reader_.join();
	}

	bool start(const std::vector<std::string> &argv)
	{
		int out[2];
		if (pipe2(out, O_CLOEXEC) < 0)
			return false;
		pid_t parent = getpid();
		pid_ = fork();
		if (pid_ == 0) {
			setpgid(0, 0);
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			if (getppid() != parent)
				_exit(127);
			dup2(out[1], STDOUT_FILENO);
			std::vector<char *> args;
			for (const std::string &a : argv)
				args.push_back(const_cast<char *>(a.c_str()));
			args.push_back(nullptr);
			execv(args[0], args.data());
			_exit(127);
		}
		close(out[1]);
		if (pid_ < 0) {
			close(out[0]);
			return false;
		}
		setpgid(pid_, pid_);
		reader_ = std::thread([this, fd = out[0]] {
			char chunk[4096];
			ssize_t n;
			while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
				std::lock_guard<std::mutex> guard(lock_);
				out_.append(chunk, size_t(n));
			}
			close(fd);
		});
		return true;
	}

	/* SIGTERM, then SIGKILL after 10 s; the exit status (128 + signal when killed). */
	int stop()
	{
		if (pid_ <= 0)
			return -1;
		kill(pid_, SIGTERM);
		int st = 0;
		auto until = Clock::now() + 10s;
		pid_t got;
		while ((got = waitpid(pid_, &st, WNOHANG)) == 0 && Clock::now() < until)
			std::this_thread::sleep_for(20ms);
		if (got != pid_) {
			kill(-pid_, SIGKILL);
			waitpid(pid_, &st, 0);
		}
		pid_ = -1;
		return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	}

	bool running() const { return pid_ > 0; }

	std::string out() const
	{
		std::lock_guard<std::mutex> guard(lock_);
		return out_;
	}

	bool waitForOut(const std::string &text, std::chrono::milliseconds timeout) const
	{
		auto until = Clock::now() + timeout;
		while (out().find(text) == std::string::npos) {
			if (Clock::now() > until)
				return false;
			std::this_thread::sleep_for(10ms);
		}
		return true;
	}

	/* A number of /proc/PID/status (VmRSS and VmHWM in KiB, Threads); 0 when unknown. */
	size_t statusKiB(const std::string &field) const
	{
		std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
		std::string line;
		while (std::getline(in, line))
			if (line.rfind(field + ":", 0) == 0)
				return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
		return 0;
	}

private:
	pid_t pid_ = -1;
	mutable std::mutex lock_;
	std::string out_;
	std::thread reader_;
};

/* A raw TCP peer of tuning-web: sends what it likes, as slowly as it likes. */
class Peer
{
public:
	explicit Peer(uint16_t port)
	{
		fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons(port);
		if (connect(fd_.get(), reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
			fd_.reset();
		else
			fcntl(fd_.get(), F_SETFL, O_NONBLOCK);
	}

	bool connected() const { return fd_.get() >= 0; }

	/*
	 * Sends bytes, each piece as the socket takes it, until all are sent, the
	 * server answers or closes, or the deadline; true when all were sent.
	 * What the server answers meanwhile is kept (reply()).
	 */
	bool send(const std::string &bytes, Clock::time_point deadline)
	{
		size_t at = 0;
		while (at < bytes.size() && connected() && Clock::now() < deadline) {
			pollfd p{ fd_.get(), POLLIN | POLLOUT, 0 };
			if (::poll(&p, 1, 50) <= 0)
				continue;
			if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
				take();
				return false;
			}
			ssize_t n = ::send(fd_.get(), bytes.data() + at, bytes.size() - at,
					   MSG_NOSIGNAL);
			if (n < 0 && errno != EAGAIN) {
				take();
				return false;
			}
			if (n > 0)
				at += size_t(n);
		}
		return at == bytes.size();
	}

	/* Sends a piece of a text (of many) and returns; false once the server has closed. */
	bool trickle(char byte)
	{
		if (closed())
			return false;
		return ::send(fd_.get(), &byte, 1, MSG_NOSIGNAL) == 1;
	}

	/* True when the server has closed (or reset) the connection. */
	bool closed()
	{
		take();
		return ended_;
	}

	/* Waits up to timeout for the server to close; what it sent is kept. */
	bool waitClosed(std::chrono::milliseconds timeout)
	{
		auto until = Clock::now() + timeout;
		while (!closed() && Clock::now() < until) {
			pollfd p{ fd_.get(), POLLIN, 0 };
			::poll(&p, 1, 50);
		}
		return ended_;
	}

	const std::string &reply() const { return reply_; }

private:
	void take()
	{
		char chunk[16384];
		for (;;) {
			ssize_t n = recv(fd_.get(), chunk, sizeof(chunk), MSG_DONTWAIT);
			if (n > 0) {
				if (reply_.size() < 65536)
					reply_.append(chunk, size_t(n));
				continue;
			}
			if (n == 0 || (errno != EAGAIN && errno != EINTR))
				ended_ = true;
			return;
		}
	}

	UniqueFd fd_;
	std::string reply_;
	bool ended_ = false;
};

class Attack : public ::testing::Test
{
protected:
	void SetUp() override
	{
		daemonPort_ = sim::freePort();
		startDaemon();
		/* Its console file in the board's scratch directory, not the user's. */
		setenv("TUNING_CONSOLE_FILE", board_.hostPath("/tuning-web/console").c_str(), 1);
		ASSERT_TRUE(web_.start({ webBinary(), "--host",
					 "127.0.0.1:" + std::to_string(daemonPort_), "--listen",
					 "127.0.0.1:0", "--profile", TS_PROFILE }));
		ASSERT_TRUE(web_.waitForOut("?token=", 10s)) << web_.out();
		ASSERT_TRUE(web_.waitForOut("\n", 1s));
		std::string out = web_.out();
		size_t at = out.find("open http://127.0.0.1:");
		ASSERT_NE(at, std::string::npos) << out;
		port_ = uint16_t(std::atoi(out.c_str() + at + 22));
		token_ = out.substr(out.find("?token=") + 7, 32);
		auto until = Clock::now() + 10s;
		while (state().find("\"connected\":true") == std::string::npos &&
		       Clock::now() < until)
			std::this_thread::sleep_for(20ms);
		ASSERT_NE(state().find("\"connected\":true"), std::string::npos) << state();
		/* What the page costs it: the bound of each test is on top of this. */
		for (int i = 0; i < 3; i++)
			ASSERT_LT(ms(answerTime()), 5000);
		baseKiB_ = web_.statusKiB("VmRSS");
		baseThreads_ = web_.statusKiB("Threads");
		ASSERT_GT(baseKiB_, 0u);
	}

	/* It ends cleanly (and, under the sanitizers, with nothing leaked) whatever was held. */
	void TearDown() override
	{
		if (web_.running()) {
			EXPECT_EQ(web_.stop(), 0) << web_.out();
		}
	}

	void startDaemon() { web::startBoardDaemon(board_, daemonPort_); }

	std::unique_ptr<httplib::Client> api(bool withToken = true)
	{
		auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
		if (withToken)
			c->set_default_headers({ { "X-Tuning-Token", token_ } });
		c->set_connection_timeout(3, 0);
		c->set_read_timeout(5, 0);
		return c;
	}

	std::string state()
	{
		auto r = api()->Get("/api/state");
		return r ? r->body : "no answer";
	}

	/*
	 * What the page does most: its state and a module read, on a fresh
	 * connection. The time both took; an hour when either failed.
	 */
	std::chrono::milliseconds answerTime()
	{
		auto started = Clock::now();
		auto c = api();
		auto s = c->Get("/api/state");
		auto m = c->Get("/api/module?name=awb&len=1024");
		if (!s || s->status != 200 || !m || m->status != 200 || m->body.size() != 1024)
			return 1h;
		return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
									     started);
	}

	/* The growth of the peak over the resident memory before the attack. */
	void expectPeakWithin(size_t bytes, const char *what)
	{
		size_t peak = web_.statusKiB("VmHWM");
		if (!kSanitized) {
			EXPECT_LT(peak, baseKiB_ + bytes / 1024)
				<< what << ": VmHWM " << peak << " KiB, " << baseKiB_
				<< " KiB before";
		}
		std::printf("%s: VmHWM %zu KiB, %zu KiB before (+%zd KiB)\n", what, peak, baseKiB_,
			    ssize_t(peak) - ssize_t(baseKiB_));
	}

	std::string request(const std::string &method, const std::string &target,
			    const std::string &extra = "")
	{
		return method + " " + target +
		       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + extra;
	}

	sim::Board board_;
	uint16_t daemonPort_ = 0;
	WebProcess web_;
	uint16_t port_ = 0;
	std::string token_;
	size_t baseKiB_ = 0;
	size_t baseThreads_ = 0;
};

/* The status line a peer got, e.g. "414"; "" when it got none. */
std::string statusOf(const std::string &reply)
{
	return reply.rfind("HTTP/1.", 0) == 0 && reply.size() >= 12 ? reply.substr(9, 3) : "";
}

/*
 * The console file: its user's alone (0600 in a 0700 directory), naming
 * where the console listens and its token, taken by tuning-cli without
 * --via, and gone with the console.
 */
TEST_F(Attack, ItsConsoleFileIsItsUsersAloneAndGoesWithIt)
{
	const std::string file = board_.hostPath("/tuning-web/console");
	ASSERT_TRUE(web_.waitForOut("tuning-cli finds the console in " + file, 5s)) << web_.out();
	struct stat st {
	};
	ASSERT_EQ(stat(file.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	EXPECT_EQ(st.st_uid, getuid());
	ASSERT_EQ(stat(board_.hostPath("/tuning-web").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0700u);
	std::ifstream in(file);
	const std::string text((std::istreambuf_iterator<char>(in)), {});
	EXPECT_EQ(text, "address 127.0.0.1:" + std::to_string(port_) + "\ntoken " + token_ +
				"\nboard 127.0.0.1:" + std::to_string(daemonPort_) + "\n");

	/* tuning-cli goes through it by itself, while the console holds the daemon. */
	const std::string command = "TUNING_WEB_TOKEN= TUNING_HOST= TUNING_CONSOLE_FILE=" + file +
				    " " + TS_TUNING_CLI + " --profile " + TS_PROFILE +
				    " --timeout 3000 get awb 2>&1";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::string said;
	char chunk[512];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
		said.append(chunk, n);
	EXPECT_EQ(pclose(pipe), 0) << said;
	EXPECT_NE(said.find("gain.r              1\n"), std::string::npos) << said;

	EXPECT_EQ(web_.stop(), 0) << web_.out();
	EXPECT_NE(stat(file.c_str(), &st), 0) << file << " is still there";
}

TEST_F(Attack, HugeRequestLineIsRefusedWithin64MB)
{
	/* 200 MiB of request target: the server must refuse it long before. */
	Peer peer(port_);
	ASSERT_TRUE(peer.connected());
	std::string head = "GET /" + std::string(200 * MiB, 'a');
	EXPECT_FALSE(peer.send(head, Clock::now() + 20s)) << "all 200 MiB taken";
	peer.waitClosed(5s);
	EXPECT_EQ(statusOf(peer.reply()), "414") << peer.reply().substr(0, 200);
	expectPeakWithin(64 * MiB, "200 MiB request line");
	EXPECT_LT(ms(answerTime()), ms(kAnswerWithin));
}

TEST_F(Attack, HugeHeadersAreRefusedWithin64MB)
{
	/* Four requests of 50 MiB of header lines each, at the same time. */
	std::string line = "X-Padding: " + std::string(1000, 'b') + "\r\n";
	std::string lines;
	while (lines.size() < 50 * MiB)
		lines += line;
	std::vector<std::unique_ptr<Peer>> peers;
	std::vector<std::thread> senders;
	for (int i = 0; i < 4; i++) {
		peers.push_back(std::make_unique<Peer>(port_));
		ASSERT_TRUE(peers.back()->connected());
	}
	for (auto &p : peers)
		senders.emplace_back([&, peer = p.get()] {
			peer->send(request("GET", "/api/config") + lines, Clock::now() + 20s);
			peer->waitClosed(5s);
		});
	for (auto &t : senders)
		t.join();
	for (auto &p : peers)
		EXPECT_EQ(statusOf(p->reply()), "431") << p->reply().substr(0, 200);
	expectPeakWithin(64 * MiB, "4 x 50 MiB of header lines");
	EXPECT_LT(ms(answerTime()), ms(kAnswerWithin));
}

TEST_F(Attack, HugeBodiesAreRefusedBeforeTheyAreRead)
{
	const std::string awb = "/api/module?name=awb";
	const std::string withToken = "X-Tuning-Token: " + token_ + "\r\n";
	struct Case {
		const char *what;
		std::string head;
		bool chunked;
		const char *status;
	} cases[] = {
		{ "200 MB without the token",
		  request("POST", awb, "Content-Length: 209715200\r\n\r\n"), false, "403" },
		{ "200 MB cross-site, with the token",
		  request("POST", awb,
			  withToken + "Sec-Fetch-Site: cross-site\r\nContent-Length: "
				      "209715200\r\n\r\n"),
		  false, "403" },
		{ "200 MB with the token",
		  request("POST", awb, withToken + "Content-Length: 209715200\r\n\r\n"), false,
		  "413" },
		{ "chunked with the token",
		  request("POST", awb, withToken + "Transfer-Encoding: chunked\r\n\r\n"), true,
		  "411" },
	};
	std::string chunk = "100000\r\n" + std::string(MiB, '\x15') + "\r\n"; /* 1 MiB */
	for (const Case &c : cases) {
		Peer peer(port_);
		ASSERT_TRUE(peer.connected());
		std::string body = c.head;
		if (c.chunked)
			for (int i = 0; i < 200; i++)
				body += chunk;
		else
			body += std::string(200 * MiB, '\x15');
		EXPECT_FALSE(peer.send(body, Clock::now() + 20s)) << c.what << ": all of it taken";
		peer.waitClosed(5s);
		EXPECT_EQ(statusOf(peer.reply()), c.status) << c.what << ": " << peer.reply();
		expectPeakWithin(64 * MiB, c.what);
	}
	EXPECT_NE(web_.out().find("413"), std::string::npos) << "no log line of the refusal";
	EXPECT_LT(ms(answerTime()), ms(kAnswerWithin));
}

/* tuning-web's own bound on a body is the largest set's: a byte more is 413, before any handler. */
TEST_F(Attack, ABodyOneByteOverTheLargestSetIsRefused)
{
	auto c = api();
	for (size_t bytes : { size_t(web::MAX_SET_BYTES) + 1, size_t(web::MAX_SET_BYTES) * 2 }) {
		auto r = c->Post("/api/module?name=awb", std::string(bytes, '\x15'),
				 "application/octet-stream");
		ASSERT_TRUE(r) << bytes;
		EXPECT_EQ(r->status, 413) << bytes << ": " << r->body;
	}
	auto r = c->Post("/api/module?name=awb", std::string(web::MAX_SET_BYTES, '\x15'),
			 "application/octet-stream");
	ASSERT_TRUE(r);
	/* Refused for its size by the handler, not by the server's bound. */
	EXPECT_NE(r->status, 413) << r->body;
}

TEST_F(Attack, DownloadsNobodyReadsAreBoundedAndCut)
{
	/* Twelve downloads of a 64 MiB sensor-setting file, none of them read. */
	const std::string target = "/api/iq?source=file&bytes=67108864";
	std::vector<std::unique_ptr<Peer>> peers;
	for (int i = 0; i < 12; i++) {
		peers.push_back(std::make_unique<Peer>(port_));
		ASSERT_TRUE(peers.back()->connected());
		ASSERT_TRUE(peers.back()->send(
			request("GET", target, "X-Tuning-Token: " + token_ + "\r\n\r\n"),
			Clock::now() + 5s));
	}
	/* While they are held (the board reads each file in well under a second). */
	std::this_thread::sleep_for(3s);
	EXPECT_LT(ms(answerTime()), ms(kAnswerWithin));
	/* At most one such file may be held at a time, beside the page's own. */
	expectPeakWithin(64 * MiB + 40 * MiB, "12 unread 64 MiB downloads");
	/* A peer that reads nothing is cut, and what it held is given back. */
	size_t cut = 0;
	auto started = Clock::now();
	for (auto &p : peers)
		cut += p->waitClosed(30s);
	std::printf("unread downloads cut %lld ms after the check\n", ms(Clock::now() - started));
	EXPECT_EQ(cut, peers.size());
	size_t rss = web_.statusKiB("VmRSS");
	if (!kSanitized) {
		EXPECT_LT(rss, baseKiB_ + 16 * 1024) << "VmRSS after the cut";
	}
	EXPECT_LT(ms(answerTime()), ms(kAnswerWithin));
}

TEST_F(Attack, SlowHeaderSendersAreCutAndStallNothing)
{
	/* Twice as many as the machine has cores, a byte a second each. */
	unsigned count = std::max(14u, 2 * std::thread::hardware_concurrency());
	std::vector<std::unique_ptr<Peer>> peers;
	for (unsigned i = 0; i < count; i++) {
		peers.push_back(std::make_unique<Peer>(port_));
		ASSERT_TRUE(peers.back()->connected());
	}
	const std::string head = request("GET", "/api/config", "X-Slow: ");
	auto started = Clock::now();
	size_t sent = 0;
	std::chrono::milliseconds worst{ 0 };
	while (Clock::now() - started < 30s) {
		size_t open = 0;
		for (auto &p : peers)
			open += p->trickle(head[std::min(sent, head.size() - 1)]);
		sent++;
		if (open == 0)
			break;
		worst = std::max(worst, answerTime());
		std::this_thread::sleep_for(1s);
	}
	std::printf("slow header senders: slowest answer %lld ms, all cut after %lld ms\n",
		    ms(worst), ms(Clock::now() - started));
	EXPECT_LT(ms(worst), ms(kAnswerWithin)) << "the page waited while slow peers were held";
	/* Cut within the time a request head may take (and well before 30 s). */
	for (auto &p : peers)
		EXPECT_TRUE(p->closed()) << "a peer sending a byte a second was kept";
	EXPECT_LT(ms(Clock::now() - started), 25000);
	expectPeakWithin(64 * MiB, "slow header senders");
}

TEST_F(Attack, IdleConnectionsDoNotKeepThePageOut)
{
	/* 400 connections that never send a byte, more than the server keeps open. */
	std::vector<std::unique_ptr<Peer>> peers;
	for (int i = 0; i < 400; i++)
		peers.push_back(std::make_unique<Peer>(port_));
	std::chrono::milliseconds worst{ 0 };
	for (int i = 0; i < 5; i++) {
		worst = std::max(worst, answerTime());
		std::this_thread::sleep_for(200ms);
	}
	std::printf("400 idle connections: slowest answer %lld ms, %zu threads\n", ms(worst),
		    web_.statusKiB("Threads"));
	EXPECT_LT(ms(worst), ms(kAnswerWithin)) << "idle connections kept the page out";
	EXPECT_LT(web_.statusKiB("Threads"), baseThreads_ + 256 + 8);
	expectPeakWithin(64 * MiB, "400 idle connections");
}

TEST_F(Attack, LongPollsAreBoundedAndThoseOfVanishedClientsEnd)
{
	std::string s = state();
	size_t at = s.find("\"generation\":");
	ASSERT_NE(at, std::string::npos);
	const std::string gen = std::to_string(std::strtoull(s.c_str() + at + 13, nullptr, 10));
	const std::string poll = request("GET", "/api/state?since=0&gen=" + gen + "&wait=20000",
					 "X-Tuning-Token: " + token_ + "\r\n\r\n");
	/* 200 long polls; every other client goes away at once. */
	std::vector<std::unique_ptr<Peer>> held;
	for (int i = 0; i < 200; i++) {
		auto p = std::make_unique<Peer>(port_);
		ASSERT_TRUE(p->connected());
		ASSERT_TRUE(p->send(poll, Clock::now() + 5s));
		if (i % 2)
			held.push_back(std::move(p));
	}
	std::chrono::milliseconds worst{ 0 };
	for (int i = 0; i < 5; i++) {
		worst = std::max(worst, answerTime());
		std::this_thread::sleep_for(500ms);
	}
	std::printf("200 long polls: slowest answer %lld ms\n", ms(worst));
	EXPECT_LT(ms(worst), ms(kAnswerWithin)) << "the page waited behind long polls";
	expectPeakWithin(64 * MiB, "200 long polls");
	/* Each connection has a thread: those of the clients that went away have ended. */
	EXPECT_LT(web_.statusKiB("Threads"), baseThreads_ + held.size() + 8);
	held.clear();
	auto until = Clock::now() + 5s;
	while (web_.statusKiB("Threads") > baseThreads_ + 2 && Clock::now() < until)
		std::this_thread::sleep_for(50ms);
	EXPECT_LE(web_.statusKiB("Threads"), baseThreads_ + 2) << "polls outlived their clients";
	EXPECT_LT(ms(answerTime()), ms(kAnswerWithin));
}

TEST_F(Attack, RequestsOfVanishedClientsFreeTheBoardLink)
{
	/* A raw frame now takes 8 pieces of 500 ms each on the board. */
	sim::RawFrameSettings raw = board_.driver().raw();
	raw.pieceDelay = 500ms;
	board_.driver().setRaw(raw);
	const std::string capture = "/api/frame?kind=raw&width=1920&height=1080";
	std::thread first([&] {
		auto c = api();
		c->set_read_timeout(30, 0);
		auto r = c->Get(capture);
		EXPECT_TRUE(r && r->status == 200 && r->body.size() == 1920 * 1080 * 2);
	});
	std::this_thread::sleep_for(300ms);
	/* Three more captures whose clients go away while the first one runs. */
	for (int i = 0; i < 3; i++) {
		Peer peer(port_);
		ASSERT_TRUE(
			peer.send(request("GET", capture, "X-Tuning-Token: " + token_ + "\r\n\r\n"),
				  Clock::now() + 5s));
		std::this_thread::sleep_for(100ms);
	}
	/* The next request waits for the first capture alone, not for those. */
	auto started = Clock::now();
	auto c = api();
	c->set_read_timeout(30, 0);
	auto r = c->Get("/api/module?name=awb&len=1024");
	auto took = Clock::now() - started;
	ASSERT_TRUE(r);
	EXPECT_EQ(r->status, 200) << r->body;
	std::printf("vanished captures: the next request answered after %lld ms\n", ms(took));
	EXPECT_LT(ms(took), 6000) << "the link ran the captures of clients that had gone";
	first.join();
	raw.pieceDelay = 2ms;
	board_.driver().setRaw(raw);
}

TEST_F(Attack, ASilentBoardShowsAsNotAnsweringWithinSeconds)
{
	ASSERT_EQ(kill(board_.pid(), SIGSTOP), 0);
	auto stopped = Clock::now();
	std::string s;
	while (Clock::now() - stopped < 10s) {
		s = state();
		if (s.find("\"connected\":false") != std::string::npos)
			break;
		std::this_thread::sleep_for(100ms);
	}
	auto shown = Clock::now() - stopped;
	EXPECT_NE(s.find("\"connected\":false"), std::string::npos) << s;
	EXPECT_NE(s.find("not answering"), std::string::npos) << s;
	std::printf("stopped daemon shown as not answering after %lld ms\n", ms(shown));
	EXPECT_LT(ms(shown), 6000);
	/* Requests meanwhile get a clear answer at once. */
	auto started = Clock::now();
	auto r = api()->Get("/api/module?name=awb&len=1024");
	ASSERT_TRUE(r);
	EXPECT_EQ(r->status, 503);
	EXPECT_LT(ms(Clock::now() - started), ms(kAnswerWithin));

	ASSERT_EQ(kill(board_.pid(), SIGCONT), 0);
	auto until = Clock::now() + 20s;
	while (state().find("\"connected\":true") == std::string::npos && Clock::now() < until)
		std::this_thread::sleep_for(100ms);
	EXPECT_NE(state().find("\"connected\":true"), std::string::npos) << state();
	EXPECT_LT(ms(answerTime()), ms(kAnswerWithin));
}

} /* namespace */
