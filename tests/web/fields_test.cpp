/* SPDX-License-Identifier: MIT */
/*
 * tuning-web's parameters by name, against tuning_server_dn on the simulated
 * board with the board-sim profile: the schema as the page gets it, fields
 * decoded from a read, edits that land as codes at the schema's offsets with
 * the trailer byte kept, edits and raw payloads refused before anything is
 * sent, all-zero blocks flagged, the undo of the last sets, and a board that
 * comes back with other parameters named in the event log.
 */
#include <csignal>
#include <nlohmann/json.hpp>

#include "client/board_profile.h"
#include "client/tuning_client.h"
#include "common/vpix_abi.h"
#include "tests/web/console_fixture.h"

namespace web
{
namespace
{

using nlohmann::json;

class Fields : public ConsoleFixture
{
protected:
	void configure() override { useBoardProfile(); }

	json getJson(const std::string &path, int status = 200)
	{
		auto r = client_->Get(path);
		EXPECT_TRUE(r) << path;
		if (!r)
			return json();
		EXPECT_EQ(r->status, status) << path << ": " << r->body;
		return json::parse(r->body, nullptr, false);
	}

	json postJson(const std::string &path, const std::string &body, int &status)
	{
		auto r = client_->Post(path, body, "application/json");
		status = r ? r->status : 0;
		return r ? json::parse(r->body, nullptr, false) : json();
	}

