/* SPDX-License-Identifier: MIT */
/*
 * The restore of a tuning file that tuning-web's POST /api/tuning runs as
 * one job, written against tc::BoardAccess: the file checked against the
 * board (its profile and sensors, modules that would be all zeros), each of
 * its modules read and the file's lines applied on top, and, unless a dry
 * run, the modules that differ set all or nothing.
 *
 * All or nothing: each module of the plan that can be read is kept
 * (tc::BlockKeeper) just before its set; a set refused, or a block read
 * back otherwise, puts every kept block back, each read back byte for byte. Modules that can
 * only be written cannot be put back, so they are set last. A transfer that
 * breaks leaves the keeper for a put back once the board is there again.
 */
#ifndef CLIENT_WEB_TUNING_RESTORE_H
#define CLIENT_WEB_TUNING_RESTORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "client/board_access.h"
#include "client/board_profile.h"
#include "client/tuning_file.h"

namespace web
{

struct RestoreOptions {
	bool dryRun = false;
	bool force = false;	       /* a file of another profile or other sensors too */
	bool allowZeros = false;       /* modules that would be all zeros too */
	std::string origin = "upload"; /* the file's name in messages */
};

/* One module of a restore: what the board has and what it gets (the trailer byte in place). */
struct RestorePlanned {
	tc::Module module;
	std::vector<uint8_t> before, after;
};

struct RestoreResult {
	std::vector<RestorePlanned> plan; /* the modules that differ, in the order set */
	std::vector<std::string> notes;	  /* modules left alone, and why */
	std::string refusal;  /* why the file does not suit the board: nothing was sent */
	std::string failure;  /* the set that failed, and what became of the board */
	size_t sent = 0;      /* sets sent */
	bool putBack = false; /* after a failure: every kept block is back as it was */
};

/*
 * Within a job on board at `at`: the checks, the plan and (unless a dry
 * run) its sets, keeping the blocks in keeper (of board). true with
 * refusal or failure set when the file was refused or a set failed; false
 * when the transfer broke (failure says where; nothing put back yet when
 * sets were sent).
 */
bool restoreTuning(tc::BoardAccess &board, tc::BlockKeeper &keeper, const tc::BoardProfile &p,
		   const tc::TuningFile &file, const tc::Where &at, const RestoreOptions &o,
		   RestoreResult &r);

/*
 * The changes of a plan, as restore shows them ("awb gain.r: 1.5 -> 1",
 * "af: 2 bytes differ"), a long field (a curve, a grid) in one line unless
 * verbose.
 */
std::vector<std::string> restoreLines(const tc::BoardProfile &p,
				      const std::vector<RestorePlanned> &plan, bool verbose);

/* Puts keeper's blocks back after a failure; says so in r.failure. */
void putBackAfterFailure(tc::BlockKeeper &keeper, RestoreResult &r);

} /* namespace web */

#endif /* CLIENT_WEB_TUNING_RESTORE_H */
