/* SPDX-License-Identifier: MIT */
/*
 * The simulated driver's shared core (sim/core/) where the boards' own
 * tests do not reach it one case at a time: the control file's line parser.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sim/core/vcore_control.h"

namespace
{

TEST(VcoreControl, ParsesTheCommandWordAndItsNumbers)
{
	static const struct {
		const char *line;
		size_t len; /* 0: the whole line */
		vcore_control_command command;
		uint32_t sensor;
	} cases[] = {
		{ "snapraw 0 1", 0, VCORE_CONTROL_SNAPRAW, 0 },
		{ "snapraw 1 1", 0, VCORE_CONTROL_SNAPRAW, 1 },
		{ " \tsnapraw  2\r", 0, VCORE_CONTROL_SNAPRAW, 2 },
		{ "snapraw 4294967297", 0, VCORE_CONTROL_SNAPRAW, 1 }, /* wraps, as %u does */
		{ "snapraw 12", 9, VCORE_CONTROL_SNAPRAW, 1 }, /* the length bounds the line */
		{ "snapraw", 0, VCORE_CONTROL_NONE, 0 },
		{ "snapraw x 1", 0, VCORE_CONTROL_NONE, 0 },
		{ "snapraw -1", 0, VCORE_CONTROL_NONE, 0 },
		{ "snapraw1 1", 0, VCORE_CONTROL_NONE, 0 },
		{ "snap 1", 0, VCORE_CONTROL_NONE, 0 },
		{ "SNAPRAW 0 1", 0, VCORE_CONTROL_NONE, 0 },
		{ "", 0, VCORE_CONTROL_NONE, 0 },
	};
	for (const auto &c : cases) {
		vcore_control out;
		std::memset(&out, 0xa5, sizeof(out));
		vcore_control_parse(c.line, c.len ? c.len : std::strlen(c.line), &out);
		EXPECT_EQ(out.command, c.command) << '"' << c.line << '"';
		if (c.command != VCORE_CONTROL_NONE) {
			EXPECT_EQ(out.args[0], c.sensor) << '"' << c.line << '"';
		}
	}
}

} // namespace
