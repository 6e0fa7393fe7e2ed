/* SPDX-License-Identifier: MIT */
/*
 * A tuning file: every module and record of a board as one text file that a
 * person can read and edit (docs/tuning-file.md). 'tuning-cli dump
 * FILE.tuning' writes one and 'restore FILE.tuning' sets it back.
 *
 * One setting a line; '#' starts a comment (outside a quoted text), blank
 * lines are ignored:
 *
 *   tuning-file 1                    the format
 *   version 1000                     the daemon's version (informative)
 *   profile board-sim PATH           the board profile (informative)
 *   sensor 0 imx307                  a sensor's name from the top block (informative)
 *   module awb 1024                  a module and its bytes: what follows is its
 *   gain.r = 1.25          # unit    a field by name (board_profile.h's addresses)
 *   curve[16..31] = 64, 68, ...      elements a..b of a field or row
 *   sensor.name[0] = "imx307"        a text row
 *   @0x0040 00 01 02 ...             bytes at an offset (up to 32 a line)
 *   end                              the file's last setting: a file without it
 *                                    is cut short and is refused
 *
 * A dump names every field whose codes lie in range and writes every other
 * byte (of modules without fields, strides, the trailer) as hex lines, so
 * that the file holds the whole block. A restore starts from the board's
 * current block and applies the lines in order; a module may list only some
 * of its fields.
 */
#ifndef CLIENT_CORE_TUNING_FILE_H
#define CLIENT_CORE_TUNING_FILE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/core/board_profile.h"
#include "client/core/fields.h"

namespace tc
{

/* One line of a module: an edit of a field (or a text row), or bytes at an offset. */
struct TuningLine {
	unsigned line = 0;
	bool bytes = false;
	FieldEdit edit;	     /* fields */
	uint32_t offset = 0; /* bytes */
	std::vector<uint8_t> data;
};

struct TuningModule {
	std::string name; /* canonical */
	uint32_t bytes = 0;
	unsigned line = 0;
	std::vector<TuningLine> lines;
};

/* The line that ends every tuning file. */
constexpr const char *kTuningFileEnd = "end";

struct TuningFile {
	uint32_t version = 0;
	std::string profileName, profilePath;
	std::map<unsigned, std::string> sensors;
	std::vector<TuningModule> modules;
};

/* A block as dumped: the module's name and the bytes the board gave. */
struct TuningBlock {
	std::string module;
	std::vector<uint8_t> bytes;
};

/*
 * The sensor names in a top block (the profile's top sensor.name rows), byte
 * for byte: a "sensor" line writes one escaped (escapeText), and is read back unescaped.
 */
std::map<unsigned, std::string> sensorNames(const BoardProfile &p, const std::vector<uint8_t> &top);

/* The whole file; notes become comment lines after the header. */
std::string formatTuningFile(const BoardProfile &p, uint32_t version,
			     const std::vector<TuningBlock> &blocks,
			     const std::vector<std::string> &notes);

/*
 * Parses text and checks it against the profile: module names and sizes,
 * addresses, values (range, count, text length), hex bytes within the
 * module, and the "end" line last (a file cut short has none). false with
 * error "ORIGIN:LINE: what is wrong".
 */
bool parseTuningFile(const BoardProfile &p, const std::string &text, const std::string &origin,
		     TuningFile &out, std::string &error);

/* Applies a parsed module's lines to block (of the module's bytes), in order. */
bool applyTuningModule(const TuningModule &m, std::vector<uint8_t> &block, std::string &error);

/*
 * Why the file is not this board's: one line for a profile (the file's
 * "profile" line against p's name) and one for each sensor whose name
 * differs ("sensor 0: the file's gc4653, the board's imx307"). The file's
 * sensors are its "sensor" lines, or the names its top module would write
 * over boardTop (the board's top block; null when it was not read, or the
 * profile has no top block). Empty when the file fits. A restore refuses a
 * file that does not fit unless forced; an upload should do the same.
 */
std::vector<std::string> tuningFileMismatches(const BoardProfile &p, const TuningFile &file,
					      const std::vector<uint8_t> *boardTop);

/*
 * The file's modules as blocks, each applied over zeros: a dump names every
 * byte, so these are the blocks it was made of (a hand-written file's
 * unnamed bytes come out zero). For a diff against another dump.
 */
bool tuningFileBlocks(const TuningFile &file, std::vector<TuningBlock> &blocks, std::string &error);

/*
 * A field of more elements than a line of the file holds (a curve, a grid):
 * summarised. A tables field is summarised table by table, when a table holds
 * more than a line.
 */
bool longField(const Field &f);

/*
 * A long field's differences from a to b in one line, "curve: 1020 of 1024
 * points differ, the largest curve[512]: 2048 -> 2100"; a tables field in a
 * line per table that differs, "table.r[2]: 3 of 99 points differ, ...";
 * empty when none differ; nullopt for a field that is not long (or does not
 * fit a block).
 */
std::optional<std::string> longFieldSummary(const Field &f, const std::vector<uint8_t> &a,
					    const std::vector<uint8_t> &b);

/*
 * The differences of two blocks of module, for a diff, a dry run and a
 * restore: blockDifferences() (core/fields.h), but each long field in one
 * line, "gamma curve: 1020 of 1024 points differ, the largest
 * curve[512]: 2048 -> 2100", unless verbose (then every point).
 */
std::vector<std::string> tuningDifferences(const BoardProfile *p, const std::string &module,
					   const std::vector<uint8_t> &a,
					   const std::vector<uint8_t> &b, bool verbose);

} /* namespace tc */

#endif /* CLIENT_CORE_TUNING_FILE_H */
