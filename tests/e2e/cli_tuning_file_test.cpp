/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's tuning file against the daemon on the simulated board: a
 * dump, changes by name and by byte, and a restore that brings every module
 * of the driver back byte for byte; a hand-edited field sets that field; a
 * file of zeros and a malformed line are refused with nothing set.
 */
#include <fstream>
#include <sstream>

#include "client/core/tuning_client.h"
#include "common/vpix_abi.h"
#include "tests/e2e/cli_runner.h"

namespace e2e
{
namespace
{

using Bytes = std::vector<uint8_t>;

bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

uint16_t le16(const Bytes &b, size_t at)
{
	return uint16_t(b[at] | b[at + 1] << 8);
}

size_t moduleWrites(const std::vector<sim::IoctlRecord> &ioctls)
{
	size_t n = 0;
	for (const sim::IoctlRecord &r : ioctls)
		n += r.cmd == VPIX_CMD_MODULE_WRITE || r.cmd == VPIX_CMD_AE_INFO_WRITE ||
		     r.cmd == VPIX_CMD_AWB_INFO_WRITE || r.cmd == VPIX_CMD_AE_LIMITS_WRITE;
	return n;
}

std::string readText(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

void writeText(const std::string &path, const std::string &text)
{
	std::ofstream(path) << text;
}

TEST_F(Cli, TuningFileRestoresEveryModule)
{
	REQUIRE_DRIVER();
	ASSERT_EQ(run("dump board.tuning"), 0) << said();
	const std::string text = readText(path("board.tuning"));
	for (const char *part :
	     { "tuning-file 1\nversion ", "\nprofile board-sim ", "\nsensor 0 ",
	       "\nmodule awb 1024\n", "\ngain.r = 1\n", "\nmodule af 1200\n@0x0000 ",
	       "\nmodule ae-info 256\n", "\nmodule awb-info 128\n", "\ncurve[16..31] = " })
		EXPECT_TRUE(contains(text, part)) << part;
	const std::vector<Bytes> saved = driverModules();

	ASSERT_EQ(run("set awb gain.r=1.25 gain.b=1.5"), 0) << said();
	ASSERT_EQ(run("set ccm matrix[0][1]=-0.5"), 0) << said();
	ASSERT_EQ(run("poke af 100 de ad"), 0) << said();
	ASSERT_NE(driverModules(), saved);

	driver().clearIoctls();
	ASSERT_EQ(run("restore board.tuning --dry-run"), 0) << said();
	EXPECT_TRUE(contains(output_, "awb gain.r: 1.25 -> 1\n")) << said();
	EXPECT_TRUE(contains(output_, "af: 2 bytes differ\n")) << said();
	EXPECT_EQ(moduleWrites(driver().ioctls()), 0u);

	ASSERT_EQ(run("restore board.tuning"), 0) << said();
	EXPECT_TRUE(contains(output_, "ccm matrix.r[1]: -0.5 -> 0\n")) << said();
	EXPECT_EQ(moduleWrites(driver().ioctls()), 3u) << said();
	/* The modules set carry their dataMode in the last byte, as every set does. */
	std::vector<Bytes> expected = saved;
	for (auto [id, name] : { std::pair{ VPIX_ID_AWB, "awb" }, std::pair{ VPIX_ID_CCM, "ccm" },
				 std::pair{ VPIX_ID_AF, "af" } })
		expected[size_t(id)].back() = uint8_t(tc::findModule(name)->setMode);
	const std::vector<Bytes> now = driverModules();
	for (int id = 0; id < VPIX_MODULE_COUNT; id++)
		EXPECT_TRUE(sameBytes(now[size_t(id)], expected[size_t(id)])) << "parId " << id;

	ASSERT_EQ(run("restore board.tuning"), 0) << said();
	EXPECT_TRUE(contains(output_, "the board already holds")) << said();
}

TEST_F(Cli, HandEditedTuningFileSetsTheField)
{
	REQUIRE_DRIVER();
	ASSERT_EQ(run("dump --file board.txt"), 0) << said();
	std::string text = readText(path("board.txt"));
	const size_t at = text.find("\ngain.b = 1\n");
	ASSERT_NE(at, std::string::npos);
	text.replace(at, 12, "\n# warmer\ngain.b = 1.5   # was 1\n\n");
	writeText(path("board.txt"), text);
	ASSERT_EQ(run("restore --file board.txt"), 0) << said();
	EXPECT_TRUE(contains(output_, "awb gain.b: 1 -> 1.5\n")) << said();
	EXPECT_EQ(le16(driver().module(VPIX_ID_AWB), 10), 1536);

	/* A file may hold one module and some of its fields only. */
	writeText(path("part.tuning"), "module gamma 2052\ncurve[10] = 100\nend\n");
	ASSERT_EQ(run("restore part.tuning"), 0) << said();
	EXPECT_EQ(le16(driver().module(VPIX_ID_GAMMA), 22), 100);
}

TEST_F(Cli, BadTuningFilesSendNothing)
{
	REQUIRE_DRIVER();
	const struct {
		const char *text;
		const char *message;
	} cases[] = {
		{ "module awb 1024\ngain.r = 9\n", "f.tuning:2: awb gain.r: 9 is out of range" },
		{ "# c\nmodule awb 1000\n", "f.tuning:2: awb has 1000 bytes here and 1024" },
		{ "module awb 1024\n\ngain.r 1\n", "f.tuning:3: \"gain.r 1\" is neither" },
		{ "gain.r = 1\n", "f.tuning:1: \"gain.r = 1\" comes before any" },
		{ "module af 1200\n@1199 00 00\n", "f.tuning:2: 2 bytes at 1199 go past" },
		{ "module af 1200\n@0 zz\n", "f.tuning:2: " },
		{ "module nosuch 4\n", "f.tuning:1: no module \"nosuch\"" },
		{ "module gamma 2052\ncurve[0..1024] = 1\n", "f.tuning:2: gamma curve[0..1024]" },
		{ "module top 456\nsensor.name[0] = imx\n",
		  "f.tuning:2: top sensor.name[0]: a text" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		writeText(path("f.tuning"), c.text);
		driver().clearIoctls();
		EXPECT_EQ(run("restore f.tuning"), 2) << said();
		EXPECT_TRUE(contains(error_, c.message)) << said();
		EXPECT_TRUE(driver().ioctls().empty());
	}

	/* A dump of a failing driver, taken anyway, would zero the board. */
	driver().setFailAll(true);
	ASSERT_EQ(run("dump zero.tuning --allow-zeros"), 0) << said();
	driver().setFailAll(false);
	driver().clearIoctls();
	EXPECT_EQ(run("restore zero.tuning"), 2) << said();
	EXPECT_TRUE(contains(error_, "every byte zero in top, blc")) << said();
	EXPECT_EQ(moduleWrites(driver().ioctls()), 0u);
}

} /* namespace */
} /* namespace e2e */