	std::vector<std::string> eventTexts(const std::string &kind)
	{
		std::vector<std::string> texts;
		for (const Event &e : link_->eventsSince(0))
			if (e.kind == kind)
				texts.push_back(e.text);
		return texts;
	}
};

const json *findByName(const json &list, const std::string &name)
{
	for (const json &item : list)
		if (item.value("name", "") == name)
			return &item;
	return nullptr;
}

TEST_F(Fields, SchemaGivesEachFieldsShapeOffsetsAndFormat)
{
	struct Case {
		const char *module, *field, *type;
		json dims, strides;
		uint32_t offset;
		unsigned q;
	} cases[] = {
		{ "ccm", "matrix", "s16", { 3, 3 }, { 6, 2 }, 0, 10 },
		{ "lsc", "gain", "u16", { 4, 15, 17 }, { 510, 34, 2 }, 0, 10 },
		{ "gamma", "curve", "u16", { 1024 }, { 2 }, 2, 0 },
		{ "top", "sensor.name", "u8", { 3, 96 }, { 144, 1 }, 12, 0 },
		{ "ae", "exposure", "u32", json::array(), json::array(), 4, 0 },
	};
	json schema = getJson("/api/schema");
	EXPECT_EQ(schema["board"], "board-sim");
	for (const Case &c : cases) {
		const json *m = findByName(schema["modules"], c.module);
		ASSERT_TRUE(m) << c.module;
		const json *f = findByName((*m)["fields"], c.field);
		ASSERT_TRUE(f) << c.module << " " << c.field;
		EXPECT_EQ((*f)["type"], c.type) << c.field;
		EXPECT_EQ((*f)["dims"], c.dims) << c.field;
		EXPECT_EQ((*f)["strides"], c.strides) << c.field;
		EXPECT_EQ((*f)["offset"], c.offset) << c.field;
		EXPECT_EQ((*f)["q"], c.q) << c.field;
	}
	const json &gamma = *findByName(schema["modules"], "gamma");
	EXPECT_EQ(gamma["size"], 2052);
	EXPECT_EQ(gamma["set"], tc::findModule("gamma")->setMode);
	const json &matrix =
		*findByName((*findByName(schema["modules"], "ccm"))["fields"], "matrix");
	EXPECT_EQ(matrix["names"], json({ "r", "g", "b" }));
	EXPECT_EQ(matrix["min"], -8.0);
	EXPECT_EQ(matrix["max"], 8191.0 / 1024);
	EXPECT_EQ(*findByName(gamma["fields"], "curve")->find("curve"), true);
	/* Modules without a layout are not listed: the page shows their bytes. */
	EXPECT_EQ(findByName(schema["modules"], "gib"), nullptr);
}

TEST_F(Fields, ReadDecodesEveryFieldNestedAsItsDimensions)
{
	std::vector<uint8_t> awb = sim::defaultModule(VPIX_ID_AWB);
	awb[4] = 0x00; /* gain.r = 0x500 / 1024 */
	awb[5] = 0x05;
	board_.driver().setModule(VPIX_ID_AWB, awb);
	json r = getJson("/api/fields?name=awb");
	EXPECT_EQ(r["values"]["gain"], json({ 1.25, 1.0, 1.0, 1.0 }));
	EXPECT_EQ(r["values"]["mode"], 0);
	EXPECT_EQ(r["allZero"], false);
	r = getJson("/api/fields?name=ccm");
	EXPECT_EQ(r["values"]["matrix"],
		  json({ { 1.0, 0.0, 0.0 }, { 0.0, 1.0, 0.0 }, { 0.0, 0.0, 1.0 } }));
	r = getJson("/api/fields?name=top");
	EXPECT_EQ(r["values"]["sensor.name"], json({ "imx307", "gc2053", "" }));
	r = getJson("/api/fields?name=gamma");
	ASSERT_EQ(r["values"]["curve"].size(), 1024u);
	EXPECT_EQ(r["values"]["curve"][1023], 4095);
}

TEST_F(Fields, SetWritesCodesAtTheSchemasOffsetsAndKeepsTheTrailer)
{
	struct Case {
		const char *module;
		int parId;
		const char *edit;
		uint32_t offset;
		std::vector<uint8_t> bytes;
		json old, now;
	} cases[] = {
		{ "awb", VPIX_ID_AWB, R"({"gain.r": 1.25})", 4, { 0x00, 0x05 }, 1.0, 1.25 },
		{ "ccm",
		  VPIX_ID_CCM,
		  R"({"matrix[1]": [0.5, 0.25, -1]})",
		  6,
		  { 0x00, 0x02, 0x00, 0x01, 0x00, 0xfc },
		  json({ 0.0, 1.0, 0.0 }),
		  json({ 0.5, 0.25, -1.0 }) },
		{ "ccm",
		  VPIX_ID_CCM,
		  R"({"matrix": [[2, 0, 0], [0, 2, 0], [0, 0, 2]]})",
		  0,
		  { 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0x00, 0x08 },
		  json({ 1.0, 0.0, 0.0, 0.5, 0.25, -1.0, 0.0, 0.0, 1.0 }),
		  json({ 2.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 2.0 }) },
		{ "gamma",
		  VPIX_ID_GAMMA,
		  R"({"curve[1023]": 4000})",
		  2 + 2046,
		  { 0xa0, 0x0f },
		  4095,
		  4000 },
		{ "top",
		  VPIX_ID_TOP,
		  R"({"sensor.name[1]": "ov5640"})",
		  12 + 144,
		  { 'o', 'v', '5', '6', '4', '0', 0, 0 },
		  "gc2053",
		  "ov5640" },
	};
	for (const Case &c : cases) {
		std::vector<uint8_t> before = board_.driver().module(c.parId);
		int status = 0;
		json r = postJson(std::string("/api/fields?name=") + c.module, c.edit, status);
		ASSERT_EQ(status, 200) << c.edit << ": " << r.dump();
		std::vector<uint8_t> after = board_.driver().module(c.parId);
		ASSERT_EQ(after.size(), before.size());
		std::vector<uint8_t> expected = before;
		std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + c.offset);
		expected.back() = uint8_t(tc::findModule(c.module)->setMode); /* the trailer */
		EXPECT_EQ(after, expected) << c.edit;
		const std::string address = r["old"].begin().key();
		EXPECT_EQ(r["old"][address], c.old) << c.edit;
		EXPECT_EQ(r["new"][address], c.now) << c.edit;
		EXPECT_FALSE(r["changes"].empty()) << c.edit;
	}
}

TEST_F(Fields, BadEditsAndPayloadsAreRefusedBeforeAnythingIsSent)
{
	struct Case {
		const char *path;
		std::string body;
		int status;
		const char *says;
	} cases[] = {
		{ "/api/fields?name=awb", "gain.r=1.25", 400, "JSON object" },
		{ "/api/fields?name=awb", "[1]", 400, "JSON object" },
		{ "/api/fields?name=awb", "{}", 400, "JSON object" },
		{ "/api/fields?name=awb", R"({"gain.r": 9})", 400, "out of range 0..7.999" },
		{ "/api/fields?name=awb", R"({"gain.w": 1})", 400, "gain" },
		{ "/api/fields?name=awb", R"({"nosuch": 1})", 400, "nosuch" },
		{ "/api/fields?name=awb", R"({"gain": [1, 2]})", 400, "2 values given for 4" },
		{ "/api/fields?name=awb", R"({"gain.r": "x"})", 400, "not a number" },
		{ "/api/fields?name=awb", R"({"gain": [1, "a", 1, 1]})", 400, "a number, a list" },
		{ "/api/fields?name=awb", R"({"gain.r": true})", 400, "a number, a list" },
		{ "/api/fields?name=awb", R"({"gain": [[[[1]]], 1, 1, 1]})", 400,
		  "a number, a list" },
		{ "/api/fields?name=awb", R"({"mode": 0, "gain.b": -1})", 400, "out of range" },
		{ "/api/fields?name=top", R"({"sensor.name[0]": ")" + std::string(96, 'x') + "\"}",
		  400, "does not fit" },
		{ "/api/fields?name=gib", R"({"x": 1})", 400, "names no fields of \"gib\"" },
		{ "/api/fields?name=nosuch", R"({"x": 1})", 400, "names no fields" },
		{ "/api/module?name=gamma", std::string(100, '\x09'), 400,
		  "the payload has 100 bytes; gamma has 2052 on this board (board-sim)" },
		{ "/api/module?name=awb", std::string(1025, '\x15'), 400, "awb has 1024" },
		{ "/api/undo?name=awb", "", 409, "nothing to undo" },
	};
	board_.driver().clearIoctls();
	const size_t writes = board_.driver().controlWrites().size();
	for (const Case &c : cases) {
		int status = 0;
		json r = postJson(c.path, c.body, status);
		EXPECT_EQ(status, c.status) << c.path << " " << c.body;
		EXPECT_NE(r.value("error", "").find(c.says), std::string::npos)
			<< c.body << ": " << r.dump();
	}
	EXPECT_TRUE(board_.driver().ioctls().empty());
	EXPECT_EQ(board_.driver().controlWrites().size(), writes);

