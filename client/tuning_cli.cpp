/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli: talk to the ISP tuning server from a terminal.
 *
 * Each command connects to --host (default 127.0.0.1:9000, or TUNING_HOST),
 * or goes through a running tuning-web (--via URL, or the one it finds:
 * cli_console.h), makes
 * its requests and prints what came back; "shell" keeps one
 * connection for many commands and prints day/night notifications as they
 * arrive. Sizes come from the board profile (board_profile.h) unless given.
 * Files hold payloads exactly as they cross the connection: a set payload's
 * last byte is its trailer (the module's dataMode), which "set", "poke" and
 * "restore" put in place ("set --raw" sends a file's bytes exactly). Where
 * the profile names a module's fields, get, set and diff go by those names
 * (cli_fields.h).
 *
 * Commands are a table (name, arguments, options, help, function:
 * cli_commands.cpp), by family in the cli_*.cpp files around the shared
 * context of cli_context.h; each returns its exit status and reports a
 * failure in one line on stderr, so the same functions serve a single
 * command and a line of the shell.
 */
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/cli_context.h"

int main(int argc, char **argv)
{
	/* Past a file size limit a write fails (EFBIG) and is reported: no death by signal. */
	std::signal(SIGXFSZ, SIG_IGN);
	cli::Context c;
	if (const char *env = std::getenv("TUNING_HOST"); env && *env)
		c.o.host = c.o.envHost = env;
	return cli::runCommand(c, std::vector<std::string>(argv + 1, argv + argc));
}
