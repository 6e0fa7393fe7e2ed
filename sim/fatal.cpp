/* SPDX-License-Identifier: MIT */
/* The simulator's fatal setup errors (see fatal.h). */
#include "sim/fatal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim
{

void fatal(const char *part, const std::string &what)
{
	const char *error = std::strerror(errno);
	if (part)
		std::fprintf(stderr, "board-sim: %s: %s: %s\n", part, what.c_str(), error);
	else
		std::fprintf(stderr, "board-sim: %s: %s\n", what.c_str(), error);
	std::abort();
}

} /* namespace sim */
