// SPDX-License-Identifier: MIT
/*
 * Board profiles: the shipped simulated board's profile against the
 * simulator's own sizes (so the two cannot drift apart), lookups by name and
 * dataMode, frame sizes from geometry, the parser's answers to wrong lines,
 * and where the default profile is found. The field schema: the shipped
 * layout at telling points, element addresses, the codec (fixed point,
 * rounding, range refusal, text), wrong field lines, and the generated
 * layout page against the committed one.
 */
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "client/core/board_profile.h"
#include "client/core/tuning_client.h"
#include "sim/board.h"

namespace
{

tc::BoardProfile simProfile()
{
	std::string error;
	auto p = tc::loadProfile(TC_SIM_PROFILE, error);
	EXPECT_TRUE(p) << error;
	return p ? *p : tc::BoardProfile{};
}

TEST(BoardProfile, ShippedSimulatedBoardMatchesTheSimulator)
{
	const tc::BoardProfile p = simProfile();
	/* The driver's module ids (parId) of the client's module names. */
	const struct {
		const char *name;
		int parId;
	} ids[] = { { "top", 0 },      { "blc", 1 },	   { "lsc", 2 },    { "wdr", 3 },
		    { "dpc", 4 },      { "gib", 5 },	   { "adr", 6 },    { "dmsc", 7 },
		    { "ccm", 8 },      { "gamma", 9 },	   { "defog", 10 }, { "lce", 11 },
		    { "mdns", 12 },    { "ydns", 13 },	   { "cdns", 14 },  { "bcsh", 15 },
		    { "clm", 16 },     { "ysp", 17 },	   { "sdns", 18 },  { "af", 19 },
		    { "hldc", 20 },    { "ae", 21 },	   { "awb", 22 },   { "tstp", 23 },
		    { "reg-map", 24 }, { "data-info", 25 } };
	for (const auto &id : ids) {
		SCOPED_TRACE(id.name);
		EXPECT_EQ(p.moduleSize(id.name), sim::defaultModule(id.parId).size());
	}
	EXPECT_EQ(p.moduleSize("ae-info"), sim::defaultAeInfo().size());
	EXPECT_EQ(p.moduleSize("awb-info"), sim::defaultAwbInfo().size());
	EXPECT_EQ(p.moduleSize("ae-limits"), sim::Driver::kAeLimitsSize);
	for (const tc::Module &m : tc::modules())
		EXPECT_TRUE(p.moduleSize(m.name)) << m.name << " has no size";

	const sim::RawFrameSettings raw;
	const sim::Nv12Settings nv12;
	EXPECT_EQ(p.rawReplyBytes(0), raw.frameSize);
	EXPECT_EQ(p.raw.bits, raw.bitDepth);
	EXPECT_EQ(p.nv12ReplyBytes(), nv12.frameSize);
	EXPECT_EQ(p.name, "board-sim");
}

TEST(BoardProfile, LookupsAndFrameSizes)
{
	std::string error;
	auto p = tc::parseProfile("module AWB 1024\nmodule ae_info 256 # comment\n"
				  "raw 640 480 12 bggr\nnv12 640 480\nwdr 1 1\nverify 2 5.5 0\n",
				  "t", error);
	ASSERT_TRUE(p) << error;
	ASSERT_TRUE(p->verify);
	EXPECT_EQ(p->verify->maxMean, 2);
	EXPECT_EQ(p->verify->max, 5.5);
	EXPECT_EQ(p->verify->maxGreyChroma, 0);
	EXPECT_EQ(p->moduleSize("awb"), 1024u);
	EXPECT_EQ(p->moduleSize("Awb"), 1024u);
	EXPECT_EQ(p->moduleSize("AE-INFO"), 256u);
	EXPECT_EQ(p->moduleSize("blc"), std::nullopt);
	/* The AE information record is read as 24 and written as 26. */
	EXPECT_EQ(p->moduleSizeByMode(21), 1024u);
	EXPECT_EQ(p->moduleSizeByMode(24), 256u);
	EXPECT_EQ(p->moduleSizeByMode(26), 256u);
	EXPECT_EQ(p->moduleSizeByMode(22), std::nullopt); /* af: not in this profile */
	EXPECT_EQ(p->moduleSizeByMode(30), std::nullopt); /* a file kind */
	EXPECT_EQ(p->raw.bayer, "BGGR");
	EXPECT_EQ(p->rawReplyBytes(0), 640u * 480 * 2);
	EXPECT_EQ(p->rawReplyBytes(1), 640u * 480 * 2 * 2); /* WDR: two frames */
	EXPECT_EQ(p->nv12ReplyBytes(), 640u * 480 * 3 / 2);
	/* The largest geometry does not overflow 32 bits silently. */
	EXPECT_EQ(tc::rawFrameBytes(8192, 8192), 8192ull * 8192 * 2);
}

TEST(BoardProfile, WrongLinesNameFileLineAndFault)
{
	const struct {
		const char *text;
		const char *error;
	} cases[] = {
		{ "frobnicate 1", "t:1: unknown setting \"frobnicate\"" },
		{ "\n\nmodule nosuch 12", "t:3: unknown module \"nosuch\"" },
		{ "module awb", "t:1: expected \"module NAME BYTES\"" },
		{ "module awb 0", "t:1: size 0 is out of range 1..65536" },
		{ "module awb -5", "t:1: bad size \"-5\"" },
		{ "module awb 12abc", "t:1: bad size \"12abc\"" },
		{ "module awb 99999999999", "t:1: bad size \"99999999999\"" },
		{ "module awb 8\nmodule AWB 8", "t:2: module awb is given twice" },
		{ "raw 1920 1080", "t:1: expected \"raw WIDTH HEIGHT BITS [BAYER]\"" },
		{ "raw 1920 1080 17", "t:1: bit depth 17 is out of range 1..16" },
		{ "raw 1920 1080 10 RGBG",
		  "t:1: bad Bayer order \"RGBG\" (RGGB, BGGR, GRBG or GBRG)" },
		{ "raw 99999 1080 10", "t:1: width 99999 is out of range 2..8192" },
		{ "nv12 641 480", "t:1: NV12 width and height must be even" },
		{ "wdr 0 2", "t:1: WDR flag 2 is out of range 0..1" },
		{ "wdr 0", "t:1: expected \"wdr SENSOR 0|1\"" },
		{ "verify 2 5", "t:1: expected \"verify MAX-MEAN MAX MAX-GREY-CHROMA\"" },
		{ "verify 2 -5 3", "t:1: bad verify bound \"-5\" (a number 0..1000, 0: none)" },
		{ "verify 2 nan 3", "t:1: bad verify bound \"nan\" (a number 0..1000, 0: none)" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		std::string error;
		EXPECT_FALSE(tc::parseProfile(c.text, "t", error));
		EXPECT_EQ(error, c.error);
	}
}

/* A schema parsed from text; the test fails at once when it does not parse. */
tc::BoardProfile schemaOf(const std::string &text)
{
	std::string error;
	auto p = tc::parseProfile(text, "t", error);
	EXPECT_TRUE(p) << error;
	return p ? *p : tc::BoardProfile{};
}

TEST(FieldSchema, ShippedLayoutAtTellingPoints)
{
	const tc::BoardProfile p = simProfile();
	const struct {
		const char *module, *address;
		uint32_t offset, count; /* of the first element addressed, and how many */
		unsigned q;
		int64_t rawMin, rawMax, untuned; /* untuned: of the first element */
	} cases[] = {
		/* lsc: ((c*15 + row)*17 + col)*2, the last grid point ends at 2040. */
		{ "lsc", "gain.b[14][16]", 2038, 1, 10, 0, 4095, 1024 },
		{ "lsc", "gain.gr[2][5]", 588, 1, 10, 0, 4095, 1024 },
		{ "lsc", "gain.gb", 2 * 255 * 2, 255, 10, 0, 4095, 1024 },
		{ "ccm", "offset", 18, 3, 0, -4095, 4095, 0 },
		{ "ccm", "matrix[1][2]", 10, 1, 10, -8192, 8191, 0 },
		{ "ccm", "matrix.g[1]", 8, 1, 10, -8192, 8191, 1024 },
		/* gamma: the curve ends before the trailer's two bytes; the ramp rounds. */
		{ "gamma", "curve[1023]", 2048, 1, 0, 0, 4095, 4095 },
		{ "gamma", "curve[171]", 2 + 342, 1, 0, 0, 4095, 685 }, /* 684.50... */
		{ "gamma", "enable", 0, 1, 0, 0, 1, 1 },
		{ "top", "sensor.name[1]", 156, 96, 0, 0, 255, -1 },
		{ "top", "sensor.wdr_enable[2]", 2 * 144 + 108, 1, 0, 0, 1, -1 },
		{ "top", "multi_sensor_mode", 432, 1, 0, 0, 0xffffffffLL, -1 },
		{ "blc", "level.gb", 4, 1, 0, 0, 4095, 0 },
		{ "ae", "gain", 8, 1, 8, 256, 4096, 256 },
		{ "ae", "exposure", 4, 1, 0, 1, 1000000, 10000 },
		{ "awb", "gain.b", 10, 1, 10, 0, 8191, 1024 },
		{ "bcsh", "hue", 6, 1, 0, -180, 180, 0 },
		{ "ysp", "strength", 0, 1, 8, 0, 1023, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.module) + " " + c.address);
		std::string error;
		auto ref = p.resolve(c.module, c.address, error);
		ASSERT_TRUE(ref) << error;
		const tc::Field &f = *ref->field;
		EXPECT_EQ(f.elementOffset(ref->first), c.offset);
		EXPECT_EQ(ref->count, c.count);
		EXPECT_EQ(f.q, c.q);
		EXPECT_EQ(f.rawMin, c.rawMin);
		EXPECT_EQ(f.rawMax, c.rawMax);
		if (c.untuned >= 0)
			EXPECT_EQ(f.untuned.at(ref->first), c.untuned);
		else
			EXPECT_TRUE(f.untuned.empty());
	}
	EXPECT_EQ(p.field("gamma", "curve")->end(), *p.moduleSize("gamma") - 2);
	EXPECT_EQ(p.field("lsc", "gain")->end(), 2040u);
	/* No field takes a module's last byte, where a set carries the trailer. */
	for (const auto &[module, size] : p.modules)
		EXPECT_FALSE(p.trailerElement(module)) << module;
	std::string error;
	auto own = tc::parseProfile("module awb 8\nfield awb gain u16[4] @0\n", "own", error);
	ASSERT_TRUE(own) << error;
	auto trailer = own->trailerElement("awb");
	ASSERT_TRUE(trailer);
	EXPECT_EQ(trailer->field->elementName(trailer->first), "gain[3]");
	const tc::Field *matrix = p.field("ccm", "matrix");
	for (uint32_t i = 0; i < 9; i++)
		EXPECT_EQ(matrix->untuned[i], i % 4 == 0 ? 1024 : 0) << i; /* identity */
	for (const char *plain : { "gib", "adr", "defog", "lce", "clm", "hldc", "af", "tstp",
				   "reg-map", "data-info", "ae-info", "ae-limits" })
		EXPECT_TRUE(p.fields(plain).empty()) << plain;
}

TEST(FieldSchema, EveryElementNameResolvesToItself)
{
	const tc::BoardProfile p = simProfile();
	for (const auto &[module, fields] : p.schema)
		for (const tc::Field &f : fields)
			for (uint32_t i = 0; i < f.count(); i++) {
				std::string error;
				auto ref = p.resolve(module, f.elementName(i), error);
				ASSERT_TRUE(ref) << error;
				ASSERT_EQ(ref->field, &f);
				ASSERT_EQ(ref->first, i) << f.elementName(i);
				ASSERT_EQ(ref->count, 1u) << f.elementName(i);
			}
	EXPECT_EQ(p.field("lsc", "gain")->elementName(3 * 255 + 14 * 17 + 16), "gain.b[14][16]");
	EXPECT_EQ(p.field("top", "sensor.name")->elementName(96 + 5), "sensor.name[1][5]");
}

TEST(FieldSchema, AddressesAndTheirFaults)
{
	const tc::BoardProfile p = simProfile();
	const struct {
		const char *module, *address;
		uint32_t first, count;
		const char *error; /* null: resolves */
	} cases[] = {
		{ "lsc", "gain", 0, 1020, nullptr },
		{ "lsc", "gain.r", 0, 255, nullptr },
		{ "lsc", "gain.b[14]", 3 * 255 + 14 * 17, 17, nullptr },
		{ "lsc", "gain.r[3][4]", 3 * 17 + 4, 1, nullptr },
		{ "LSC", "gain[0][3][4]", 3 * 17 + 4, 1, nullptr },
		{ "ccm", "matrix[1]", 3, 3, nullptr },
		{ "gamma", "curve[10]", 10, 1, nullptr },
		{ "top", "sensor.name", 0, 288, nullptr },
		{ "lsc", "gain.x", 0, 0, "gain has no element \"x\" (r, gr, gb, b)" },
		{ "lsc", "nosuch", 0, 0,
		  "no field \"nosuch\" in lsc (gain, table.count, table.kelvin, table.r, "
		  "table.b)" },
		{ "gib", "x", 0, 0, "no field \"x\" in gib (it has no field layout)" },
		{ "gamma", "curve[1024]", 0, 0,
		  "\"curve[1024]\": index 1024 is out of range 0..1023" },
		{ "ccm", "matrix[1][2][0]", 0, 0, "\"matrix[1][2][0]\": matrix has 2 dimensions" },
		{ "lsc", "gain.r[15]", 0, 0, "\"gain.r[15]\": index 15 is out of range 0..14" },
		{ "gamma", "curve[x]", 0, 0, "bad index in \"curve[x]\" (e.g. curve[1])" },
		{ "gamma", "curve[1", 0, 0, "bad index in \"curve[1\" (e.g. curve[1])" },
		{ "gamma", "curve[1]x", 0, 0, "bad index in \"curve[1]x\" (e.g. curve[1])" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.address);
		std::string error;
		auto ref = p.resolve(c.module, c.address, error);
		if (c.error) {
			EXPECT_FALSE(ref);
			EXPECT_EQ(error, c.error);
			continue;
		}
		ASSERT_TRUE(ref) << error;
		EXPECT_EQ(ref->first, c.first);
		EXPECT_EQ(ref->count, c.count);
	}
}

/* The little-endian bytes of one element, as hex. */
std::string hexAt(const std::vector<uint8_t> &block, uint32_t at, unsigned bytes)
{
	std::string s;
	char b[4];
	for (unsigned i = 0; i < bytes; i++) {
		std::snprintf(b, sizeof(b), "%02x", block[at + i]);
		s += b;
	}
	return s;
}

TEST(FieldCodec, ValuesEncodeRoundedRangeCheckedAndDecodeBack)
{
	const tc::BoardProfile p = simProfile();
	const struct {
		const char *module, *address;
		double value;
		const char *bytes; /* little-endian, or null when refused */
		double decoded;	   /* what decoding gives back */
		const char *error; /* when refused */
	} cases[] = {
		/* Q10, negative: -1.5 = -1536 = 0xfa00. */
		{ "ccm", "matrix.r[0]", -1.5, "00fa", -1.5, nullptr },
		{ "ccm", "matrix[2][1]", -8, "00e0", -8, nullptr },
		{ "ccm", "matrix[0][0]", 8191 / 1024.0, "ff1f", 8191 / 1024.0, nullptr },
		{ "ccm", "matrix[0][0]", 8, nullptr, 0,
		  "matrix.r[0]: 8 is out of range -8..7.9990234375" },
		/* Rounding to the nearest code, halves away from zero. */
		{ "awb", "gain.r", 1024.5 / 1024, "0104", 1025 / 1024.0, nullptr },
		{ "awb", "gain.r", 1024.49 / 1024, "0004", 1, nullptr },
		{ "ccm", "matrix.b[2]", -0.5 / 1024, "ffff", -1 / 1024.0, nullptr },
		/* Within half a step of the range's end: rounded onto it. */
		{ "ae", "gain", 0.999, "0001", 1, nullptr },
		{ "ae", "gain", 0.998, nullptr, 0, "gain: 0.998 is out of range 1..16" },
		{ "ae", "exposure", 1000000, "40420f00", 1000000, nullptr },
		{ "ae", "exposure", 1000001, nullptr, 0,
		  "exposure: 1000001 is out of range 1..1000000 us" },
		{ "ae", "exposure", NAN, nullptr, 0, "exposure: nan is not a number" },
		{ "ae", "exposure", 1e300, nullptr, 0,
		  "exposure: 1e+300 is out of range 1..1000000 us" },
		{ "top", "multi_sensor_mode", 4294967295.0, "ffffffff", 4294967295.0, nullptr },
		{ "bcsh", "brightness", -128, "80ff", -128, nullptr },
		{ "blc", "level.b", 4096, nullptr, 0, "level.b: 4096 is out of range 0..4095 DN" },
		{ "gamma", "curve[1]", 4.4, "0400", 4, nullptr },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.address) + " = " + std::to_string(c.value));
		std::vector<uint8_t> block(*p.moduleSize(c.module), 0x5a);
		const std::vector<uint8_t> before = block;
		std::string error;
		auto ref = p.resolve(c.module, c.address, error);
		ASSERT_TRUE(ref) << error;
		const bool ok = tc::encodeField(*ref, { c.value }, block, error);
		if (!c.bytes) {
			EXPECT_FALSE(ok);
			EXPECT_EQ(error, c.error);
			EXPECT_EQ(block, before);
			continue;
		}
		ASSERT_TRUE(ok) << error;
		const tc::Field &f = *ref->field;
		const uint32_t at = f.elementOffset(ref->first);
		EXPECT_EQ(hexAt(block, at, f.elementBytes()), c.bytes);
		/* Nothing else moved. */
		for (uint32_t i = 0; i < block.size(); i++) {
			if (i >= at && i < at + f.elementBytes())
				continue;
			ASSERT_EQ(block[i], 0x5a) << "byte " << i;
		}
		std::vector<double> values;
		ASSERT_TRUE(tc::decodeField(*ref, block, values, error)) << error;
		EXPECT_EQ(values, std::vector<double>{ c.decoded });
	}
}

