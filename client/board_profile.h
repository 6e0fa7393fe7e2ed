/* SPDX-License-Identifier: MIT */
/*
 * A board profile: what a tuning tool needs to know about one board so that
 * nobody types a size twice — the size of each module's parameter block,
 * and the geometry and format of its raw and NV12 frames (with the WDR flag
 * of each sensor, which doubles a raw reply).
 *
 * The file is plain text, parsed by hand (no JSON library in the build), one
 * setting a line; '#' starts a comment, blank lines are ignored:
 *
 *   board board-sim                  a name to show
 *   module awb 1024                  a module's parameter bytes (client names,
 *                                    any case, '_' or '-': ae_info = ae-info)
 *   raw 1920 1080 10 RGGB            raw frame: width, height, bits per 16-bit
 *                                    sample, Bayer order (optional, RGGB)
 *   nv12 1920 1080                   NV12 frame: width, height
 *   wdr 0 1                          sensor 0 has WDR on (two raw frames)
 *   sensor 0 imx307                  a sensor's name (informative)
 *   iq 65536                         bytes of a sensor-setting file download
 *   iq-tag 204800                    ... and of one from the tag partition
 *
 * The default profile is the first that exists of: $TUNING_PROFILE,
 * $XDG_CONFIG_HOME/tuning-cli/profile (or ~/.config/tuning-cli/profile),
 * ../share/tuning-cli/profiles/default.profile beside the running program,
 * the installed share directory and, in a build tree, the source tree's
 * client/profiles/board-sim.profile.
 */
#ifndef CLIENT_BOARD_PROFILE_H
#define CLIENT_BOARD_PROFILE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tc
{

struct FrameGeometry {
	unsigned width = 0;
	unsigned height = 0;
	unsigned bits = 0;	    /* raw only: significant bits of each 16-bit sample */
	std::string bayer = "RGGB"; /* raw only */
};

/* Bytes of one raw frame (16-bit samples) and of one NV12 frame. */
uint64_t rawFrameBytes(unsigned width, unsigned height);
uint64_t nv12FrameBytes(unsigned width, unsigned height);

struct BoardProfile {
	std::string name;
	std::string path;			 /* where it was loaded from ("" if parsed) */
	std::map<std::string, uint32_t> modules; /* canonical client name -> bytes */
	FrameGeometry raw;
	FrameGeometry nv12;
	std::map<unsigned, bool> wdr;		 /* sensor -> WDR on; absent: off */
	std::map<unsigned, std::string> sensors; /* sensor -> name */
	uint32_t iqBytes = 0;
	uint32_t iqTagBytes = 0;

	/* By client module name, in any case; nullopt when the profile has none. */
	std::optional<uint32_t> moduleSize(const std::string &name) const;
	/* By dataMode of a get or of a set (ae-info answers both 24 and 26). */
	std::optional<uint32_t> moduleSizeByMode(uint32_t dataMode) const;
	bool wdrOn(unsigned sensor) const;
	/* The raw reply: one frame, two with WDR on; 0 without a raw geometry. */
	uint64_t rawReplyBytes(unsigned sensor) const;
	uint64_t nv12ReplyBytes() const;
};

/* nullopt with error "FILE:LINE: what is wrong" (or why the file cannot be read). */
std::optional<BoardProfile> loadProfile(const std::string &path, std::string &error);
std::optional<BoardProfile> parseProfile(const std::string &text, const std::string &origin,
					 std::string &error);

/* Where a default profile is looked for, in order. */
std::vector<std::string> defaultProfilePaths();
/* The first of defaultProfilePaths() that exists, loaded; error says what was tried. */
std::optional<BoardProfile> loadDefaultProfile(std::string &error);

/* A module name as the profile and the client use it: lower case, '-' for '_'. */
std::string canonicalModuleName(const std::string &name);

} /* namespace tc */

#endif /* CLIENT_BOARD_PROFILE_H */
