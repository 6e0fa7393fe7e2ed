/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli --via against tuning-web's routes on the simulated board: the
 * tool of this build tree as a child process, talking to the console while
 * the console holds the daemon's only connection. Sets by name land at the
 * schema's offsets, a file's bytes land as they are, reads print what a
 * direct read prints, and each failure is one line with its exit status.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "client/core/board_profile.h"
#include "client/core/console_file.h"
#include "client/core/tuning_client.h"
#include "common/vpix_abi.h"
#include "tests/web/console_fixture.h"

namespace web
{
namespace
{

std::vector<uint8_t> readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
	return bool(out);
}

struct Outcome {
	int status = -1;
	std::string out, err;
};

/*
 * A console of the test's own on a port of its own: routes added, then
 * served until it goes out of scope, on every way out of a test.
 */
class FakeConsole
{
public:
	httplib::Server server;

	bool start()
	{
		port_ = server.bind_to_any_port("127.0.0.1");
		if (port_ <= 0)
			return false;
		serving_ = std::thread([this] { server.listen_after_bind(); });
		return true;
	}
	~FakeConsole()
	{
		server.stop();
		if (serving_.joinable())
			serving_.join();
	}

	std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
	int port_ = 0;
	std::thread serving_;
};

class Via : public ConsoleFixture
{
protected:
	void configure() override { useBoardProfile(); }

	/* A test may have closed the console itself. */
	void TearDown() override
	{
		if (link_)
			ConsoleFixture::TearDown();
	}

	/* The console's URL; the token goes in $TUNING_WEB_TOKEN unless given here. */
	std::string url(const std::string &token = "") const
	{
		return "http://127.0.0.1:" + std::to_string(port_) + "/" +
		       (token.empty() ? "" : "?token=" + token);
	}

	/* The tool with these arguments (a shell's words) and env before it. */
	Outcome cli(const std::string &args, const std::string &env = "")
	{
		const std::string errPath = board_.hostPath("/via.stderr");
		const std::string command =
			"TUNING_WEB_TOKEN=" + kToken +
			" TUNING_HOST= TUNING_CONSOLE_FILE=" + board_.hostPath("/no-console") +
			" " + env + " " + TS_TUNING_CLI + " --profile " + TS_PROFILE +
			" --timeout 10000 " + args + " 2>" + errPath;
		Outcome r;
		FILE *pipe = popen(command.c_str(), "r");
		if (!pipe)
			return r;
		char chunk[512];
		size_t n;
		while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
			r.out.append(chunk, n);
		const int status = pclose(pipe);
		r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		const std::vector<uint8_t> err = readFile(errPath);
		r.err.assign(err.begin(), err.end());
		return r;
	}

	Outcome via(const std::string &args) { return cli("--via " + url() + " " + args); }

	std::string said(const Outcome &r) const
	{
		return "stdout: " + r.out + "\nstderr: " + r.err;
	}
};

TEST_F(Via, SetByNameReachesTheDriverAtTheSchemasOffsetWhileTheConsoleHoldsTheDaemon)
{
	struct Case {
		const char *module;
		int parId;
		const char *address, *value;
		std::vector<uint8_t> bytes; /* at the address's first element */
		const char *line;
	} cases[] = {
		{ "awb", VPIX_ID_AWB, "gain.r", "1.25", { 0x00, 0x05 }, "awb gain.r: 1 -> 1.25\n" },
		{ "ccm", VPIX_ID_CCM, "matrix[1][2]", "-0.5", { 0x00, 0xfe }, "-> -0.5\n" },
		{ "top",
		  VPIX_ID_TOP,
		  "sensor.name[1]",
		  "ov5640",
		  { 'o', 'v', '5', '6', '4', '0', 0 },
		  "ov5640" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.address);
		std::string error;
		auto ref = config_.profile->resolve(c.module, c.address, error);
		ASSERT_TRUE(ref) << error;
		const uint32_t at = ref->field->elementOffset(ref->first);
		const std::vector<uint8_t> before = board_.driver().module(c.parId);

		Outcome r = via(std::string("set ") + c.module + " " + c.address + "=" + c.value);
		EXPECT_EQ(r.status, 0) << said(r);
		EXPECT_EQ(r.out.rfind(std::string(c.module) + ": status 2: accepted\n", 0), 0u)
			<< said(r);
		EXPECT_NE(r.out.find(c.line), std::string::npos) << said(r);

		std::vector<uint8_t> expected = before;
		std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + at);
		expected.back() = uint8_t(tc::findModule(c.module)->setMode); /* the trailer */
		EXPECT_EQ(board_.driver().module(c.parId), expected);
	}
	/* The sets went as the console's jobs, on its connection: awb's and ccm's undo there. */
	auto undo = client_->Get("/api/undo");
	ASSERT_TRUE(undo);
	EXPECT_NE(undo->body.find("{\"module\":\"awb\",\"sensor\":0,\"depth\":1}"),
		  std::string::npos)
		<< undo->body;
	EXPECT_NE(undo->body.find("\"module\":\"ccm\""), std::string::npos) << undo->body;
	EXPECT_TRUE(waitState("\"connected\":true", 1s));

