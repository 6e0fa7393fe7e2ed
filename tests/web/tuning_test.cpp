/* SPDX-License-Identifier: MIT */
/*
 * The console's whole-board tuning file and its pages' undo, against
 * tuning_server_dn on the simulated board with the board-sim profile: the
 * file downloaded, a dry run that says what would change and sets nothing, a
 * restore that brings the board back; files refused before anything is sent
 * (another profile or other sensors unless forced, a cut file, one too
 * large); a restore whose set is refused, or whose connection is cut
 * part of the way, leaving the board as it was; and two pages at once,
 * each undoing only its own change, and refused once the other changed
 * that block since.
 */
#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/unique_fd.h"
#include "sim/socket_io.h"

#include "client/tuning_client.h"
#include "client/web/tuning_restore.h"
#include "common/vpix_abi.h"
#include "common/wire.h"
#include "tests/web/console_fixture.h"

namespace web
{
namespace
{

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

/*
 * A relay on loopback between the console's link and the daemon. Once
 * armed, it ends the connection when a set of cutMode comes (that set never
 * reaches the daemon); connections after it pass whole.
 */
class CuttingRelay
{
public:
	CuttingRelay(uint16_t daemonPort, uint32_t cutMode) : daemon_(daemonPort), cutMode_(cutMode)
	{
		listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
		sockaddr_in a = loopback(0);
		socklen_t len = sizeof(a);
		if (::bind(listener_.get(), reinterpret_cast<sockaddr *>(&a), len) != 0 ||
		    ::listen(listener_.get(), 4) != 0 ||
		    ::getsockname(listener_.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
			return;
		port_ = ntohs(a.sin_port);
		thread_ = std::thread([this] { serve(); });
	}
	~CuttingRelay()
	{
		stopping_ = true;
		::shutdown(listener_.get(), SHUT_RDWR);
		if (thread_.joinable())
			thread_.join();
	}
	uint16_t port() const { return port_; }
	void arm() { armed_ = true; }
	bool cut() const { return cut_; }

private:
	static sockaddr_in loopback(uint16_t port)
	{
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(port);
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		return a;
	}
	static uint32_t word(const std::string &b, size_t i)
	{
		const auto *p = reinterpret_cast<const unsigned char *>(b.data()) + 4 * i;
		return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
	}

	void serve()
	{
		while (!stopping_) {
			UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
			if (peer.get() < 0)
				return;
			UniqueFd daemon(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
			sockaddr_in a = loopback(daemon_);
			if (::connect(daemon.get(), reinterpret_cast<sockaddr *>(&a), sizeof(a)) ==
			    0)
				relay(peer.get(), daemon.get());
		}
	}

	/* Whole requests towards the daemon, every byte back, until either side ends or the cut. */
	void relay(int peer, int daemon)
	{
		std::string up; /* from the link, not yet forwarded */
		char buf[65536];
		while (!stopping_) {
			pollfd fds[2] = { { peer, POLLIN, 0 }, { daemon, POLLIN, 0 } };
			if (::poll(fds, 2, 100) < 0)
				return;
			if (fds[1].revents) {
				ssize_t n = ::recv(daemon, buf, sizeof(buf), 0);
				if (n <= 0 || !sim::sendAll(peer, buf, size_t(n)))
					return;
			}
			if (!fds[0].revents)
				continue;
			ssize_t n = ::recv(peer, buf, sizeof(buf), 0);
			if (n <= 0)
				return;
			up.append(buf, size_t(n));
			while (up.size() >= SOCKET_HEADER_SIZE) {
				const bool set = word(up, 0) == OPT_MODE_SET;
				if (set && word(up, 1) == cutMode_ && armed_.exchange(false)) {
					cut_ = true;
					return;
				}
				const size_t whole = SOCKET_HEADER_SIZE + (set ? word(up, 2) : 0);
				if (up.size() < whole)
					break;
				if (!sim::sendAll(daemon, up.data(), whole))
					return;
				up.erase(0, whole);
			}
		}
	}

	uint16_t daemon_;
	uint32_t cutMode_;
	UniqueFd listener_;
	uint16_t port_ = 0;
	std::atomic<bool> stopping_{ false }, armed_{ false }, cut_{ false };
	std::thread thread_;
};

class Tuning : public ConsoleFixture
{
protected:
	void configure() override { useBoardProfile(); }

	std::string download()
	{
		auto r = client_->Get("/api/tuning");
		EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
		return r ? r->body : "";
	}

	/* POST path with body as the page (X-Tuning-Page: page) sends it. */
	json post(const std::string &path, const std::string &body, int &status,
		  const std::string &page = "")
	{
		httplib::Headers headers{ { "X-Tuning-Token", kToken } };
		if (!page.empty())
			headers.emplace("X-Tuning-Page", page);
		auto r = client_->Post(path, headers, body, "text/plain");
		status = r ? r->status : 0;
		return r ? json::parse(r->body, nullptr, false) : json();
	}

	/* The answer to a request head sent alone (its body never comes). */
	std::string headOnly(const std::string &head)
	{
		UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
		sockaddr_in at{};
		at.sin_family = AF_INET;
		at.sin_port = htons(uint16_t(port_));
		at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0 ||
		    !sim::sendAll(fd.get(), head.data(), head.size()))
			return "";
		std::string answer(12, '\0');
		return sim::recvAll(fd.get(), answer.data(), answer.size(), Clock::now() + 10s)
			       ? answer
			       : "";
	}

	/* The block of parId without its trailer byte, which a set writes. */
	Bytes stored(int parId)
	{
		Bytes b = board_.driver().module(parId);
		if (!b.empty())
			b.pop_back();
		return b;
	}
};

/* text with line added at the end of module's lines, where nothing after it changes it again. */
std::string withLine(std::string text, const std::string &module, const std::string &line)
{
	size_t at = text.find("\nmodule " + module + " ");
	EXPECT_NE(at, std::string::npos) << module;
	at = at == std::string::npos ? at : text.find("\nmodule ", at + 1);
	return text.insert(at == std::string::npos ? text.size() : at + 1, line + "\n");
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
	size_t at = text.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST_F(Tuning, DryRunSaysWhatWouldChangeAndTheRestoreBringsTheBoardBack)
{
	const std::string file = download();
	EXPECT_NE(file.find("\ntuning-file 1\n"), std::string::npos);
	EXPECT_NE(file.find("\nprofile board-sim"), std::string::npos);
	EXPECT_NE(file.find("\nmodule awb 1024\n"), std::string::npos);
	const Bytes awb = stored(VPIX_ID_AWB), ccm = stored(VPIX_ID_CCM);

	int status = 0;
	json r = post("/api/fields?name=awb", R"({"gain.r": 1.5})", status);
	ASSERT_EQ(status, 200) << r.dump();
	const Bytes changed = stored(VPIX_ID_AWB);
	ASSERT_NE(changed, awb);

	r = post("/api/tuning?dryRun=1", file, status);
	ASSERT_EQ(status, 200) << r.dump();
	EXPECT_EQ(r["modules"], json::array({ "awb" }));
	EXPECT_EQ(r["changes"], json::array({ "awb gain.r: 1.5 -> 1" })) << r.dump();
	EXPECT_EQ(stored(VPIX_ID_AWB), changed); /* a dry run sets nothing */

	r = post("/api/tuning", file, status);
	ASSERT_EQ(status, 200) << r.dump();
	EXPECT_EQ(stored(VPIX_ID_AWB), awb);
	EXPECT_EQ(stored(VPIX_ID_CCM), ccm);
	r = post("/api/tuning?dryRun=1", file, status);
	EXPECT_EQ(r["modules"], json::array()) << r.dump();
}

TEST_F(Tuning, AFileThatDoesNotSuitTheBoardIsRefusedBeforeAnythingIsSent)
{
	const std::string good = download();
	const std::string awbLine = "\nmodule awb 1024\n";
	const size_t awbAt = good.find(awbLine);
	ASSERT_NE(awbAt, std::string::npos);
	const size_t sensorAt = good.find("\nsensor 0 ");
	ASSERT_NE(sensorAt, std::string::npos) << good.substr(0, 600);
	const std::string sensorLine =
		good.substr(sensorAt + 1, good.find('\n', sensorAt + 1) - sensorAt - 1);
	/* Every case changes awb's gain.r, so a file that got through would show. */
	const std::string edited = withLine(good, "awb", "gain.r = 1.75");
	struct Case {
		const char *what;
		std::string body;
		int status;
		std::string says;
	} cases[] = {
		{ "another profile", replaced(edited, "\nprofile board-sim", "\nprofile camera-b"),
		  409,
		  "upload is not this board's: the file was made under profile camera-b, this "
		  "board is board-sim" },
		{ "other sensors", replaced(edited, sensorLine, "sensor 0 gc4653"), 409,
		  "sensor 0: the file's gc4653, the board's imx307" },
		{ "cut on a line boundary", edited.substr(0, edited.find("\nmodule af ") + 1), 400,
		  "without its \"end\" line" },
		{ "a module of another size", replaced(edited, awbLine, "\nmodule awb 1000\n"), 400,
		  "upload:" },
		{ "empty", "", 400, "nothing sent" },
	};
	const Bytes awb = stored(VPIX_ID_AWB);
	for (const Case &c : cases) {
		int status = 0;
		json r = post("/api/tuning", c.body, status);
		EXPECT_EQ(status, c.status) << c.what << ": " << r.dump();
		const std::string error = r.value("error", "");
		EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
		EXPECT_NE(error.find("nothing sent"), std::string::npos) << c.what << ": " << error;
		EXPECT_EQ(stored(VPIX_ID_AWB), awb) << c.what;
	}
	/* Forced, a file of another profile is restored. */
	int status = 0;
	json r = post("/api/tuning?force=1",
		      replaced(edited, "\nprofile board-sim", "\nprofile camera-b"), status);
	EXPECT_EQ(status, 200) << r.dump();
	EXPECT_NE(stored(VPIX_ID_AWB), awb);
	/* A body past the route's bound is refused from its length, before it is sent. */
	EXPECT_EQ(headOnly("POST /api/tuning HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
			   "\r\nX-Tuning-Token: " + kToken + "\r\nContent-Length: " +
			   std::to_string(MAX_TUNING_FILE_BYTES + 1) + "\r\n\r\n")
			  .substr(0, 12),
		  "HTTP/1.1 413");
}

/* The console's link through a relay that cuts the connection at the set of awb. */
class TuningCut : public Tuning
{
protected:
	std::string linkHost() override
	{
		relay_ =
			std::make_unique<CuttingRelay>(daemonPort_, tc::findModule("awb")->setMode);
		return "127.0.0.1:" + std::to_string(relay_->port());
	}
	std::unique_ptr<CuttingRelay> relay_;
};

TEST_F(TuningCut, ARestoreCutPartOfTheWayLeavesTheBoardAsItWas)
{
	/* ccm is set before awb: the cut comes after ccm has been set and read back. */
	const std::string file = withLine(withLine(download(), "ccm", "matrix[0][0] = 1.25"), "awb",
					  "gain.r = 1.75");
	const Bytes awb = stored(VPIX_ID_AWB), ccm = stored(VPIX_ID_CCM);
	relay_->arm();
	int status = 0;
	json r = post("/api/tuning", file, status);
	EXPECT_TRUE(relay_->cut());
	EXPECT_EQ(status, 503) << r.dump();
	const std::string error = r.value("error", "");
	EXPECT_EQ(error.find("awb: "), 0u) << error;
	EXPECT_NE(error.find("the board is as it was (2 modules put back and read back)"),
		  std::string::npos)
		<< error;
	EXPECT_EQ(stored(VPIX_ID_CCM), ccm);
	EXPECT_EQ(stored(VPIX_ID_AWB), awb);
	/* Nothing of it is the page's to undo. */
	post("/api/undo?name=ccm", "", status);
	EXPECT_EQ(status, 409);
}

/* Blocks by module name, in memory; the next set of refuse is answered 3 (rejected). */
class MemoryBoard final : public tc::BoardAccess
{
public:
	std::map<std::string, Bytes> blocks;
	std::string refuse;

	std::optional<uint32_t> version(std::string &) override { return 1; }
	std::optional<Bytes> get(const tc::Module &m, uint32_t len, const tc::Where &,
				 std::string &) override
	{
		Bytes b = blocks[m.name];
		b.resize(len);
		return b;
	}
	int set(const tc::Module &m, const Bytes &payload, const tc::Where &,
		std::string &) override
	{
		if (m.name == refuse) {
			refuse.clear();
			return tc::Rejected;
		}
		blocks[m.name] = payload;
		return tc::Accepted;
	}
	tc::CaptureResult captureRaw(const tc::RawRequest &, tc::RawCapture &,
				     std::string &reason) override
	{
		reason = "no frames here";
		return tc::CaptureResult::Failed;
	}
	std::optional<Bytes> file(uint32_t, uint32_t, const tc::Where &, const tc::Progress &,
				  std::string &error) override
	{
		error = "no files here";
		return std::nullopt;
	}
	std::string name() const override { return "memory"; }
};

TEST(TuningRestore, ASetRefusedPutsEveryModuleBack)
{
	std::string error;
	auto p = tc::loadProfile(TS_PROFILE, error);
	ASSERT_TRUE(p) << error;
	MemoryBoard board;
	for (const char *name : { "ccm", "gamma", "awb" })
		board.blocks[name] = Bytes(*p->moduleSize(name), 0x11);
	const auto was = board.blocks;
	tc::TuningFile file;
	ASSERT_TRUE(tc::parseTuningFile(*p,
					"tuning-file 1\nmodule ccm 288\nmatrix[0][0] = 1.25\n"
					"module gamma 2052\ncurve[0..3] = 1, 2, 3, 4\n"
					"module awb 1024\ngain.r = 1.5\nend\n",
					"hand.tuning", file, error))
		<< error;
	board.refuse = "awb";
	tc::BlockKeeper keeper(board);
	RestoreOptions o;
	o.origin = "hand.tuning";
	RestoreResult r;
	ASSERT_TRUE(restoreTuning(board, keeper, *p, file, {}, o, r)) << r.failure;
	ASSERT_EQ(r.plan.size(), 3u);
	EXPECT_EQ(r.sent, 3u);
	EXPECT_TRUE(r.putBack);
	EXPECT_EQ(r.failure, "awb: status 3 (rejected); nothing restored: the board is as it was "
			     "(3 modules put back and read back)");
	for (const auto &[name, bytes] : was) {
		Bytes now = board.blocks[name];
		now.back() = bytes.back(); /* a put back sets its trailer byte */
		EXPECT_EQ(now, bytes) << name;
	}
	/* A dry run plans the same and sets nothing. */
	board.blocks = was;
	tc::BlockKeeper dry(board);
	o.dryRun = true;
	RestoreResult d;
	ASSERT_TRUE(restoreTuning(board, dry, *p, file, {}, o, d));
	EXPECT_EQ(d.plan.size(), 3u);
	EXPECT_EQ(d.sent, 0u);
	for (const auto &[name, bytes] : was)
		EXPECT_EQ(board.blocks[name], bytes) << name;
}

TEST_F(Tuning, EachPageUndoesOnlyItsOwnChangeAndNotOnceTheBlockChangedSince)
{
	const Bytes awb = stored(VPIX_ID_AWB), ccm = stored(VPIX_ID_CCM);
	int status = 0;
	post("/api/fields?name=awb", R"({"gain.r": 1.5})", status, "pageA");
	ASSERT_EQ(status, 200);
	const Bytes awbOfA = stored(VPIX_ID_AWB);
	post("/api/fields?name=ccm", R"({"matrix[0][0]": 1.25})", status, "pageB");
	ASSERT_EQ(status, 200);
	const Bytes ccmOfB = stored(VPIX_ID_CCM);

	/* A has nothing of ccm to undo; its awb undo leaves B's ccm alone. */
	json r = post("/api/undo?name=ccm", "", status, "pageA");
	EXPECT_EQ(status, 409) << r.dump();
	EXPECT_EQ(stored(VPIX_ID_CCM), ccmOfB);
	r = post("/api/undo?name=awb", "", status, "pageA");
	EXPECT_EQ(status, 200) << r.dump();
	EXPECT_EQ(stored(VPIX_ID_AWB), awb);
	EXPECT_EQ(stored(VPIX_ID_CCM), ccmOfB);

	/* B changes the block A set since: A's undo is refused, B's change stays. */
	post("/api/fields?name=awb", R"({"gain.r": 1.5})", status, "pageA");
	ASSERT_EQ(status, 200);
	post("/api/fields?name=awb", R"({"gain.gr": 2})", status, "pageB");
	ASSERT_EQ(status, 200);
	const Bytes awbOfB = stored(VPIX_ID_AWB);
	r = post("/api/undo?name=awb", "", status, "pageA");
	EXPECT_EQ(status, 409) << r.dump();
	EXPECT_NE(r.value("error", "").find("awb (sensor 0) has changed since this page set it"),
		  std::string::npos)
		<< r.dump();
	EXPECT_EQ(stored(VPIX_ID_AWB), awbOfB);
	/* Once B's undo puts back what A left, A's undo goes through. */
	r = post("/api/undo?name=awb", "", status, "pageB");
	EXPECT_EQ(status, 200) << r.dump();
	EXPECT_EQ(stored(VPIX_ID_AWB), awbOfA);
	r = post("/api/undo?name=awb", "", status, "pageA");
	EXPECT_EQ(status, 200) << r.dump();
	EXPECT_EQ(stored(VPIX_ID_AWB), awb);
	post("/api/undo?name=ccm", "", status, "pageB");
	EXPECT_EQ(status, 200);
	EXPECT_EQ(stored(VPIX_ID_CCM), ccm);
}

} /* namespace */
} /* namespace web */