TEST(FieldCodec, WholeFieldsAllOrNothing)
{
	const tc::BoardProfile p = simProfile();
	std::string error;
	auto gain = p.resolve("awb", "gain", error);
	ASSERT_TRUE(gain) << error;
	std::vector<uint8_t> block(1024, 0);
	ASSERT_TRUE(tc::encodeField(*gain, { 1.5, 1, 1, 2.25 }, block, error)) << error;
	EXPECT_EQ(hexAt(block, 4, 8), "0006000400040009");
	std::vector<double> values;
	ASSERT_TRUE(tc::decodeField(*gain, block, values, error));
	EXPECT_EQ(values, (std::vector<double>{ 1.5, 1, 1, 2.25 }));

	/* One value out of range: no byte is written. */
	const std::vector<uint8_t> before = block;
	EXPECT_FALSE(tc::encodeField(*gain, { 1, 1, 9, 1 }, block, error));
	EXPECT_EQ(error, "gain.gb: 9 is out of range 0..7.9990234375");
	EXPECT_FALSE(tc::encodeField(*gain, { 1, 1, 1 }, block, error));
	EXPECT_EQ(error, "gain.r and on: 3 values given for 4 elements");
	EXPECT_EQ(block, before);

	/* A block shorter than the field (a get cut short with -n). */
	std::vector<uint8_t> shortBlock(11, 0);
	EXPECT_FALSE(tc::decodeField(*gain, shortBlock, values, error));
	EXPECT_EQ(error, "awb gain: a block of 11 bytes does not hold it (it needs 12)");

	/* The untuned codes decode to the untuned values: a whole lsc grid of 1.0. */
	const tc::Field &lsc = *p.field("lsc", "gain");
	std::vector<uint8_t> shading(3380, 0);
	for (uint32_t i = 0; i < lsc.count(); i++)
		tc::writeCode(lsc, shading, i, lsc.untuned[i]);
	ASSERT_TRUE(tc::decodeField({ &lsc, 0, lsc.count() }, shading, values, error));
	EXPECT_EQ(values, std::vector<double>(1020, 1.0));
	EXPECT_EQ(hexAt(shading, 2038, 2), "0004");
}

