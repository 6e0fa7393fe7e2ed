/* SPDX-License-Identifier: MIT */
/*
 * The console's memory of blocks: undo stacks pop newest first and keep
 * their depth, each page, module and sensor has its own, and the bounds on
 * bytes, on pages and on known blocks drop the oldest entries first.
 */
#include <gtest/gtest.h>

#include "client/web/console_memory.h"

namespace web
{
namespace
{

ModuleMemory::Block block(uint8_t tag, size_t size = 4)
{
	return ModuleMemory::Block(size, tag);
}

/* A change from block(tag) to a block of its own; each costs 2 * size bytes. */
ModuleMemory::Change change(uint8_t tag, size_t size = 4)
{
	return { block(tag, size), block(uint8_t(tag ^ 0x80), size) };
}

std::optional<ModuleMemory::Block> popBefore(ModuleMemory &m, const ModuleMemory::Key &key,
					     const std::string &page = "")
{
	auto c = m.pop(page, key);
	return c ? std::optional<ModuleMemory::Block>(c->before) : std::nullopt;
}

TEST(Memory, UndoStacksPopNewestFirstAndKeepTheirDepth)
{
	ModuleMemory m;
	const ModuleMemory::Key awb{ "awb", 0 }, awb1{ "awb", 1 };
	for (unsigned i = 0; i < MAX_UNDO_DEPTH + 3; i++)
		m.push("", awb, change(uint8_t(i)));
	m.push("", awb1, change(0x6e));
	EXPECT_EQ(m.depth("", awb), MAX_UNDO_DEPTH);
	EXPECT_EQ(m.depth("", awb1), 1u);
	for (unsigned i = MAX_UNDO_DEPTH + 3; i-- > 3;)
		EXPECT_EQ(popBefore(m, awb), block(uint8_t(i)));
	EXPECT_FALSE(m.pop("", awb)); /* the three oldest went past the depth */
	EXPECT_EQ(m.depths(""), (std::map<ModuleMemory::Key, size_t>{ { awb1, 1 } }));
	auto last = m.pop("", awb1);
	ASSERT_TRUE(last);
	EXPECT_EQ(last->before, block(0x6e));
	EXPECT_EQ(last->after, block(0xee));
	EXPECT_TRUE(m.depths("").empty());
}

TEST(Memory, EachPageUndoesItsOwnAndThePageUsedLeastGoesFirst)
{
	ModuleMemory m;
	const ModuleMemory::Key awb{ "awb", 0 };
	m.push("A", awb, change(1));
	m.push("B", awb, change(2));
	EXPECT_EQ(popBefore(m, awb, "A"), block(1));
	EXPECT_FALSE(m.pop("A", awb)); /* B's change is B's */
	EXPECT_EQ(m.depth("B", awb), 1u);
	EXPECT_TRUE(m.depths("A").empty());
	/* B is used again: past MAX_UNDO_PAGES pages, the others go before it. */
	for (unsigned i = 0; i < MAX_UNDO_PAGES; i++) {
		m.push("page" + std::to_string(i), awb, change(uint8_t(i)));
		if (i == 2)
			m.push("B", awb, change(3));
	}
	EXPECT_EQ(m.depth("B", awb), 2u);
	EXPECT_EQ(m.depth("page0", awb), 0u);
	EXPECT_EQ(m.depth("page1", awb), 1u);
	EXPECT_EQ(m.depth("page" + std::to_string(MAX_UNDO_PAGES - 1), awb), 1u);
}

TEST(Memory, BoundsDropTheOldestEntriesOfEitherKind)
{
	ModuleMemory m;
	const size_t big = MAX_MEMORY_BYTES / 4;
	m.remember({ "lsc", 0 }, block(1, big)); /* oldest */
	m.push("A", { "gamma", 0 }, change(2, big / 2));
	m.push("B", { "gamma", 0 }, change(3, big / 2));
	m.remember({ "ccm", 0 }, block(4, big));
	/* A fifth quarter: the oldest entry, the known lsc block, goes. */
	m.push("B", { "awb", 0 }, change(5, big / 2));
	EXPECT_EQ(m.known().count({ "lsc", 0 }), 0u);
	EXPECT_EQ(m.depth("A", { "gamma", 0 }), 1u);
	/* Then the oldest change of any page: A's, not B's newer one. */
	m.push("B", { "awb", 0 }, change(6, big / 2));
	EXPECT_EQ(m.depth("A", { "gamma", 0 }), 0u);
	EXPECT_EQ(popBefore(m, { "gamma", 0 }, "B"), block(3, big / 2));
	/* Remembering a block again replaces it, not adds to it. */
	ModuleMemory n;
	for (int i = 0; i < 10; i++)
		n.remember({ "awb", 0 }, block(uint8_t(i), big));
	EXPECT_EQ(n.known().at({ "awb", 0 }), block(9, big));
	/* At most MAX_KNOWN_BLOCKS known blocks, the oldest dropped. */
	for (uint32_t sensor = 0; sensor < MAX_KNOWN_BLOCKS + 5; sensor++)
		n.remember({ "ae", sensor }, block(1));
	EXPECT_EQ(n.known().size(), size_t(MAX_KNOWN_BLOCKS));
	EXPECT_EQ(n.known().count({ "awb", 0 }), 0u);
	EXPECT_EQ(n.known().count({ "ae", MAX_KNOWN_BLOCKS + 4 }), 1u);
}

} /* namespace */
} /* namespace web */
