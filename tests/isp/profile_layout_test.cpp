/* SPDX-License-Identifier: MIT */
/*
 * The board profile's field schema is the one writing of the simulated
 * board's layout: the tools parse it (client/core/board_profile.cpp), the build
 * writes it into visp_board.h for the pipeline (sim/isp/gen_layout.py).
 * Here the two readings are held together: every field the profile names is
 * read out of the simulated driver's default stores and must hold the
 * profile's untuned value, each store must have the profile's size, and the
 * offsets the pipeline uses are the profile's, so that a field the tools set
 * is the field the pipeline reads.
 */
#include <gtest/gtest.h>

#include "client/core/board_profile.h"
#include "client/core/tuning_client.h"
#include "sim/board.h"
#include "sim/isp/visp_layout.h"

namespace
{

/* The driver's parId of a protocol dataMode (they differ from 19 on). */
int parIdOf(uint32_t dataMode)
{
	static const int remapped[][2] = { { 19, 20 }, { 20, 21 }, { 21, 22 },
					   { 22, 19 }, { 25, 24 }, { 33, 25 } };
	for (const auto &r : remapped)
		if (uint32_t(r[0]) == dataMode)
			return r[1];
	return dataMode <= 23 ? int(dataMode) : -1;
}

TEST(ProfileLayout, EveryFieldOfTheProfileHoldsItsUntunedValueInTheDefaultStores)
{
	std::string error;
	auto profile = tc::loadProfile(TS_SOURCE_DIR "/client/profiles/board-sim.profile", error);
	ASSERT_TRUE(profile) << error;
	size_t checked = 0;
	for (const auto &[module, fields] : profile->schema) {
		SCOPED_TRACE(module);
		auto m = tc::findModule(module);
		ASSERT_TRUE(m);
		const int parId = parIdOf(m->getMode);
		if (parId < 0 && module == "awb-info")
			continue; /* the pipeline's record: no untuned values */
		ASSERT_GE(parId, 0);
		const std::vector<uint8_t> store = sim::defaultModule(parId);
		EXPECT_EQ(store.size(), *profile->moduleSize(module));
		for (const tc::Field &f : fields) {
			if (f.untuned.empty())
				continue; /* the top block's names and flags are the sensors' */
			for (uint32_t i = 0; i < f.count(); i++) {
				EXPECT_EQ(tc::readCode(f, store, i), f.untuned[i])
					<< f.elementName(i);
				checked++;
			}
		}
	}
	EXPECT_GT(checked, 0u);
}

/* A few offsets that the pipeline reads, against the profile's. */
TEST(ProfileLayout, ThePipelinesOffsetsAreTheProfiles)
{
	std::string error;
	auto p = tc::loadProfile(TS_SOURCE_DIR "/client/profiles/board-sim.profile", error);
	ASSERT_TRUE(p) << error;
	const struct {
		const char *module, *field;
		uint32_t offset;
	} cases[] = {
		{ "blc", "level", VISP_BLC_LEVEL },	{ "ccm", "matrix", VISP_CCM_MATRIX },
		{ "ccm", "offset", VISP_CCM_OFFSET },	{ "gamma", "enable", VISP_GAMMA_ENABLE },
		{ "gamma", "curve", VISP_GAMMA_CURVE }, { "ysp", "threshold", VISP_YSP_THRESHOLD },
		{ "awb", "gain", VISP_AWB_GAIN },	{ "ae", "exposure", VISP_AE_EXPOSURE },
		{ "ae", "gain", VISP_AE_GAIN },		{ "wdr", "ratio", VISP_WDR_RATIO },
		{ "bcsh", "hue", VISP_BCSH_HUE },	{ "dpc", "threshold", VISP_DPC_THRESHOLD },
	};
	for (const auto &c : cases) {
		const tc::Field *f = p->field(c.module, c.field);
		ASSERT_TRUE(f) << c.module << " " << c.field;
		EXPECT_EQ(f->offset, c.offset) << c.module << " " << c.field;
	}
}

} /* namespace */
