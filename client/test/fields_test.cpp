// SPDX-License-Identifier: MIT
/*
 * A module's block by field name, on a small profile that has every kind of
 * field: values shown one element or one row piece a line, edits checked
 * whole before a byte is written (and refused where they would move the
 * trailer byte), and differences named by field with the bytes no field
 * covers shown as bytes.
 */
#include <gtest/gtest.h>

#include "client/core/fields.h"

namespace
{

using Bytes = std::vector<uint8_t>;

/* 48 bytes: fields at 0..29 and 46..47 (the last holds the trailer byte); 30..45 free. */
tc::BoardProfile demo()
{
	std::string error;
	auto p = tc::parseProfile("module awb 48\n"
				  "field awb mode  u16     @0  range=0..1\n"
				  "field awb gain  u16[2]  @2  names=r,b Q8 raw=0..1023 unit=x\n"
				  "field awb curve u8[20]  @6  curve\n"
				  "field awb name  u8[1][4] @26 text\n"
				  "field awb tail  u16     @46\n",
				  "demo", error);
	EXPECT_TRUE(p) << error;
	return p ? *p : tc::BoardProfile{};
}

Bytes demoBlock()
{
	Bytes b(48, 0);
	b[0] = 1;
	b[3] = 1; /* gain.r 0x180 / 2^8 = 1.5 */
	b[2] = 0x80;
	for (uint8_t i = 0; i < 20; i++)
		b[6 + i] = i;
	b[26] = 'a';
	b[27] = 'b';
	b[47] = 0x15;
	return b;
}

TEST(CliFields, ValuesOneElementOrRowPieceALine)
{
	const tc::BoardProfile p = demo();
	EXPECT_EQ(tc::fieldValuesText(p, "awb", demoBlock()),
		  "mode           1\n"
		  "gain.r         1.5 x\n"
		  "gain.b         0 x\n"
		  "curve[0..15]   0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n"
		  "curve[16..19]  16 17 18 19\n"
		  "name[0]        \"ab\"\n"
		  "tail           5376\n");
	/* A short block (-n) shows the fields it holds. */
	EXPECT_EQ(tc::fieldValuesText(p, "awb", Bytes(6, 0)),
		  "mode    0\ngain.r  0 x\ngain.b  0 x\n"
		  "curve: beyond the 6 bytes read\nname: beyond the 6 bytes read\n"
		  "tail: beyond the 6 bytes read\n");
}

TEST(CliFields, EditsAreCheckedWholeBeforeAnyByteIsWritten)
{
	const tc::BoardProfile p = demo();
	std::vector<tc::FieldEdit> edits;
	std::string error;
	ASSERT_TRUE(tc::parseEdits(p, "awb", { "gain=2", "curve[3]=9", "name[0]=xyz", "mode=0" },
				   48, edits, error))
		<< error;
	Bytes block = demoBlock();
	const Bytes before = block;
	ASSERT_TRUE(tc::applyEdits(edits, 0x15, block, error)) << error;
	EXPECT_EQ(tc::editChanges(edits, before, block),
		  (std::vector<std::string>{ "gain.r: 1.5 x -> 2 x", "gain.b: 0 x -> 2 x",
					     "curve[3]: 3 -> 9", "name[0]: \"ab\" -> \"xyz\"",
					     "mode: 1 -> 0" }));

	const struct {
		const char *word;
		const char *error;
	} wrong[] = {
		{ "gain.r=4", "gain.r: 4 is out of range 0..3.99609375 x" },
		{ "mode=1.5e", "mode: \"1.5e\" is not a number" },
		{ "gain=1,2,3", "3 values given for 2 elements" },
		{ "name[0]=abcd", "does not fit 4 bytes with its zero byte" },
		{ "mode", "\"mode\" is not NAME=VALUE" },
		{ "=1", "\"=1\" is not NAME=VALUE" },
	};
	for (const auto &w : wrong) {
		SCOPED_TRACE(w.word);
		edits.clear();
		error.clear();
		EXPECT_FALSE(tc::parseEdits(p, "awb", { "mode=0", w.word }, 48, edits, error));
		EXPECT_NE(error.find(w.error), std::string::npos) << error;
	}

	/* The trailer byte: a value that keeps the dataMode there passes, another is refused. */
	ASSERT_TRUE(tc::parseEdits(p, "awb", { "tail=0x1500" }, 48, edits = {}, error)) << error;
	EXPECT_TRUE(tc::applyEdits(edits, 0x15, block, error)) << error;
	ASSERT_TRUE(tc::parseEdits(p, "awb", { "mode=0", "tail=1" }, 48, edits = {}, error));
	const Bytes kept = block;
	EXPECT_FALSE(tc::applyEdits(edits, 0x15, block, error));
	EXPECT_NE(error.find("tail: its last byte is the trailer byte"), std::string::npos)
		<< error;
	EXPECT_EQ(block, kept);
}

TEST(CliFields, DifferencesNameFieldsThenShowOtherBytes)
{
	const tc::BoardProfile p = demo();
	const Bytes a = demoBlock();
	Bytes b = a;
	b[2] = 0xc0;  /* gain.r 1.5 -> 1.75 */
	b[27] = 'c';  /* name "ab" -> "ac" */
	b[31] = 0xee; /* no field */
	b[47] = 0x16; /* tail */
	const std::vector<std::string> named = { "awb gain.r: 1.5 x -> 1.75 x",
						 "awb name[0]: \"ab\" -> \"ac\"",
						 "awb tail: 5376 -> 5632",
						 "awb: offset 31 (0x1f), 1 byte: 00 -> ee" };
	EXPECT_EQ(tc::blockDifferences(&p, "awb", a, b), named);
	/* Without a profile every difference is bytes, the last one the trailer byte. */
	EXPECT_EQ(tc::blockDifferences(nullptr, "awb", a, b).back(),
		  "awb: offset 47 (0x2f), 1 byte: 15 -> 16 (the trailer byte)");
	EXPECT_TRUE(tc::blockDifferences(&p, "awb", a, a).empty());
}

} /* namespace */
