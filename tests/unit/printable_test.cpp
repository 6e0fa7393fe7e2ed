/* SPDX-License-Identifier: MIT */
/*
 * printable(): client text made safe for the console. Every byte outside
 * printable ASCII becomes \xHH, the backslash \\, and a form that does not
 * fit is cut at a whole escape.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "common/printable.h"

namespace
{

TEST(Printable, EscapesEveryUnprintableByteAndTheBackslash)
{
	const struct {
		std::string in;
		std::string out;
	} cases[] = {
		{ "imx307", "imx307" },
		{ "", "" },
		{ "a\nINFO forged", "a\\x0aINFO forged" },
		{ "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07" },
		{ "cr\rtab\t", "cr\\x0dtab\\x09" },
		{ "\x7f\x80\x9b\xff", "\\x7f\\x80\\x9b\\xff" },
		{ "back\\x0a", "back\\\\x0a" }, /* an escape cannot be forged */
		{ " ~", " ~" },
	};
	for (const auto &c : cases) {
		char out[PRINTABLE_SIZE(32)];
		EXPECT_EQ(printable(c.in.c_str(), out, sizeof(out)), c.out) << c.out;
	}
}

TEST(Printable, AFormThatDoesNotFitIsCutAtAWholeEscape)
{
	const struct {
		size_t size;
		std::string out;
	} cases[] = {
		{ 1, "" }, { 2, "a" }, { 3, "a" }, { 5, "a" }, { 6, "a\\x0a" }, { 7, "a\\x0ab" },
	};
	for (const auto &c : cases) {
		char out[16];
		memset(out, '#', sizeof(out));
		EXPECT_EQ(printable("a\nbc", out, c.size), c.out) << c.size;
		EXPECT_EQ(out[c.size], '#') << "written past the buffer of " << c.size;
	}
	/* The size macro is enough for the worst case. */
	char all[PRINTABLE_SIZE(3)];
	EXPECT_EQ(std::string(printable("\x01\x02\x03", all, sizeof(all))), "\\x01\\x02\\x03");
}

} /* namespace */