	/* Already so: said, and still a success. */
	Outcome again = via("set awb gain.r=1.25");
	EXPECT_EQ(again.status, 0) << said(again);
	EXPECT_NE(again.out.find("awb: every value was already so"), std::string::npos)
		<< said(again);
}

TEST_F(Via, SetFromAFileSetsItsBytesWithTheTrailerInPlace)
{
	std::vector<uint8_t> awb = board_.driver().module(VPIX_ID_AWB);
	awb[4] = 0x00; /* gain.r 0.5 */
	awb[5] = 0x02;
	awb.back() = 0; /* the trailer, put in place unless --raw */
	const std::string file = board_.hostPath("/awb.bin");
	ASSERT_TRUE(writeFile(file, awb));
	Outcome r = via("set awb " + file);
	EXPECT_EQ(r.status, 0) << said(r);
	EXPECT_EQ(r.out, "awb: status 2: accepted\n");
	awb.back() = uint8_t(tc::findModule("awb")->setMode);
	EXPECT_EQ(board_.driver().module(VPIX_ID_AWB), awb);

	/* --raw sends the wrong trailer as it is: the daemon's refusal, explained. */
	awb.back() = 0;
	ASSERT_TRUE(writeFile(file, awb));
	Outcome raw = via("set awb " + file + " --raw");
	EXPECT_EQ(raw.status, 1) << said(raw);
	EXPECT_EQ(raw.out, "awb: status 3: rejected\n");
	EXPECT_NE(raw.err.find("its last byte (offset 1023) is 0x00"), std::string::npos)
		<< said(raw);
}

TEST_F(Via, ReadsPrintWhatADirectReadPrints)
{
	std::vector<uint8_t> awb = board_.driver().module(VPIX_ID_AWB);
	awb[6] = 0x00; /* gain.gr 1.5 */
	awb[7] = 0x06;
	board_.driver().setModule(VPIX_ID_AWB, awb);
	const std::string file = board_.hostPath("/block.bin");
	const std::string commands[] = { "get awb",	  "get ccm --hex", "get gamma -o " + file,
					 "fields lsc",	  "version",	   "nv12 -o " + file,
					 "raw -o " + file };
	std::vector<Outcome> through;
	std::vector<std::vector<uint8_t>> saved;
	for (const std::string &command : commands) {
		std::remove(file.c_str());
		through.push_back(via(command));
		saved.push_back(readFile(file));
		EXPECT_EQ(through.back().status, 0) << command << ": " << said(through.back());
	}
	EXPECT_NE(through[0].out.find("1.5"), std::string::npos) << through[0].out;
	EXPECT_EQ(saved[2], board_.driver().module(VPIX_ID_GAMMA));
	EXPECT_EQ(saved[5].size(), tc::nv12FrameBytes(1920, 1080)); /* the profile's frames */
	EXPECT_EQ(saved[6].size(), tc::rawFrameBytes(1920, 1080));

	/* The console lets go of the daemon; the same commands straight to it. */
	http_.reset();
	link_.reset();
	for (size_t i = 0; i < std::size(commands); i++) {
		std::remove(file.c_str());
		Outcome direct =
			cli("--host 127.0.0.1:" + std::to_string(daemonPort_) + " " + commands[i]);
		EXPECT_EQ(direct.status, through[i].status) << commands[i] << ": " << said(direct);
		EXPECT_EQ(direct.out, through[i].out) << commands[i];
		EXPECT_EQ(readFile(file), saved[i]) << commands[i];
	}
}

/*
 * Dump, restore, calibrate, verify and stats through the console that the
 * console file names (no --via), then the same commands straight to the
 * daemon once the console has let go of it: the same output, the same
 * files, the same board.
 */
