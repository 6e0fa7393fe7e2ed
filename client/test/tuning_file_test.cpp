/* SPDX-License-Identifier: MIT */
/*
 * The tuning file without a board: any block of every module of the
 * simulated board's profile (fields out of range and text with bytes after
 * its end included) goes through the text and back byte for byte, whatever
 * block it is applied to; the informative header keeps names with spaces;
 * a dump cut at any line is refused; a file of another profile or sensor is
 * named; long fields are summarised, tables (one per light) each by itself.
 */
#include <gtest/gtest.h>
#include <random>

#include "client/core/param_files.h"
#include "client/core/tuning_file.h"

namespace
{

TEST(TuningFile, EveryBlockComesBackByteForByte)
{
	std::string error;
	auto p = tc::loadProfile(TC_SIM_PROFILE, error);
	ASSERT_TRUE(p) << error;
	std::mt19937 random(7);
	/* Random bytes, and bytes whose fields all lie in range (a field's code 0). */
	for (int round = 0; round < 3; round++) {
		std::vector<tc::TuningBlock> blocks;
		for (const auto &[name, bytes] : p->modules) {
			std::vector<uint8_t> b(bytes);
			for (uint8_t &x : b)
				x = round == 2 ? 0 : uint8_t(random());
			blocks.push_back({ name, b });
		}
		const std::string text = tc::formatTuningFile(*p, 7, blocks, { "a note" });
		tc::TuningFile file;
		ASSERT_TRUE(tc::parseTuningFile(*p, text, "t.tuning", file, error)) << error;
		ASSERT_EQ(file.modules.size(), blocks.size());
		EXPECT_EQ(file.version, 7u);
		for (size_t i = 0; i < blocks.size(); i++) {
			SCOPED_TRACE(blocks[i].module);
			EXPECT_EQ(file.modules[i].name, blocks[i].module);
			for (uint8_t base : { 0x00, 0xff }) {
				std::vector<uint8_t> block(blocks[i].bytes.size(), base);
				ASSERT_TRUE(tc::applyTuningModule(file.modules[i], block, error))
					<< error;
				EXPECT_EQ(block, blocks[i].bytes);
			}
		}
	}
}

/*
 * A text list whose elements have names is still written as one row, and
 * read back; a profile without a board name writes a file that reads back.
 */
TEST(TuningFile, ATextListWithElementNamesIsOneRow)
{
	std::string error;
	auto p = tc::parseProfile("module blc 8\nfield blc label u8[4] @0 text names=a,b,c,d\n",
				  "t", error);
	ASSERT_TRUE(p) << error;
	const std::vector<uint8_t> bytes = { 'a', 'b', 0, 0, 1, 2, 3, 4 };
	const std::string text = tc::formatTuningFile(*p, 1, { { "blc", bytes } }, {});
	EXPECT_NE(text.find("\nlabel = \"ab\"\n"), std::string::npos) << text;
	tc::TuningFile file;
	ASSERT_TRUE(tc::parseTuningFile(*p, text, "t", file, error)) << error << "\n" << text;
	std::vector<uint8_t> block(8, 0xff);
	ASSERT_TRUE(tc::applyTuningModule(file.modules[0], block, error)) << error;
	EXPECT_EQ(block, bytes);
}

TEST(TuningFile, HeaderAndModuleChecks)
{
	std::string error;
	auto p = tc::loadProfile(TC_SIM_PROFILE, error);
	ASSERT_TRUE(p) << error;
	tc::TuningFile file;
	ASSERT_TRUE(tc::parseTuningFile(*p,
					"profile board sim /a b/c\nsensor 1 my camera  # note\n"
					"module blc 256\nlevel = 16   # every channel\nend\n",
					"t", file, error))
		<< error;
	EXPECT_EQ(file.profilePath, "sim /a b/c");
	EXPECT_EQ(file.sensors[1], "my camera");
	ASSERT_EQ(file.modules.size(), 1u);
	std::vector<uint8_t> block(256, 0x11);
	ASSERT_TRUE(tc::applyTuningModule(file.modules[0], block, error)) << error;
	EXPECT_EQ(block[0], 16);
	EXPECT_EQ(block[8], 0x11); /* bytes the file does not name stay */

	const struct {
		const char *text;
		const char *message;
	} bad[] = {
		{ "", "t: no module" },
		{ "tuning-file 2\n", "t:1: this tool reads tuning files of format 1" },
		{ "module blc 256\nmodule blc 256\n", "t:2: blc is already given at line 1" },
		{ "module blc 256\nlevel = 1, 2\n", "t:2: blc " },
		{ "module blc 256\nlevel = 1,\n", "t:2: blc level: \"\" is not a number" },
		{ "module blc 256\nlevel =\n", "t:2: blc level: \"\" is not a number" },
		{ "module blc 256\nlevel = 16\n", "t:2: the file ends without its \"end\" line" },
		{ "module blc 256\nend\nlevel = 1\n",
		  "t:3: \"level = 1\" comes after the \"end\" line (2)" },
	};
	for (const auto &c : bad) {
		SCOPED_TRACE(c.text);
		tc::TuningFile f;
		EXPECT_FALSE(tc::parseTuningFile(*p, c.text, "t", f, error));
		EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
	}
}

/* A dump cut short on any line boundary has no "end" line, and is refused. */
TEST(TuningFile, ADumpCutAtAnyLineIsRefused)
{
	std::string error;
	auto p = tc::loadProfile(TC_SIM_PROFILE, error);
	ASSERT_TRUE(p) << error;
	std::vector<tc::TuningBlock> blocks;
	for (const char *name : { "blc", "gamma", "awb" })
		blocks.push_back({ name, std::vector<uint8_t>(*p->moduleSize(name), 1) });
	const std::string text = tc::formatTuningFile(*p, 1, blocks, {});
	tc::TuningFile whole;
	ASSERT_TRUE(tc::parseTuningFile(*p, text, "t", whole, error)) << error;
	size_t cuts = 0;
	for (size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1)) {
		tc::TuningFile f;
		const std::string part = text.substr(0, at + 1);
		if (part.find("\nmodule ") == std::string::npos)
			continue; /* no module yet: refused for that */
		cuts++;
		EXPECT_FALSE(tc::parseTuningFile(*p, part, "t", f, error)) << part.size();
		EXPECT_NE(error.find("without its \"end\" line"), std::string::npos) << error;
	}
	EXPECT_GT(cuts, 100u);
}

