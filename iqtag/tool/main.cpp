/* SPDX-License-Identifier: MIT */
/*
 * iqtag-tool: host tool of the board engineers for the tag partition.
 *
 *   iqtag-tool build FILE AREA -o BLOCK
 *   iqtag-tool image --single BLOCK [--size N] -o IMAGE
 *   iqtag-tool image --dual BLOCK0 BLOCK1 [--size N] -o IMAGE
 *   iqtag-tool inspect IMAGE
 *
 * "build" runs the daemon's block builder on FILE, "image" lays blocks out
 * in a partition image that the daemon's reader accepts, "inspect" shows
 * what the reader and the builder would make of an image. The commands are
 * dispatched from one table.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"

namespace
{

struct Command {
	const char *name;
	int (*run)(const Args &args);
};

const Command commands[] = {
	{ "build", cmd_build },
	{ "image", cmd_image },
	{ "inspect", cmd_inspect },
};

const char usageText[] = "usage: iqtag-tool build FILE AREA -o BLOCK\n"
			 "       iqtag-tool image --single BLOCK [--size N] -o IMAGE\n"
			 "       iqtag-tool image --dual BLOCK0 BLOCK1 [--size N] -o IMAGE\n"
			 "       iqtag-tool inspect IMAGE\n";

const char helpText[] =
	"\n"
	"The tag partition (/dev/mtdblock1) holds sensor-setting blocks in one of two\n"
	"layouts, told apart by where its end magic stands:\n"
	"  single-sensor layout (end magic at 0xfffc):\n"
	"    AREA 1 at 0x10000   the block of the board's only sensor (magic \"SSET\")\n"
	"  two-sensor layout (end magic at 0x13ffc; the top block's multiSensorMode 2 or 3):\n"
	"    AREA 2 at 0x14000   the block of sensor 0 (magic \"SSET\")\n"
	"    AREA 3 at 0x47000   the block of sensors 1 and 2 (magic \"SSE1\")\n"
	"\n"
	"build    makes a block of FILE for AREA, with its length and CRC-32, as the\n"
	"         daemon's builder does\n"
	"image    lays one block (--single) or two (--dual) out in a partition image\n"
	"         (512 KiB unless --size), e.g. for board-sim's 'file /dev/mtdblock1 IMAGE'\n"
	"inspect  shows the layout an image has and judges each of its areas by it;\n"
	"         exit status 0 when the daemon's reader accepts it and every block of\n"
	"         that layout is whole (its length fits, its CRC matches the data), 1\n"
	"         otherwise\n";

int usage_all()
{
	fputs(usageText, stderr);
	return 2;
}

} /* namespace */

std::optional<ParsedArgs> parse_args(const Args &args, const std::set<std::string> &valueNames,
				     const std::set<std::string> &flagNames)
{
	ParsedArgs parsed;
	for (size_t i = 0; i < args.size(); i++) {
		const std::string &arg = args[i];
		if (valueNames.count(arg)) {
			if (i + 1 == args.size() || parsed.value.count(arg))
				return std::nullopt;
			parsed.value[arg] = args[++i];
		} else if (flagNames.count(arg)) {
			if (!parsed.flag.insert(arg).second)
				return std::nullopt;
		} else if (arg.size() > 1 && arg[0] == '-') {
			return std::nullopt;
		} else {
			parsed.positional.push_back(arg);
		}
	}
	return parsed;
}

std::optional<unsigned long> parse_number(const std::string &text)
{
	if (text.empty() || text[0] == '-')
		return std::nullopt;
	char *end = nullptr;
	errno = 0;
	unsigned long value = strtoul(text.c_str(), &end, 0);
	if (errno || *end)
		return std::nullopt;
	return value;
}

int usage(const char *line)
{
	fprintf(stderr, "usage: iqtag-tool %s\n", line);
	return 2;
}

int main(int argc, char **argv)
{
	if (argc < 2)
		return usage_all();
	for (int i = 1; i < argc; i++)
		if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0 ||
		    strcmp(argv[1], "help") == 0) {
			printf("%s%s", usageText, helpText);
			return 0;
		}

	for (const Command &command : commands) {
		if (strcmp(argv[1], command.name) == 0)
			return command.run(Args(argv + 2, argv + argc));
	}
	return usage_all();
}
