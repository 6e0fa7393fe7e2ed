// SPDX-License-Identifier: MIT
/*
 * tuning-cli by the names of the board profile's fields, against the daemon
 * on the simulated board: get shows values by name, a set by name lands at
 * the field's offset in the driver's store and reads back old -> new, a
 * value out of range sends nothing, a file of 'get -o' sets back, diff
 * names fields, and an all-zero answer of a failing driver is neither shown
 * nor saved.
 */
#include <sys/stat.h>

#include "common/vpix_abi.h"
#include "tests/e2e/cli_runner.h"

namespace e2e
{
namespace
{

using Bytes = std::vector<uint8_t>;

constexpr int kCcm = VPIX_ID_CCM;
constexpr int kGamma = VPIX_ID_GAMMA;
constexpr int kAwb = VPIX_ID_AWB;

bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

uint16_t le16(const Bytes &b, size_t at)
{
	return uint16_t(b[at] | b[at + 1] << 8);
}

TEST_F(Cli, FieldsAreShownAndSetByName)
{
	REQUIRE_DRIVER();
	ASSERT_EQ(run("fields awb"), 0) << said();
	EXPECT_TRUE(contains(output_, "white balance gain per channel")) << said();

	/* Each set lands at its element's offset; the read-back names the change. */
	const struct {
		const char *args;
		int parId;
		size_t offset;
		uint16_t code;
		const char *change;
	} sets[] = {
		{ "set awb gain.r=1.25 gain.b=1.5", kAwb, 10, 1536, "awb gain.b: 1 -> 1.5\n" },
		{ "set ccm matrix[0][1]=-0.5", kCcm, 2, uint16_t(-512),
		  "ccm matrix[0][1]: 0 -> -0.5" }, /* as written */
		{ "set gamma curve[10]=100", kGamma, 2 + 20, 100, "gamma curve[10]: " },
	};
	for (const auto &s : sets) {
		SCOPED_TRACE(s.args);
		ASSERT_EQ(run(s.args), 0) << said();
		const Bytes store = driver().module(s.parId);
		ASSERT_GT(store.size(), s.offset + 1);
		EXPECT_EQ(le16(store, s.offset), s.code) << said();
		EXPECT_TRUE(contains(output_, s.change)) << said();
		EXPECT_TRUE(contains(output_, "status 2: accepted")) << said();
	}
	EXPECT_EQ(le16(driver().module(kAwb), 4), 1280);

	/* get names the values; --hex still gives the bytes. */
	ASSERT_EQ(run("get awb"), 0) << said();
	EXPECT_TRUE(contains(output_, "gain.r              1.25\n")) << said();
	EXPECT_TRUE(contains(output_, "gain.b              1.5\n")) << said();
	ASSERT_EQ(run("get gamma"), 0) << said();
	EXPECT_TRUE(contains(output_, "curve[0..15]")) << said();
	ASSERT_EQ(run("get awb --hex"), 0) << said();
	EXPECT_TRUE(contains(output_, "00000000  ")) << said();
}

TEST_F(Cli, WrongFieldSetsSendNothing)
{
	REQUIRE_DRIVER();
	const struct {
		const char *args;
		const char *message;
	} cases[] = {
		{ "set awb gain.r=9",
		  "awb gain.r: 9 is out of range 0..7.9990234375: nothing sent" },
		{ "set awb gain.r=x", "awb gain.r: \"x\" is not a number" },
		{ "set awb nosuch=1",
		  "awb nosuch=1: no field \"nosuch\" in awb (mode, gain, kelvin, curve.count, "
		  "curve.kelvin, curve.rg, curve.bg, bound.side, bound.kelvin)" },
		{ "set awb gain.r",
		  "cannot read gain.r: No such file or directory (a field is set as "
		  "NAME=VALUE)" },
		{ "set awb gain.r=1 gain.b", "\"gain.b\" is not NAME=VALUE" },
		{ "set awb gain=1,2", "2 values given for 4 elements" },
		{ "set af x=1", "the board profile names no fields of af" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args);
		driver().clearIoctls();
		EXPECT_EQ(run(c.args), 2) << said();
		EXPECT_TRUE(contains(error_, c.message)) << said();
		EXPECT_TRUE(driver().ioctls().empty());
	}
}

TEST_F(Cli, SavedModuleSetsBackAndDiffNamesFields)
{
	REQUIRE_DRIVER();
	/* The saved bytes set back as they are, the trailer byte put in place. */
	ASSERT_EQ(run("get awb -o awb.bin"), 0) << said();
	Bytes saved = tag_image::read_file(path("awb.bin"));
	ASSERT_EQ(saved.size(), 1024u);
	ASSERT_EQ(run("set awb awb.bin"), 0) << said();
	EXPECT_TRUE(contains(output_, "awb: status 2: accepted\n")) << said();
	saved.back() = 21;
	EXPECT_TRUE(sameBytes(driver().module(kAwb), saved));

	ASSERT_EQ(run("dump before"), 0) << said();
	ASSERT_EQ(run("set awb gain.r=1.25"), 0) << said();
	ASSERT_EQ(run("dump after"), 0) << said();
	EXPECT_EQ(run("diff before after"), 1) << said();
	EXPECT_TRUE(contains(output_, "awb gain.r: 1 -> 1.25\n")) << said();
	EXPECT_FALSE(contains(output_, "awb: offset 4")) << said();
}

TEST_F(Cli, AllZeroAnswersAreNeitherShownNorSaved)
{
	REQUIRE_DRIVER();
	driver().setFailAll(true);
	EXPECT_EQ(run("get awb -o zero.bin"), 1) << said();
	EXPECT_TRUE(contains(error_, "awb: all 1024 bytes are zero")) << said();
	EXPECT_NE(access(path("zero.bin").c_str(), F_OK), 0);
	EXPECT_EQ(run("get awb --allow-zeros -o zero.bin"), 0) << said();

	EXPECT_EQ(run("dump failing"), 1) << said();
	EXPECT_TRUE(contains(error_, "not saved, every byte zero")) << said();
	EXPECT_NE(access(path("failing/awb.bin").c_str(), F_OK), 0);

	EXPECT_EQ(run("set awb gain.r=1.25"), 1) << said();
	EXPECT_TRUE(contains(error_, "nothing set")) << said();
}

} /* namespace */
} /* namespace e2e */