	/* force=1 sends a payload of another size as it is. */
	int status = 0;
	std::vector<uint8_t> payload = sim::defaultModule(VPIX_ID_GAMMA);
	payload.resize(100);
	payload.back() = VPIX_ID_GAMMA;
	json r = postJson("/api/module?name=gamma&force=1",
			  std::string(payload.begin(), payload.end()), status);
	EXPECT_EQ(status, 200) << r.dump();
	EXPECT_EQ(r["status"], 2);
}

TEST_F(Fields, AllZeroBlocksAreFlaggedAndNotEdited)
{
	board_.driver().setModule(VPIX_ID_AWB, std::vector<uint8_t>(1024, 0));
	json r = getJson("/api/fields?name=awb");
	EXPECT_EQ(r["allZero"], true);
	EXPECT_NE(r["warning"].get<std::string>().find("all 1024 bytes are zero"),
		  std::string::npos);
	auto raw = client_->Get("/api/module?name=awb&len=1024");
	ASSERT_TRUE(raw);
	EXPECT_EQ(raw->get_header_value("X-All-Zero"), "1");

	int status = 0;
	r = postJson("/api/fields?name=awb", R"({"gain.r": 1})", status);
	EXPECT_EQ(status, 409) << r.dump();
	EXPECT_EQ(board_.driver().module(VPIX_ID_AWB), std::vector<uint8_t>(1024, 0));
	r = postJson("/api/fields?name=awb&allowZeros=1", R"({"gain.r": 1})", status);
	EXPECT_EQ(status, 200) << r.dump();
	EXPECT_EQ(board_.driver().module(VPIX_ID_AWB)[5], 0x04);
}

