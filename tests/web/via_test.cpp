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
#include <sys/wait.h>
#include <thread>

#include "client/board_profile.h"
#include "client/tuning_client.h"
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

	std::string url() const
	{
		return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + kToken;
	}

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

	std::string url(const std::string &token = kToken) const
	{
		return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token;
	}

	/* The tool with these arguments (a shell's words) and env before it. */
	Outcome cli(const std::string &args, const std::string &env = "")
	{
		const std::string errPath = board_.hostPath("/via.stderr");
		const std::string command = "TUNING_WEB_TOKEN= TUNING_HOST= " + env + " " +
					    TS_TUNING_CLI + " --profile " + TS_PROFILE +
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
	EXPECT_EQ(r.out, "status 2: accepted\n");
	awb.back() = uint8_t(tc::findModule("awb")->setMode);
	EXPECT_EQ(board_.driver().module(VPIX_ID_AWB), awb);

	/* --raw sends the wrong trailer as it is: the daemon's refusal, explained. */
	awb.back() = 0;
	ASSERT_TRUE(writeFile(file, awb));
	Outcome raw = via("set awb " + file + " --raw");
	EXPECT_EQ(raw.status, 1) << said(raw);
	EXPECT_EQ(raw.out, "status 3: rejected\n");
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
		{ "--via " + bare + " get awb", 2, "--via needs the console's token" },
		{ "--via " + nobody + " version", 1, "cannot reach the console at" },
		{ "--via " + url() + " dump " + board_.hostPath("/dump"), 2,
		  "dump does not go through the console (--via)" },
		{ "--via " + url() + " get awb --opt-param 1", 2,
		  "--opt-param does not go through the console (--via)" },
		{ "--via " + url() + " set awb gain.r=99", 2, "out of range" },
		{ "--via " + url() + " set gamma " + std::string(TS_PROFILE), 2, "not sent" },
		{ "--via " + url() + " raw --wdr 1 -o " + board_.hostPath("/pair.raw"), 2,
		  "the console's board has WDR off for sensor 0" },
		/* Refused by the console itself: nothing sent either. */
		{ "--via " + url() + " get awb -n 70000", 2, "parameter len must be a number" },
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

	/* The token may come from the environment. */
	Outcome env = cli("--via " + bare + " version", "TUNING_WEB_TOKEN=" + kToken);
	EXPECT_EQ(env.status, 0) << said(env);
	EXPECT_EQ(env.out.rfind("version ", 0), 0u) << said(env);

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
	/* A console that answers every get and frame with bytes bytes. */
	std::atomic<size_t> bytes{ 0 };
	FakeConsole fake;
	auto answer = [&bytes](const httplib::Request &, httplib::Response &res) {
		res.set_header("X-Frames", "1");
		res.set_content(std::string(bytes, '\x5a'), "application/octet-stream");
	};
	fake.server.Get("/api/module", answer);
	fake.server.Get("/api/frame", answer);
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
	fake.server.Post("/api/module", endless);
	fake.server.Post("/api/fields", endless);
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