TEST(FieldCodec, ValuesPrintExactly)
{
	const tc::BoardProfile p = simProfile();
	const tc::Field &q10 = *p.field("ccm", "matrix");
	const tc::Field &plain = *p.field("ae", "exposure");
	EXPECT_EQ(tc::formatValue(q10, q10.value(-1536)), "-1.5");
	EXPECT_EQ(tc::formatValue(q10, q10.value(1)), "0.0009765625");
	EXPECT_EQ(tc::formatValue(q10, q10.value(1024)), "1");
	EXPECT_EQ(tc::formatValue(q10, q10.value(0)), "0");
	EXPECT_EQ(tc::formatValue(plain, 1000000), "1000000");
}

TEST(FieldCodec, TextRows)
{
	const tc::BoardProfile p = simProfile();
	std::string error, text;
	std::vector<uint8_t> top(456, 0x41);
	auto name1 = p.resolve("top", "sensor.name[1]", error);
	ASSERT_TRUE(name1) << error;
	ASSERT_TRUE(tc::encodeText(*name1, "gc2053", top, error)) << error;
	EXPECT_EQ(std::string(top.begin() + 156, top.begin() + 163), std::string("gc2053\0", 7));
	EXPECT_EQ(top[251], 0); /* zero-filled to the row's end */
	EXPECT_EQ(top[252], 0x41);
	ASSERT_TRUE(tc::decodeText(*name1, top, text, error));
	EXPECT_EQ(text, "gc2053");

	/* A row without a zero byte is read to its end, never past it. */
	auto name0 = p.resolve("top", "sensor.name[0]", error);
	ASSERT_TRUE(tc::decodeText(*name0, top, text, error));
	EXPECT_EQ(text, std::string(96, 'A'));

	EXPECT_FALSE(tc::encodeText(*name1, std::string(96, 'x'), top, error));
	EXPECT_EQ(error, "sensor.name: \"" + std::string(96, 'x') +
				 "\" does not fit 96 bytes with its zero byte");
	auto all = p.resolve("top", "sensor.name", error);
	EXPECT_FALSE(tc::decodeText(*all, top, text, error));
	EXPECT_EQ(error, "sensor.name holds 3 texts: address one (sensor.name[0])");
	auto wdr = p.resolve("top", "sensor.wdr_enable[0]", error);
	EXPECT_FALSE(tc::decodeText(*wdr, top, text, error));
	EXPECT_EQ(error, "sensor.wdr_enable is not text");
}