TEST_F(Fields, UndoSetsThePreviousBlocksBackInTurn)
{
	const std::vector<uint8_t> original = board_.driver().module(VPIX_ID_AWB);
	const uint8_t trailer = uint8_t(tc::findModule("awb")->setMode);
	/* A raw set and a set by name both leave the block they replaced. */
	std::vector<uint8_t> raw = original;
	raw[100] ^= 0xff;
	raw.back() = trailer;
	auto r = client_->Post("/api/module?name=awb", std::string(raw.begin(), raw.end()),
			       "application/octet-stream");
	ASSERT_TRUE(r);
	EXPECT_EQ(json::parse(r->body)["undo"], 1);
	int status = 0;
	json answer = postJson("/api/fields?name=awb", R"({"gain.gr": 2})", status);
	ASSERT_EQ(status, 200);
	EXPECT_EQ(answer["undo"], 2);
	EXPECT_EQ(getJson("/api/undo")["stacks"],
		  json::parse(R"([{"module":"awb","sensor":0,"depth":2}])"));

	json undone = postJson("/api/undo?name=awb", "", status);
	EXPECT_EQ(status, 200) << undone.dump();
	EXPECT_EQ(undone["undo"], 1);
	EXPECT_EQ(board_.driver().module(VPIX_ID_AWB), raw);
	postJson("/api/undo?name=awb", "", status);
	EXPECT_EQ(status, 200);
	ASSERT_FALSE(original.empty());
	/* A set carries its trailer byte (not written by back(): GCC 12 warns of a write at -1). */
	std::vector<uint8_t> expected(original.begin(), original.end() - 1);
	expected.push_back(trailer);
	EXPECT_EQ(board_.driver().module(VPIX_ID_AWB), expected);
	postJson("/api/undo?name=awb", "", status);
	EXPECT_EQ(status, 409);
	/* Another sensor has a stack of its own. */
	postJson("/api/undo?name=awb&sensor=1", "", status);
	EXPECT_EQ(status, 409);
}

TEST_F(Fields, ABoardThatComesBackWithOtherParametersIsNamed)
{
	getJson("/api/fields?name=awb");
	getJson("/api/fields?name=ccm");
	board_.stop(SIGINT);
	ASSERT_TRUE(waitState("\"connected\":false")) << state();
	std::vector<uint8_t> awb = board_.driver().module(VPIX_ID_AWB);
	awb[8] = 0x00; /* gain.gb = 0.5 */
	awb[9] = 0x02;
	board_.driver().setModule(VPIX_ID_AWB, awb);
	startDaemon();
	ASSERT_TRUE(waitState("\"kind\":\"parameters\"")) << state();
	std::vector<std::string> notes = eventTexts("parameters");
	ASSERT_EQ(notes.size(), 1u);
	EXPECT_NE(notes[0].find("other parameters"), std::string::npos) << notes[0];
	EXPECT_NE(notes[0].find("awb gain.gb: 1 -> 0.5"), std::string::npos) << notes[0];
	EXPECT_EQ(notes[0].find("ccm"), std::string::npos) << notes[0];

	/* Back once more with nothing changed: said so. */
	board_.stop(SIGINT);
	ASSERT_TRUE(waitState("\"connected\":false")) << state();
	startDaemon();
	auto until = Clock::now() + 10s;
	while (eventTexts("parameters").size() < 2 && Clock::now() < until)
		std::this_thread::sleep_for(20ms);
	notes = eventTexts("parameters");
	ASSERT_EQ(notes.size(), 2u);
	EXPECT_NE(notes[1].find("the parameters it had (2 blocks compared)"), std::string::npos)
		<< notes[1];
}

} /* namespace */
} /* namespace web */
