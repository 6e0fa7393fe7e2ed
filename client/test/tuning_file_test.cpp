/* SPDX-License-Identifier: MIT */
/*
 * The tuning file without a board: any block of every module of the
 * simulated board's profile (fields out of range and text with bytes after
 * its end included) goes through the text and back byte for byte, whatever
 * block it is applied to; the informative header keeps names with spaces.
 */
#include <gtest/gtest.h>
#include <random>

#include "client/tuning_file.h"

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
					"module blc 256\nlevel = 16   # every channel\n",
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
	};
	for (const auto &c : bad) {
		SCOPED_TRACE(c.text);
		tc::TuningFile f;
		EXPECT_FALSE(tc::parseTuningFile(*p, c.text, "t", f, error));
		EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
	}
}

} /* namespace */
