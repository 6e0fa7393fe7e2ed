/* SPDX-License-Identifier: MIT */
/*
 * The board profile's field schema, as the profile's parser sees it: one
 * function reads a "field" line into the profile, another checks the whole
 * schema once every line is read (fields may come before their module's
 * size), and the table of element types that the codec shares.
 */
#ifndef CLIENT_CORE_BOARD_PROFILE_SCHEMA_H
#define CLIENT_CORE_BOARD_PROFILE_SCHEMA_H

#include <cstdint>
#include <string>
#include <vector>

#include "client/core/board_profile.h"

namespace tc
{

struct FieldTypeInfo {
	FieldType type;
	const char *name;
	unsigned bytes;
	int64_t min, max;
};

const FieldTypeInfo &fieldTypeInfo(FieldType type);

/* A number as the profile writes one: decimal or 0x hex, nothing after it. */
bool parseUnsigned(const std::string &word, uint32_t &value);

/*
 * words: the line's words after "field"; meaning: the text after its ':'.
 * Adds the field to p.schema, or returns false with error.
 */
bool parseFieldLine(const std::vector<std::string> &words, const std::string &meaning,
		    unsigned line, BoardProfile &p, std::string &error);

/* Sizes, bounds and overlaps; false with the failing field's line and error. */
bool checkSchema(const BoardProfile &p, unsigned &line, std::string &error);

} /* namespace tc */

#endif /* CLIENT_CORE_BOARD_PROFILE_SCHEMA_H */
