/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's dump and restore of a tuning file (tuning_file.h), and the
 * reading of every module that a dump of either kind (a FILE.tuning or a
 * directory of NAME.bin files) shares.
 */
#ifndef CLIENT_CLI_TUNING_FILE_H
#define CLIENT_CLI_TUNING_FILE_H

#include <string>
#include <vector>

#include "client/cli_context.h"
#include "client/tuning_file.h"

namespace cli
{

/* A path that names a tuning file rather than a dump directory. */
bool isTuningFile(const std::string &path);

/*
 * Reads every module and record the profile sizes; a block of zeros goes
 * to zeros instead of blocks unless --allow-zeros. false with status (the
 * line said) when the transfer broke.
 */
bool readEveryModule(Context &c, const Address &a, std::vector<tc::TuningBlock> &blocks,
		     std::vector<std::string> &zeros, int &status);

/* One module of a restore: what it is, what the board has (when read) and what it gets. */
struct Planned {
	tc::Module module;
	std::vector<uint8_t> before, after;
};

/*
 * Sets the planned modules (after, the trailer byte in place) all or
 * nothing: each is read and kept (tc::BlockKeeper) just before its set;
 * when a set fails or goes unanswered (or a read to keep one), every kept
 * block is set again and read back (the connection made again if it
 * broke), and one line says where it stopped, why, and whether the board
 * is as it was. A module that cannot be read (ae-limits) cannot be put
 * back: it is set last. Ok, or Failed with its line said.
 */
int setAllOrNothing(Context &c, tc::BoardAccess &board, const tc::Where &at,
		    std::vector<Planned> &plan);

/* A dump's last line and its exit status: Failed when zeros were left out. */
int dumpSaved(Context &c, size_t saved, const std::string &where,
	      const std::vector<std::string> &zeros);

/* Exit statuses as every command's: Failed for a set refused or a transfer broken, Usage for a bad
 * file. */
int dumpTuningFile(Context &c, const std::string &path);
int restoreTuningFile(Context &c, const std::string &path);

} /* namespace cli */

#endif /* CLIENT_CLI_TUNING_FILE_H */