TEST(FieldSchema, FieldLinesInAnyOrderWithStridesAndMeanings)
{
	/* Fields before their module's size; a strided field leaves gaps for another. */
	const tc::BoardProfile p =
		schemaOf("field top n u8[3][4] @0 stride=8 text : a name: zero-ended\n"
			 "field top w u32 @12 raw=0..1\n"
			 "field awb gain u16[2] @0 names=r,b Q8 range=0.5..2 default=1,1.5 unit=x\n"
			 "module top 456\nmodule awb 16\n");
	const tc::Field *n = p.field("top", "n");
	ASSERT_TRUE(n);
	EXPECT_EQ(n->meaning, "a name: zero-ended");
	EXPECT_EQ(n->elementOffset(4), 8u);
	EXPECT_EQ(n->end(), 20u);
	const tc::Field *gain = p.field("AWB", "gain");
	ASSERT_TRUE(gain);
	EXPECT_EQ(gain->rawMin, 128);
	EXPECT_EQ(gain->rawMax, 512);
	EXPECT_EQ(gain->untuned, (std::vector<int64_t>{ 256, 384 }));
	EXPECT_EQ(gain->unit, "x");
	EXPECT_EQ(gain->meaning, "");
}

TEST(FieldSchema, WrongFieldLinesNameFileLineAndFault)
{
	const struct {
		const char *text;
		const char *error;
	} cases[] = {
		{ "field nosuch x u16 @0", "t:1: unknown module \"nosuch\"" },
		{ "field blc level u16", "t:1: expected \"field MODULE NAME TYPE[DIMS] @OFFSET "
					 "[OPTION...] [: MEANING]\"" },
		{ "field blc level u12 @0",
		  "t:1: unknown type \"u12\" (u8, u16, s16, u32 or s32)" },
		{ "field blc level u16[0] @0",
		  "t:1: bad dimensions in \"u16[0]\" (e.g. u16[4] or s16[3][3])" },
		{ "field blc level u16[4 @0",
		  "t:1: bad dimensions in \"u16[4\" (e.g. u16[4] or s16[3][3])" },
		{ "field blc level u16[2][2][2][2] @0",
		  "t:1: \"u16[2][2][2][2]\" has more than 3 dimensions or 65536 elements" },
		{ "field blc level u16 0", "t:1: expected the byte offset \"@OFFSET\", not \"0\"" },
		{ "field blc 1st u16 @0",
		  "t:1: bad field name \"1st\" (letters, digits, '_', dotted)" },
		{ "field blc a. u16 @0",
		  "t:1: bad field name \"a.\" (letters, digits, '_', dotted)" },
		{ "module blc 256\nfield blc a u16 @0\nfield blc a u16 @2",
		  "t:3: field blc a is given twice" },
		/* Bounds and overlaps, found once every line is read. */
		{ "module blc 8\nfield blc a u16[4] @2",
		  "t:2: field blc a: bytes 2..9 run past the module's 8 bytes" },
		{ "field blc a u16 @0\n",
		  "t:1: field blc a: the profile gives no size of blc (module blc BYTES)" },
		{ "module blc 256\nfield blc a u16[4] @0\nfield blc b u16 @6",
		  "t:3: field blc b: byte 6 is also field a's (line 2)" },
		{ "module top 456\nfield top n u8[3][4] @0 stride=8\nfield top w u32 @16",
		  "t:3: field top w: byte 16 is also field n's (line 2)" },
		{ "field top n u8[3][96] @0 stride=90", "t:1: stride 90 is less than the 96 bytes "
							"of one element of the first dimension" },
		{ "field top n u8 @0 stride=4", "t:1: stride= needs a dimension" },
		{ "field top n u8[3] @0 stride=0", "t:1: bad stride \"0\"" },
		{ "field blc a u16[65536] @0",
		  "t:1: the field reaches past byte 65536, more than any module holds" },
		{ "field blc a u32 @4294967295",
		  "t:1: the field reaches past byte 65536, more than any module holds" },
		/* Ranges, formats and defaults. */
		{ "field blc a u16 @0 range=5..1", "t:1: bad range \"5..1\" (MIN..MAX)" },
		{ "field blc a u16 @0 range=1-5", "t:1: bad range \"1-5\" (MIN..MAX)" },
		{ "field blc a u16 @0 raw=0..1.5",
		  "t:1: bad raw \"0..1.5\" (MIN..MAX, integer codes)" },
		{ "field blc a u16 @0 range=-1..10", "t:1: range -1..10 does not fit a u16" },
		{ "field blc a u16 @0 Q8 range=0..300", "t:1: range 0..300 does not fit a u16 Q8" },
		{ "field blc a s16 @0 raw=-40000..0", "t:1: raw -40000..0 does not fit a s16" },
		{ "field blc a u16 @0 range=0.1..0.2",
		  "t:1: range 0.1..0.2 holds no value of the field" },
		{ "field blc a u16 @0 range=0..1 raw=0..1", "t:1: give range= or raw=, not both" },
		{ "field blc a u16 @0 Q17", "t:1: bad fixed-point format \"Q17\" for a u16" },
		{ "field blc a u16 @0 Q8 Q8", "t:1: Q is given twice" },
		{ "field blc a u16 @0 unit=DN unit=x", "t:1: option unit is given twice" },
		{ "field blc a u16 @0 unit", "t:1: option unit needs a value (unit=...)" },
		{ "field blc a u16 @0 unit=", "t:1: option unit needs a value (unit=...)" },
		{ "field blc a u16[2] @0 curve=1", "t:1: option curve takes no value" },
		{ "field blc a u16 @0 colour=red", "t:1: unknown option \"colour=red\"" },
		{ "field blc a u16[4] @0 names=r,g",
		  "t:1: names= gives 2 names for a first dimension of 4" },
		{ "field blc a u16[2] @0 names=r,r", "t:1: element name \"r\" is given twice" },
		{ "field blc a u16[2] @0 names=r,2", "t:1: bad element name \"2\" in names=r,2" },
		{ "field blc a u16[3][3] @0 curve",
		  "t:1: curve needs one dimension (TYPE[POINTS])" },
		{ "field blc a u16[4] @0 text", "t:1: text needs a u8 list (u8[N])" },
		{ "field blc a u16 @0 range=0..1 default=2",
		  "t:1: default: 2 is out of range 0..1" },
		{ "field blc a u16[4] @0 default=1,2", "t:1: default has 2 values for 4 elements" },
		{ "field blc a u16[4] @0 default=one", "t:1: bad default \"one\"" },
		{ "field blc a u16[4] @0 default=identity",
		  "t:1: default=identity needs a square matrix" },
		{ "field blc a u16 @0 default=ramp",
		  "t:1: default=ramp needs a list of two or more points" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		std::string error;
		EXPECT_FALSE(tc::parseProfile(c.text, "t", error));
		EXPECT_EQ(error, c.error);
	}
}

TEST(FieldSchema, CommittedLayoutPageIsTheGeneratedOne)
{
	std::ifstream page(TC_LAYOUT_PAGE);
	ASSERT_TRUE(page) << TC_LAYOUT_PAGE;
	std::stringstream committed;
	committed << page.rdbuf();
	EXPECT_EQ(committed.str(), tc::schemaMarkdown(simProfile()))
		<< "remake it: tuning-cli --profile client/profiles/board-sim.profile profile "
		   "--markdown > docs/board-sim-layout.md";
}

class DefaultProfile : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/profile-test-XXXXXX";
		ASSERT_TRUE(mkdtemp(tmpl));
		dir_ = tmpl;
		for (const char *v : { "TUNING_PROFILE", "XDG_CONFIG_HOME", "HOME" }) {
			const char *old = std::getenv(v);
			saved_.push_back(
				{ v, old ? std::optional<std::string>(old) : std::nullopt });
		}
		unsetenv("TUNING_PROFILE");
		setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
	}
	void TearDown() override
	{
		for (auto &[name, value] : saved_)
			value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
		std::system(("rm -rf " + dir_).c_str());
	}
	std::string dir_;
	std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DefaultProfile, UserProfileComesFirstThenTheShippedOne)
{
	std::string error;
	/* Nothing of the user's: the simulated board's profile of this tree. */
	auto p = tc::loadDefaultProfile(error);
	ASSERT_TRUE(p) << error;
	EXPECT_EQ(p->name, "board-sim");

	ASSERT_EQ(std::system(("mkdir -p " + dir_ + "/config/tuning-cli").c_str()), 0);
	std::ofstream(dir_ + "/config/tuning-cli/profile") << "board mine\nmodule awb 64\n";
	p = tc::loadDefaultProfile(error);
	ASSERT_TRUE(p) << error;
	EXPECT_EQ(p->name, "mine");
	EXPECT_EQ(p->path, dir_ + "/config/tuning-cli/profile");
}

TEST_F(DefaultProfile, NamedProfileMustBeAFile)
{
	/* A FIFO is refused, not waited on for a writer. */
	ASSERT_EQ(mkfifo((dir_ + "/fifo.profile").c_str(), 0600), 0);
	const struct {
		const char *name, *reason;
	} cases[] = { { "/missing.profile", "No such file or directory" },
		      { "/fifo.profile", "not a regular file" } };
	for (const auto &c : cases) {
		setenv("TUNING_PROFILE", (dir_ + c.name).c_str(), 1);
		std::string error;
		EXPECT_FALSE(tc::loadDefaultProfile(error));
		EXPECT_EQ(error, "cannot read profile " + dir_ + c.name + ": " + c.reason);
	}
}

} /* namespace */
