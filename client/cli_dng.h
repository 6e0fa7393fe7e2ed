/* SPDX-License-Identifier: MIT */
/*
 * What tuning-cli's "raw --dng" puts into a DNG beside the samples: the
 * black level of the --black option, and a text of the capture's settings
 * with a snapshot of the board's tuning parameters read just before it.
 */
#ifndef CLIENT_CLI_DNG_H
#define CLIENT_CLI_DNG_H

#include <cstdint>
#include <optional>
#include <string>

#include "client/board_access.h"
#include "client/board_profile.h"
#include "client/dng_writer.h"
#include "client/tuning_client.h"

namespace tc
{

/*
 * --black N (every channel) or R,GR,GB,B, each below 2^bits; 0 without the
 * option. false with error when the text is not that.
 */
bool parseBlack(const std::optional<std::string> &text, unsigned bits, uint16_t black[4],
		std::string &error);

/*
 * The settings of a capture and, with a profile, every named field of up to
 * 16 elements of each module that has a layout, as read from the board now
 * ("blc.level = 0 0 0 0"). nullopt with error when a read fails.
 */
std::optional<std::string> captureText(BoardAccess &board, const BoardProfile *profile,
				       uint32_t sensor, uint32_t optParam, const DngImage &image,
				       std::string &error);

} /* namespace tc */

#endif /* CLIENT_CLI_DNG_H */