std::vector<uint8_t> topWith(const tc::BoardProfile &p, const std::string &name)
{
	std::vector<uint8_t> top(*p.moduleSize("top"), 0);
	const tc::Field *f = p.field("top", "sensor.name");
	std::string error;
	EXPECT_TRUE(tc::encodeText({ f, 0, f->dims.back() }, name, top, error)) << error;
	return top;
}

TEST(TuningFile, AFileOfAnotherBoardIsNamed)
{
	std::string error;
	auto p = tc::loadProfile(TC_SIM_PROFILE, error);
	ASSERT_TRUE(p) << error;
	const std::vector<uint8_t> board = topWith(*p, "imx307");
	const std::string top = "module top " + std::to_string(board.size()) + "\n";
	const struct {
		std::string text;
		std::vector<std::string> mismatches;
	} cases[] = {
		{ "profile board-sim /x\nsensor 0 imx307\nmodule blc 256\nend\n", {} },
		{ "module blc 256\nend\n", {} },
		{ "profile camera-b /y\nmodule blc 256\nend\n",
		  { "the file was made under profile camera-b, this board is board-sim (" +
		    p->path + ")" } },
		{ "sensor 0 gc4653\nmodule blc 256\nend\n",
		  { "sensor 0: the file's gc4653, the board's imx307" } },
		{ "sensor 1 gc4653\nmodule blc 256\nend\n",
		  { "sensor 1: the file's gc4653, the board's none" } },
		/* A header that says imx307 over a top block that writes another name. */
		{ "sensor 0 imx307\n" + top + "sensor.name[0] = \"gc4653\"\nend\n",
		  { "sensor 0: the file's gc4653, the board's imx307" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		tc::TuningFile f;
		ASSERT_TRUE(tc::parseTuningFile(*p, c.text, "t", f, error)) << error;
		EXPECT_EQ(tc::tuningFileMismatches(*p, f, &board), c.mismatches);
	}
}

TEST(TuningFile, ALongFieldIsSummarisedUnlessVerbose)
{
	std::string error;
	auto p = tc::loadProfile(TC_SIM_PROFILE, error);
	ASSERT_TRUE(p) << error;
	const tc::Field *curve = p->field("gamma", "curve");
	ASSERT_TRUE(curve);
	std::vector<uint8_t> a(*p->moduleSize("gamma"), 0), b;
	for (uint32_t i = 0; i < curve->count(); i++)
		ASSERT_TRUE(tc::encodeField({ curve, i, 1 }, { double(i * 4) }, a, error)) << error;
	b = a;
	ASSERT_TRUE(tc::encodeField({ curve, 5, 1 }, { 30 }, b, error)) << error;
	ASSERT_TRUE(tc::encodeField({ curve, 700, 1 }, { 2000 }, b, error)) << error;
	b[0] ^= 1; /* enable, a scalar: a line of its own */
	EXPECT_EQ(tc::tuningDifferences(&*p, "gamma", a, b, false),
		  (std::vector<std::string>{ "gamma curve: 2 of 1024 points differ, the largest "
					     "curve[700]: 2800 -> 2000",
					     "gamma enable: 0 -> 1" }));
	const std::vector<std::string> every = tc::tuningDifferences(&*p, "gamma", a, b, true);
	EXPECT_EQ(every, tc::blockDifferences(&*p, "gamma", a, b));
	EXPECT_EQ(every.size(), 3u);
	EXPECT_TRUE(tc::tuningDifferences(&*p, "gamma", a, a, false).empty());
}

/*
 * Tables per light go by their index, in the file and in a diff: a table of
 * a few values element by element, a table longer than a line summed up by
 * itself, the tables that did not change left out.
 */
TEST(TuningFile, TablesAreWrittenAndComparedOneByOne)
{
	std::string error;
	auto p = tc::loadProfile(TC_SIM_PROFILE, error);
	ASSERT_TRUE(p) << error;
	auto block = [&](const std::string &module,
			 const std::vector<std::pair<std::string, double>> &sets) {
		std::vector<uint8_t> b(*p->moduleSize(module), 0);
		for (const auto &[address, value] : sets) {
			auto ref = p->resolve(module, address, error);
			EXPECT_TRUE(ref &&
				    tc::encodeField(*ref, std::vector<double>(ref->count, value), b,
						    error))
				<< address << ": " << error;
		}
		return b;
	};
	const std::vector<uint8_t> ccm = block("ccm", { { "table.kelvin", 5000 },
							{ "table.kelvin[2]", 4150 },
							{ "table.m[2][0][0]", 1.5 } });
	const std::string text = tc::formatTuningFile(*p, 1, { { "ccm", ccm } }, {});
	for (const char *line :
	     { "\ntable.kelvin[2] = 4150  # K\n", "\ntable.kelvin[5] = 5000  # K\n",
	       "\ntable.m[2][0] = 1.5, 0, 0\n", "\ntable.m[5][2] = 0, 0, 0\n" })
		EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

	const std::vector<uint8_t> other = block("ccm", { { "table.kelvin", 5000 },
							  { "table.kelvin[2]", 4150 },
							  { "table.m[2][0][0]", 1.25 } });
	EXPECT_EQ(tc::tuningDifferences(&*p, "ccm", ccm, other, false),
		  (std::vector<std::string>{ "ccm table.m[2][0][0]: 1.5 -> 1.25" }));

	const std::vector<uint8_t> lsc = block("lsc", { { "table.r", 1 } });
	const std::vector<uint8_t> moved = block("lsc", { { "table.r", 1 },
							  { "table.r[1][0][0]", 1.0625 },
							  { "table.r[1][4][5]", 1.125 } });
	EXPECT_EQ(tc::tuningDifferences(&*p, "lsc", lsc, moved, false),
		  (std::vector<std::string>{ "lsc table.r[1]: 2 of 99 points differ, the largest "
					     "table.r[1][4][5]: 1 -> 1.125" }));
	EXPECT_EQ(tc::tuningDifferences(&*p, "lsc", lsc, moved, true).size(), 2u);
}

TEST(TuningFile, BoardTextIsEscaped)
{
	EXPECT_EQ(tc::escapeText("imx\x1b[2J\x07 a\\b\xff"), "imx\\x1b[2J\\x07 a\\\\b\\xff");
}

} /* namespace */
