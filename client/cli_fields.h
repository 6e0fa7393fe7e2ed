/* SPDX-License-Identifier: MIT */
/*
 * A module's parameter block by the names of its fields, as tuning-cli shows
 * and edits it: the values of every field (one element or one row a line),
 * edits written "ADDRESS=VALUE[,VALUE...]" (range-checked before any byte
 * is written), and the differences of two blocks named by field, with the
 * bytes that no field covers shown as bytes.
 *
 * A tuning file's field lines (tuning_file.h) are such edits too.
 *
 * Everything here works on the board profile's schema (board_profile.h);
 * a module without fields has no names, and the callers show its bytes.
 */
#ifndef CLIENT_CLI_FIELDS_H
#define CLIENT_CLI_FIELDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "client/board_profile.h"

namespace tc
{

/* Every field of module with its value (and unit), aligned, one element or row a line. */
std::string fieldValuesText(const BoardProfile &p, const std::string &module,
			    const std::vector<uint8_t> &block);

/* The schema of one module as 'profile --fields' shows every module's. */
std::string moduleFieldsText(const BoardProfile &p, const std::string &module);

/*
 * One edit: an address (board_profile.h's resolve()) and its values. One
 * value for several elements sets them all; text fields take their text.
 */
struct FieldEdit {
	std::string address;
	FieldRef ref;
	std::vector<double> values;
	std::string text;
};

/*
 * Fills e's values from the text after its '=': a text field takes it as its
 * text, any other field a comma-separated list of numbers (spaces around
 * each allowed), one for every element of e.ref or one for them all. false
 * with error.
 */
bool parseEditValue(const std::string &value, FieldEdit &e, std::string &error);

/* Writes one edit into block, its values checked by the codec; false with error. */
bool writeEdit(const FieldEdit &e, std::vector<uint8_t> &block, std::string &error);

/* "gain.r[3][4]" -> "gain.r[3]": the address of the row that holds element index. */
std::string rowName(const Field &f, uint32_t index);

/*
 * "ADDRESS=VALUE[,VALUE...]" words, resolved and checked against a block of
 * blockBytes (range, count, text length); false with a one-line error.
 */
bool parseEdits(const BoardProfile &p, const std::string &module,
		const std::vector<std::string> &words, uint32_t blockBytes,
		std::vector<FieldEdit> &edits, std::string &error);

/*
 * Writes the edits into block. The block's last byte carries the set's
 * trailer (trailer, the dataMode): an edit that would leave another value
 * there is refused, and block is left as it was.
 */
bool applyEdits(const std::vector<FieldEdit> &edits, uint8_t trailer, std::vector<uint8_t> &block,
		std::string &error);

/*
 * "ADDRESS: OLD -> NEW" for each element of the edits whose value differs in
 * after; an edit of one element goes by its address as written.
 */
std::vector<std::string> editChanges(const std::vector<FieldEdit> &edits,
				     const std::vector<uint8_t> &before,
				     const std::vector<uint8_t> &after);

/*
 * The differences of two blocks of module: "NAME: OLD -> NEW" for each
 * element (or text row) of a field, then "offset N (0xN), K bytes: .. -> .."
 * for bytes no field covers ("(the trailer byte)" for a lone last byte).
 * Without a profile or schema, bytes only.
 */
std::vector<std::string> blockDifferences(const BoardProfile *p, const std::string &module,
					  const std::vector<uint8_t> &a,
					  const std::vector<uint8_t> &b);

bool allZero(const std::vector<uint8_t> &bytes);

} /* namespace tc */

#endif /* CLIENT_CLI_FIELDS_H */
