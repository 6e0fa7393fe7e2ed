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

int usage_all()
{
	fprintf(stderr, "usage: iqtag-tool build FILE AREA -o BLOCK\n"
			"       iqtag-tool image --single BLOCK [--size N] -o IMAGE\n"
			"       iqtag-tool image --dual BLOCK0 BLOCK1 [--size N] -o IMAGE\n"
			"       iqtag-tool inspect IMAGE\n");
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

	for (const Command &command : commands) {
		if (strcmp(argv[1], command.name) == 0)
			return command.run(Args(argv + 2, argv + argc));
	}
	return usage_all();
}
