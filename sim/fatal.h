/* SPDX-License-Identifier: MIT */
/*
 * The simulator's one way out of a setup step that cannot fail in a sound
 * test environment (a pipe, a mount, a fork): a line naming the part, the
 * step and the system's error, then abort(), so that the test run shows
 * where the fixture broke instead of testing a half-built board.
 */
#ifndef SIM_FATAL_H
#define SIM_FATAL_H

#include <string>

namespace sim
{

/* "board-sim: <part>: <what>: <strerror(errno)>" on stderr (part NULL: left out), then abort. */
[[noreturn]] void fatal(const char *part, const std::string &what);

} /* namespace sim */

#endif /* SIM_FATAL_H */
