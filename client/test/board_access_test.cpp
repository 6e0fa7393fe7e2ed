// SPDX-License-Identifier: MIT
// BlockKeeper against a board in memory: a failed change is put back byte
// for byte, and a board that refuses or loses a block is named.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/core/board_access.h"

namespace
{

/* Blocks by module name; a set stores its payload, the trailer byte as the driver leaves it. */
class MemoryBoard final : public tc::BoardAccess
{
public:
	std::map<std::string, std::vector<uint8_t>> blocks;
	std::string refuse; /* a module whose sets are answered 3 */
	std::string lose;   /* a module whose gets fail after a set */
	int sets = 0;

	std::optional<uint32_t> version(std::string &) override { return 20220424; }
	std::optional<std::vector<uint8_t>> get(const tc::Module &m, uint32_t len,
						const tc::Where &, std::string &error) override
	{
		if (m.name == lose && sets > 0) {
			error = "connection closed";
			return std::nullopt;
		}
		std::vector<uint8_t> b = blocks[m.name];
		b.resize(len);
		return b;
	}
	int set(const tc::Module &m, const std::vector<uint8_t> &payload, const tc::Where &,
		std::string &) override
	{
		++sets;
		if (m.name == refuse)
			return tc::Rejected;
		std::vector<uint8_t> b = payload;
		b.back() = 0x5a; /* what the driver leaves at the trailer's place */
		blocks[m.name] = b;
		return tc::Accepted;
	}
	tc::CaptureResult captureRaw(const tc::RawRequest &, tc::RawCapture &,
				     std::string &reason) override
	{
		reason = "no frames here";
		return tc::CaptureResult::Failed;
	}
	std::optional<std::vector<uint8_t>> file(uint32_t, uint32_t, const tc::Where &,
						 const tc::Progress &, std::string &error) override
	{
		error = "no files here";
		return std::nullopt;
	}
	std::string name() const override { return "memory"; }
};

tc::Module module(const char *name)
{
	return *tc::findModule(name);
}

TEST(BlockKeeper, AChangeThatFailsIsPutBackByteForByte)
{
	MemoryBoard board;
	board.blocks["awb"] = { 1, 2, 3, 4, 0 };
	board.blocks["blc"] = { 9, 8, 7, 0 };
	tc::BlockKeeper keeper(board);
	std::string error;
	ASSERT_TRUE(keeper.keep(module("awb"), 5, {}, error)) << error;
	ASSERT_TRUE(keeper.keep(module("blc"), 4, {}, error)) << error;
	ASSERT_TRUE(keeper.keep(module("awb"), 5, {}, error)); /* kept once */
	EXPECT_EQ(keeper.size(), 2u);

	board.blocks["awb"] = { 0xff, 0xff, 0xff, 0xff, 0 };
	board.blocks["blc"] = { 0, 0, 0, 0 };
	ASSERT_TRUE(keeper.putBack(error)) << error;
	EXPECT_EQ(std::vector<uint8_t>(board.blocks["awb"].begin(), board.blocks["awb"].end() - 1),
		  (std::vector<uint8_t>{ 1, 2, 3, 4 }));
	EXPECT_EQ(std::vector<uint8_t>(board.blocks["blc"].begin(), board.blocks["blc"].end() - 1),
		  (std::vector<uint8_t>{ 9, 8, 7 }));
}

TEST(BlockKeeper, ABlockNotPutBackIsNamedAndTheOthersAreStillPutBack)
{
	struct Case {
		const char *what;
		void (*spoil)(MemoryBoard &);
		const char *named;
	};
	const Case cases[] = {
		{ "refused",
		  [](MemoryBoard &b) {
			  b.refuse = "awb";
			  b.blocks["awb"] = { 9, 9, 0 };
		  },
		  "awb (the set was answered rejected and the block differs)" },
		{ "lost", [](MemoryBoard &b) { b.lose = "awb"; }, "awb (connection closed)" },
	};
	for (const Case &c : cases) {
		MemoryBoard board;
		board.blocks["awb"] = { 1, 2, 0 };
		board.blocks["blc"] = { 3, 4, 0 };
		tc::BlockKeeper keeper(board);
		std::string error;
		ASSERT_TRUE(keeper.keep(module("awb"), 3, {}, error));
		ASSERT_TRUE(keeper.keep(module("blc"), 3, {}, error));
		board.blocks["blc"] = { 0, 0, 0 };
		c.spoil(board);
		EXPECT_FALSE(keeper.putBack(error)) << c.what;
		EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
		EXPECT_EQ(error.find("blc"), std::string::npos) << c.what << ": " << error;
		EXPECT_EQ(board.blocks["blc"][0], 3) << c.what;
	}
}

/* A refused set changes nothing: a block that still reads back as kept is as it was. */
TEST(BlockKeeper, ARefusedSetOfABlockStillAsKeptIsPutBack)
{
	MemoryBoard board;
	board.blocks["awb"] = { 1, 2, 0 };
	board.blocks["blc"] = { 3, 4, 0 };
	tc::BlockKeeper keeper(board);
	std::string error;
	ASSERT_TRUE(keeper.keep(module("awb"), 3, {}, error));
	ASSERT_TRUE(keeper.keep(module("blc"), 3, {}, error));
	board.blocks["blc"] = { 0, 0, 0 };
	board.refuse = "awb"; /* its set refused: it never changed */
	EXPECT_TRUE(keeper.putBack(error)) << error;
	EXPECT_EQ(board.blocks["blc"][0], 3);
}

/* Blocks held before a change: only those marked as being set are put back, or named. */
TEST(BlockKeeper, OnlyTheBlocksSetArePutBack)
{
	MemoryBoard board;
	board.blocks["awb"] = { 1, 2, 0 };
	board.blocks["blc"] = { 3, 4, 0 };
	board.blocks["ccm"] = { 5, 6, 0 };
	tc::BlockKeeper keeper(board);
	std::string error;
	for (const char *name : { "awb", "blc", "ccm" })
		ASSERT_TRUE(keeper.hold(module(name), 3, {}, error)) << error;
	EXPECT_EQ(keeper.toPutBack(), 0u);
	ASSERT_TRUE(keeper.putBack(error)) << error;
	EXPECT_EQ(board.sets, 0) << "nothing was set: nothing to put back";

	keeper.setting(module("blc"), {});
	ASSERT_TRUE(keeper.keep(module("ccm"), 3, {}, error)); /* held, now to be put back */
	EXPECT_EQ(keeper.size(), 3u);
	EXPECT_EQ(keeper.toPutBack(), 2u);
	board.blocks["blc"] = { 0, 0, 0 };
	board.blocks["ccm"] = { 0, 0, 0 };
	board.lose = "awb"; /* unreadable, never set: not named */
	board.refuse = "awb";
	ASSERT_TRUE(keeper.putBack(error)) << error;
	EXPECT_EQ(board.sets, 2);
	EXPECT_EQ(board.blocks["blc"][0], 3);
	EXPECT_EQ(board.blocks["ccm"][0], 5);
}

TEST(BlockKeeper, AModuleThatCannotBeSetIsNotKept)
{
	MemoryBoard board;
	tc::BlockKeeper keeper(board);
	std::string error;
	EXPECT_FALSE(keeper.keep(module("ae-limits"), 16, {}, error));
	EXPECT_EQ(keeper.size(), 0u);
}

} /* namespace */
