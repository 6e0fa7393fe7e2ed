/* SPDX-License-Identifier: MIT */
/*
 * Helpers for working on parameter blocks as bytes: a hex dump with an ASCII
 * column, the differing ranges of two blocks, hex bytes typed by a person,
 * the trailer byte that a set payload ends with, the bytes of a file (bounded),
 * and board text escaped for a terminal.
 */
#ifndef CLIENT_CORE_PARAM_FILES_H
#define CLIENT_CORE_PARAM_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tc
{

/* Lines of "OFFSET  16 hex bytes  |ascii|", '.' for bytes outside 0x20..0x7e. */
std::string hexDump(const std::vector<uint8_t> &bytes);

/* A run of differing bytes: offset and the bytes of each side (of equal length). */
struct ByteRange {
	size_t offset;
	std::vector<uint8_t> a;
	std::vector<uint8_t> b;
};

/*
 * The runs where a and b differ, over their common length; runs closer than
 * mergeGap equal bytes are joined into one.
 */
std::vector<ByteRange> differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
				   size_t mergeGap = 4);

/*
 * Bytes from words such as "0x12", "ff", "01020a" or "de:ad:be:ef"; false
 * with error naming the word that is not hex bytes.
 */
bool parseHexBytes(const std::vector<std::string> &words, std::vector<uint8_t> &out,
		   std::string &error);

/* "01 02 ff", at most max bytes, then "...". */
std::string hexBytes(const std::vector<uint8_t> &bytes, size_t max = 16);

enum class FileRead {
	Ok,
	Missing,
	Refused
};

/* The most a tool reads of one local file (a profile, a tuning file, a payload). */
constexpr size_t kMaxFileBytes = size_t(64) << 20;

/*
 * The bytes of a regular file. Anything else (a FIFO, a device, a directory)
 * is Refused without being waited on, and so is a file of more than max
 * bytes, before any is read; why (for Missing too) goes to reason.
 */
FileRead readRegularFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &reason,
			 size_t max = kMaxFileBytes);

/*
 * Text from the board made safe for a terminal: every byte outside printable
 * ASCII as \xHH and the backslash as \\, as the daemon's log writes it.
 */
std::string escapeText(const std::string &text);

/* escapeText undone: \xHH and \\ become their bytes; any other backslash stays. */
std::string unescapeText(const std::string &text);

} /* namespace tc */

#endif /* CLIENT_CORE_PARAM_FILES_H */
