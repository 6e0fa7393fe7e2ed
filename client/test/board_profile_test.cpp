// SPDX-License-Identifier: MIT
/*
 * Board profiles: the shipped simulated board's profile against the
 * simulator's own sizes (so the two cannot drift apart), lookups by name and
 * dataMode, frame sizes from geometry, the parser's answers to wrong lines,
 * and where the default profile is found.
 */
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/board_profile.h"
#include "client/tuning_client.h"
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
	EXPECT_EQ(p.moduleSize("ae-limits"), sim::Driver::AE_LIMITS_SIZE);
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
				  "raw 640 480 12 bggr\nnv12 640 480\nwdr 1 1\n",
				  "t", error);
	ASSERT_TRUE(p) << error;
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
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		std::string error;
		EXPECT_FALSE(tc::parseProfile(c.text, "t", error));
		EXPECT_EQ(error, c.error);
	}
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
