/* SPDX-License-Identifier: MIT */
/*
 * Sub-commands of iqtag-tool. Each takes the arguments behind its name and
 * returns the exit status: 0 done, 1 failed, 2 bad usage (after printing the
 * usage line on standard error).
 */
#ifndef IQTAG_TOOL_COMMANDS_H
#define IQTAG_TOOL_COMMANDS_H

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using Args = std::vector<std::string>;

/* Arguments split into positionals, options with a value ("-o X") and flags. */
struct ParsedArgs {
	std::vector<std::string> positional;
	std::map<std::string, std::string> value;
	std::set<std::string> flag;
};

/*
 * Splits args by the names of the options that take a value and of the
 * flags; nullopt on an unknown option, a missing value or a repeated one.
 */
std::optional<ParsedArgs> parse_args(const Args &args, const std::set<std::string> &valueNames,
				     const std::set<std::string> &flagNames);

/* A number in C notation (decimal, 0x hex); nullopt unless the whole text is one. */
std::optional<unsigned long> parse_number(const std::string &text);

int cmd_build(const Args &args);
int cmd_image(const Args &args);
int cmd_inspect(const Args &args);

/* Prints "usage: iqtag-tool LINE" on standard error and returns 2. */
int usage(const char *line);

#endif /* IQTAG_TOOL_COMMANDS_H */
