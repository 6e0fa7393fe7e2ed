/* SPDX-License-Identifier: MIT */
/*
 * iqtag-tool build FILE AREA -o BLOCK
 *
 * Runs the daemon's block builder on FILE (instead of the working
 * directory's "update_sensor_m71.bin") for area 1, 2 or 3 and writes the
 * whole 208896-byte block. The bytes behind the data are 0xFF, as in erased
 * flash. The builder's own lines go to standard output.
 */
#include <cstdio>

#include "commands.h"
#include "file_bytes.h"
#include "iqtag/iq_tag_layout.h"
#include "iqtag/sensor_block.h"

int cmd_build(const Args &args)
{
	static const char line[] = "build FILE AREA -o BLOCK";

	std::optional<ParsedArgs> parsed = parse_args(args, { "-o" }, {});
	if (!parsed || parsed->positional.size() != 2 || !parsed->value.count("-o"))
		return usage(line);

	std::optional<unsigned long> area = parse_number(parsed->positional[1]);
	if (!area || *area < IQTAG_AREA_SINGLE || *area > IQTAG_AREA_SECOND) {
		fprintf(stderr, "iqtag-tool: area must be 1, 2 or 3\n");
		return usage(line);
	}

	std::vector<unsigned char> block(SSB_SIZE, 0xFF);
	if (sensor_setting_buf_from_file(parsed->positional[0].c_str(), block.data(),
					 static_cast<int>(*area)) < 0)
		return 1;
	fflush(stdout);

	return write_file_bytes(parsed->value["-o"], block) ? 0 : 1;
}