TEST_F(Via, EveryCommandThroughAFoundConsolePrintsWhatTheDirectPathPrints)
{
	const std::string file = board_.hostPath("/run/tuning-web/console");
	std::string error;
	ASSERT_TRUE(tc::writeConsoleFile(file,
					 { "127.0.0.1:" + std::to_string(port_), kToken,
					   "127.0.0.1:" + std::to_string(daemonPort_) },
					 error))
		<< error;
	struct stat st {
	};
	ASSERT_EQ(stat(file.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	ASSERT_EQ(stat(board_.hostPath("/run/tuning-web").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0700u);

	const std::string found = "TUNING_WEB_TOKEN= TUNING_CONSOLE_FILE=" + file;
	const std::string dir = board_.hostPath("/out"), chart = " --chart 90,101,1230,776";
	const std::string commands[] = {
		"dump " + dir + ".tuning",
		"dump " + dir,
		"set awb gain.r=1.25 gain.b=1.5",
		"restore " + dir + ".tuning --dry-run",
		"restore " + dir + ".tuning",
		"poke gamma 0 ff",
		"restore " + dir,
		"stats --capture raw --roi 900,500,120,80",
		"verify" + chart,
		"calibrate wb" + chart,
		"calibrate black --apply",
		"raw -o " + dir + ".raw",
		"characterise --steps 6 --darks 2 --roi 0,0,64,64 --dark-raw " + dir + ".raw," +
			dir + ".raw",
		"calibrate all" + chart + " --dark-raw " + dir + ".raw --flat-raw " + dir + ".raw",
		"iq -o " + dir + ".iq",
		"restore " + dir + ".tuning", /* the board as it was at the start */
	};
	/* Every block set once, so that the trailer bytes are the sets' from here on. */
	for (const std::string &warm : { "dump " + dir + "-0", "restore " + dir + "-0" })
		ASSERT_EQ(cli(warm, found).status, 0) << warm;
	const std::vector<uint8_t> awb = board_.driver().module(VPIX_ID_AWB);
	std::vector<Outcome> through;
	std::vector<double> viaMs; /* each command's time, printed beside the direct one's */
	for (const std::string &command : commands) {
		const auto start = Clock::now();
		through.push_back(cli(command, found));
		viaMs.push_back(
			std::chrono::duration<double, std::milli>(Clock::now() - start).count());
		EXPECT_EQ(through.back().err.find("note:"), std::string::npos)
			<< command << ": " << said(through.back());
	}
	const std::vector<uint8_t> tuning = readFile(dir + ".tuning"), iq = readFile(dir + ".iq");
	EXPECT_FALSE(tuning.empty());
	EXPECT_EQ(board_.driver().module(VPIX_ID_AWB), awb);

	/* The console lets go of the daemon: its file is stale now, and --host goes straight. */
	http_.reset();
	link_.reset();
	for (size_t i = 0; i < std::size(commands); i++) {
		const auto start = Clock::now();
		Outcome r =
			cli("--host 127.0.0.1:" + std::to_string(daemonPort_) + " " + commands[i],
			    found);
		const double ms =
			std::chrono::duration<double, std::milli>(Clock::now() - start).count();
		EXPECT_EQ(r.status, through[i].status) << commands[i] << ": " << said(r);
		EXPECT_EQ(r.out, through[i].out) << commands[i];
		EXPECT_EQ(r.err, through[i].err) << commands[i];
		std::printf("%-48.48s console %6.1f ms, direct %6.1f ms\n", commands[i].c_str(),
			    viaMs[i], ms);
	}
	EXPECT_EQ(readFile(dir + ".tuning"), tuning);
	EXPECT_EQ(readFile(dir + ".iq"), iq);

	/* A stale file, or one that others may read, is passed over in one line. */
	const std::string daemon = "TUNING_HOST=127.0.0.1:" + std::to_string(daemonPort_) + " ";
	Outcome stale = cli("version", daemon + found);
	EXPECT_EQ(stale.status, 0) << said(stale);
	EXPECT_EQ(stale.out.rfind("version ", 0), 0u) << said(stale);
	EXPECT_NE(stale.err.find("tuning-cli: note: the console file " + file + " is stale ("),
		  std::string::npos)
		<< said(stale);
	ASSERT_EQ(chmod(file.c_str(), 0644), 0);
	Outcome open = cli("version", daemon + found);
	EXPECT_EQ(open.status, 0) << said(open);
	EXPECT_NE(open.err.find("is not a file of this user's alone"), std::string::npos)
		<< said(open);
	/* --direct and a console file of another board: no word of the file. */
	ASSERT_EQ(chmod(file.c_str(), 0600), 0);
	Outcome forced = cli("--direct version", daemon + found);
	EXPECT_EQ(forced.status, 0) << said(forced);
	EXPECT_EQ(forced.err, "") << said(forced);
	Outcome other = cli("version", "TUNING_HOST=127.0.0.1:1 " + found);
	EXPECT_EQ(other.err.find("console file"), std::string::npos) << said(other);
}

/* A shell goes through the console too: its lines there, watch refused in one line. */
TEST_F(Via, AShellThroughTheConsoleRunsItsLinesThere)
{
	const std::string script = board_.hostPath("/steps.txt");
	const std::string lines = "set awb gain.r=1.25\nget awb\nwatch --count 1\nversion\n";
	ASSERT_TRUE(writeFile(script, std::vector<uint8_t>(lines.begin(), lines.end())));
	Outcome r = via("shell " + script);
	EXPECT_EQ(r.status, 2) << said(r);
	EXPECT_EQ(r.out.rfind("through the console at http://127.0.0.1:", 0), 0u) << said(r);
	EXPECT_NE(r.out.find("awb gain.r: 1 -> 1.25\n"), std::string::npos) << said(r);
	EXPECT_NE(r.out.find("gain.r              1.25\n"), std::string::npos) << said(r);
	EXPECT_EQ(r.out.find("version "), std::string::npos) << said(r);
	EXPECT_NE(r.err.find("'watch' needs the server's own connection: this shell goes through "
			     "the console\n"),
		  std::string::npos)
		<< said(r);
	EXPECT_NE(r.err.find("steps.txt:3: stopped (exit status 2)"), std::string::npos) << said(r);
}

TEST_F(Via, FailuresAreOneLineWithTheirExitStatus)
{
	const std::string nobody =
		"http://127.0.0.1:" + std::to_string(sim::freePort()) + "/?token=" + kToken;
	const std::string bare = "http://127.0.0.1:" + std::to_string(port_) + "/";
	struct Case {
		std::string args;
		int status;
		const char *says;
	} cases[] = {
		{ "--via " + url("ffeeddccbbaa99887766554433221100") + " get awb", 1,
		  "is the token right?" },
		{ "--via " + nobody + " version", 1, "cannot reach the console at" },
		{ "--via " + url() + " watch", 2, "'watch' needs the server's own connection" },
		{ "--via " + url() + " --host 127.0.0.1 get awb", 2, "--via and --host" },
		{ "--via " + url() + " set awb gain.r=99", 2, "out of range" },
		{ "--via " + url() + " set gamma " + std::string(TS_PROFILE), 2, "not sent" },
		{ "--via " + url() + " raw --wdr 1 -o " + board_.hostPath("/pair.raw"), 2,
		  "the board has WDR off for sensor 0" },
		/* Refused by the console itself: nothing sent either. */
		{ "--via " + url() + " get awb -n 70000", 1, "parameter len must be a number" },
		{ "--via ftp://127.0.0.1/ version", 2, "--via takes http://" },
	};
	const std::vector<uint8_t> awb = board_.driver().module(VPIX_ID_AWB);
	for (const Case &c : cases) {
		Outcome r = cli(c.args);
		EXPECT_EQ(r.status, c.status) << c.args << ": " << said(r);
		/* The reason in the last line (a note may come before it). */
		const size_t last = r.err.rfind('\n', r.err.size() - 2);
		const std::string line = r.err.substr(last == std::string::npos ? 0 : last + 1);
		EXPECT_EQ(line.rfind("tuning-cli: ", 0), 0u) << c.args << ": " << said(r);
		EXPECT_NE(line.find(c.says), std::string::npos) << c.args << ": " << said(r);
	}
	EXPECT_EQ(board_.driver().module(VPIX_ID_AWB), awb);

	/* The token comes from the environment; one in the URL is still taken, with a warning. */
	Outcome none = cli("--via " + bare + " get awb", "TUNING_WEB_TOKEN=");
	EXPECT_EQ(none.status, 2) << said(none);
	EXPECT_NE(none.err.find("--via needs the console's token"), std::string::npos)
		<< said(none);
	Outcome inUrl = cli("--via " + url(kToken) + " version", "TUNING_WEB_TOKEN=");
	EXPECT_EQ(inUrl.status, 0) << said(inUrl);
	EXPECT_EQ(inUrl.out.rfind("version ", 0), 0u) << said(inUrl);
	EXPECT_NE(inUrl.err.find("readable by other users"), std::string::npos) << said(inUrl);

	/* With the daemon gone, the console's reason comes through. */
	board_.stop();
	ASSERT_TRUE(waitState("\"connected\":false"));
	Outcome away = via("get awb");
	EXPECT_EQ(away.status, 1) << said(away);
	EXPECT_NE(away.err.find("has no board for the get of awb: board offline"),
		  std::string::npos)
		<< said(away);
}

TEST_F(Via, AModuleOrFrameOfTheWrongSizeIsRefusedAndNotSaved)
{
	/* A console that answers every get (but the top block's) and frame with bytes bytes. */
	std::atomic<size_t> bytes{ 0 };
	FakeConsole fake;
	auto answer = [&bytes](const httplib::Request &req, httplib::Response &res) {
		const bool top = req.get_param_value("name") == "top";
		res.set_header("X-Frames", "1");
		res.set_content(std::string(top ? size_t(TOP_BLOCK_SIZE) : size_t(bytes),
					    top ? '\0' : '\x5a'),
				"application/octet-stream");
	};
	fake.server.Get("/api/board/block", answer);
	fake.server.Get("/api/board/file", answer);
	fake.server.Get("/api/board/capture", answer);
	ASSERT_TRUE(fake.start());

	const std::string file = board_.hostPath("/short.bin");
	const uint32_t awb = *config_.profile->moduleSize("awb");
	const uint64_t nv12 = tc::nv12FrameBytes(1920, 1080), raw = tc::rawFrameBytes(1920, 1080);
	const struct {
		const char *command;
		size_t bytes;
		std::string says;
	} cases[] = {
		{ "get awb -o ", awb - 1,
		  "with " + std::to_string(awb - 1) + " bytes, not " + std::to_string(awb) },
		{ "get awb -o ", awb + 1, "with more than " + std::to_string(awb) + " bytes" },
		{ "get awb", 0, "with 0 bytes, not " + std::to_string(awb) },
		{ "nv12 -o ", 100, "with 100 bytes, not " + std::to_string(nv12) },
		{ "raw --png ", raw / 2, "not " + std::to_string(raw) },
		{ "raw -o ", raw + 4096, "with more than " + std::to_string(raw) + " bytes" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.command + std::to_string(c.bytes));
		bytes = c.bytes;
		std::remove(file.c_str());
		const std::string command = c.command;
		Outcome r = cli("--via " + fake.url() + " " + command +
				(command.back() == ' ' ? file : ""));
		EXPECT_EQ(r.status, 1) << said(r);
		EXPECT_EQ(r.err.rfind("tuning-cli: the console at", 0), 0u) << said(r);
		EXPECT_NE(r.err.find(c.says), std::string::npos) << said(r);
		EXPECT_NE(r.err.find(": refused\n"), std::string::npos) << said(r);
		EXPECT_EQ(r.out, "");
		EXPECT_TRUE(readFile(file).empty());
	}
}

/*
 * A console whose answer to a set never ends (here: ends only at 64 MiB, past
 * every bound of the tool): the tool stops reading at its bound and says so,
 * for a set of a file's bytes and for a set by name.
 */
TEST_F(Via, AnAnswerToASetThatNeverEndsIsCutAtItsBound)
{
	FakeConsole fake;
	auto endless = [](const httplib::Request &, httplib::Response &res) {
		res.set_chunked_content_provider("application/json",
						 [](size_t sent, httplib::DataSink &sink) {
							 static const std::string mib(1 << 20, ' ');
							 if (sent >= (size_t(64) << 20))
								 sink.done();
							 else
								 sink.write(mib.data(), mib.size());
							 return true;
						 });
	};
	fake.server.Post("/api/board/block", endless);
	/* A set by name reads the module first. */
	const std::vector<uint8_t> awb = board_.driver().module(VPIX_ID_AWB);
	fake.server.Get("/api/board/block", [&awb](const httplib::Request &,
						   httplib::Response &res) {
		res.set_content(std::string(awb.begin(), awb.end()), "application/octet-stream");
	});
	ASSERT_TRUE(fake.start());

	const std::string file = board_.hostPath("/awb.bin");
	ASSERT_TRUE(writeFile(file, board_.driver().module(VPIX_ID_AWB)));
	for (const std::string &args : { "set awb " + file, std::string("set awb gain.r=1.25") }) {
		SCOPED_TRACE(args);
		Outcome r = cli("--via " + fake.url() + " " + args);
		EXPECT_EQ(r.status, 1) << said(r);
		EXPECT_NE(r.err.find("answered the set of awb with more than "), std::string::npos)
			<< said(r);
		EXPECT_NE(r.err.find(" bytes: refused\n"), std::string::npos) << said(r);
	}
}

} /* namespace */
} /* namespace web */
