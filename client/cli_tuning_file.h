/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's dump and restore of a tuning file (tuning_file.h): the
 * commands themselves, given what the command line knows (the profile, how
 * to connect and how it sends a set).
 */
#ifndef CLIENT_CLI_TUNING_FILE_H
#define CLIENT_CLI_TUNING_FILE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "client/board_profile.h"
#include "client/tuning_client.h"

namespace tc
{

/* A path that names a tuning file rather than a dump directory. */
bool isTuningFile(const std::string &path);

struct TuningCommand {
	const BoardProfile *profile = nullptr;
	std::string profileName; /* "profile PATH", for messages */
	FILE *info = stdout;
	uint32_t optParam = 0, sensor = 0;
	bool allowZeros = false;
	bool dryRun = false;
	/* The connection, or null (the reason already reported) with status set. */
	std::function<Client *(int &status)> connect;
	/* Sends a set payload; the exit status (the status line already printed). */
	std::function<int(Client &, const Module &, const std::vector<uint8_t> &,
			  const std::string &label)>
		set;
};

/* Exit statuses as tuning-cli's: 0 done, 1 a set refused or the transfer broke, 2 a bad file. */
int dumpTuningFile(const TuningCommand &c, const std::string &path);
int restoreTuningFile(const TuningCommand &c, const std::string &path);

} /* namespace tc */

#endif /* CLIENT_CLI_TUNING_FILE_H */
