/* SPDX-License-Identifier: MIT */
/*
 * The console's memory of blocks: undo stacks pop newest first and keep
 * their depth, each module and sensor has its own, and the bounds on bytes
 * and on known blocks drop the oldest entries first.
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

TEST(Memory, UndoStacksPopNewestFirstAndKeepTheirDepth)
{
	ModuleMemory m;
	const ModuleMemory::Key awb{ "awb", 0 }, awb1{ "awb", 1 };
	for (unsigned i = 0; i < MAX_UNDO_DEPTH + 3; i++)
		m.push(awb, block(uint8_t(i)));
	m.push(awb1, block(0xee));
	EXPECT_EQ(m.depth(awb), MAX_UNDO_DEPTH);
	EXPECT_EQ(m.depth(awb1), 1u);
	for (unsigned i = MAX_UNDO_DEPTH + 3; i-- > 3;)
		EXPECT_EQ(m.pop(awb), block(uint8_t(i)));
	EXPECT_FALSE(m.pop(awb)); /* the three oldest went past the depth */
	EXPECT_EQ(m.depths(), (std::map<ModuleMemory::Key, size_t>{ { awb1, 1 } }));
	EXPECT_EQ(m.pop(awb1), block(0xee));
	EXPECT_TRUE(m.depths().empty());
}

TEST(Memory, BoundsDropTheOldestEntriesOfEitherKind)
{
	ModuleMemory m;
	const size_t big = MAX_MEMORY_BYTES / 4;
	m.remember({ "lsc", 0 }, block(1, big)); /* oldest */
	m.push({ "gamma", 0 }, block(2, big));
	m.push({ "gamma", 0 }, block(3, big));
	m.remember({ "ccm", 0 }, block(4, big));
	/* A fifth quarter: the oldest entry, the known lsc block, goes. */
	m.push({ "awb", 0 }, block(5, big));
	EXPECT_EQ(m.known().count({ "lsc", 0 }), 0u);
	EXPECT_EQ(m.depth({ "gamma", 0 }), 2u);
	/* Then the bottom of gamma's stack, not its top. */
	m.push({ "awb", 0 }, block(6, big));
	EXPECT_EQ(m.depth({ "gamma", 0 }), 1u);
	EXPECT_EQ(m.pop({ "gamma", 0 }), block(3, big));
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
