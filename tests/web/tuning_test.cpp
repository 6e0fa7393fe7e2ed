/* SPDX-License-Identifier: MIT */
/*
 * The console's whole-board tuning file and its pages' undo, against
 * tuning_server_dn on the simulated board with the board-sim profile: the
 * file downloaded, a dry run that says what would change and sets nothing, a
 * restore that brings the board back; files refused before anything is sent
 * (another profile or other sensors unless forced, a cut file, one too
 * large); and two pages at once, each undoing only its own change, and
 * refused once the other changed that block since.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include "common/unique_fd.h"
#include "sim/socket_io.h"

#include "client/tuning_client.h"
#include "isp/vpix_driver.h"
#include "tests/web/console_fixture.h"

namespace web
{
namespace
{

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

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
		  409, "profile camera-b, the board's is board-sim" },
		{ "other sensors", replaced(edited, sensorLine, "sensor 0 gc4653"), 409,
		  "\"gc4653\" in the file" },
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
