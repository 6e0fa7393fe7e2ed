// SPDX-License-Identifier: MIT
/*
 * The field codec: element codes read from and written into a module's
 * parameter block (little-endian, sign-extended for s16 and s32), values as
 * code / 2^q, encoding rounded to the nearest code and checked against the
 * field's codes before a byte is written, exact decimal text of a value,
 * and the zero-ended text of u8 rows.
 */
#include <cmath>
#include <cstdio>

#include "client/core/board_profile.h"
#include "client/core/board_profile_schema.h"

namespace tc
{

namespace
{

/* Every element the reference addresses lies in the block (offsets grow with the index). */
bool fits(const FieldRef &ref, size_t size, std::string &error)
{
	const Field &f = *ref.field;
	const uint32_t need = f.elementOffset(ref.first + ref.count - 1) + f.elementBytes();
	if (ref.count && need <= size)
		return true;
	error = f.module + " " + f.name + ": a block of " + std::to_string(size) +
		" bytes does not hold it (it needs " + std::to_string(need) + ")";
	return false;
}

/* A reference to one row of a text field: where the row starts and its bytes. */
bool textRow(const FieldRef &ref, std::string &error)
{
	const Field &f = *ref.field;
	const uint32_t row = f.dims.empty() ? 0 : f.dims.back();
	if (f.text && ref.count == row && ref.first % row == 0)
		return true;
	error = !f.text ? f.name + " is not text"
			: f.name + " holds " + std::to_string(f.count() / row) +
				  " texts: address one (" + f.name + "[0])";
	return false;
}

} /* namespace */

int64_t readCode(const Field &f, const std::vector<uint8_t> &block, uint32_t index)
{
	const uint32_t at = f.elementOffset(index);
	const unsigned bytes = f.elementBytes();
	uint64_t v = 0;
	for (unsigned i = bytes; i-- > 0;)
		v = v << 8 | block[at + i];
	const FieldTypeInfo &t = fieldTypeInfo(f.type);
	if (t.min < 0 && v >> (8 * bytes - 1))
		return int64_t(v) - (int64_t(1) << (8 * bytes));
	return int64_t(v);
}

void writeCode(const Field &f, std::vector<uint8_t> &block, uint32_t index, int64_t code)
{
	const uint32_t at = f.elementOffset(index);
	uint64_t v = uint64_t(code);
	for (unsigned i = 0; i < f.elementBytes(); i++, v >>= 8)
		block[at + i] = uint8_t(v);
}

std::string formatValue(const Field &f, double value)
{
	if (value == 0)
		return "0";
	/* code / 2^q has at most q decimals: print them all, drop the trailing zeros. */
	char text[96];
	std::snprintf(text, sizeof(text), "%.*f", int(f.q), value);
	std::string s = text;
	if (s.find('.') != std::string::npos) {
		s.erase(s.find_last_not_of('0') + 1);
		if (s.back() == '.')
			s.pop_back();
	}
	return s;
}

bool encodeValue(const Field &f, double value, int64_t &code, std::string &error)
{
	const double scaled = value * double(int64_t(1) << f.q);
	char given[40];
	std::snprintf(given, sizeof(given), "%.10g", value);
	/* Beyond 2^53 no double is exact and llround could overflow: out of every range. */
	if (!std::isfinite(value)) {
		error = std::string(given) + " is not a number";
		return false;
	}
	if (std::fabs(scaled) < 9007199254740992.0) {
		code = std::llround(scaled);
		if (code >= f.rawMin && code <= f.rawMax)
			return true;
	}
	error = std::string(given) + " is out of range " + formatValue(f, f.value(f.rawMin)) +
		".." + formatValue(f, f.value(f.rawMax)) + (f.unit.empty() ? "" : " " + f.unit);
	return false;
}

bool decodeField(const FieldRef &ref, const std::vector<uint8_t> &block,
		 std::vector<double> &values, std::string &error)
{
	if (!fits(ref, block.size(), error))
		return false;
	values.clear();
	for (uint32_t i = ref.first; i < ref.first + ref.count; i++)
		values.push_back(ref.field->value(readCode(*ref.field, block, i)));
	return true;
}

bool encodeField(const FieldRef &ref, const std::vector<double> &values,
		 std::vector<uint8_t> &block, std::string &error)
{
	const Field &f = *ref.field;
	if (!fits(ref, block.size(), error))
		return false;
	if (values.size() != ref.count) {
		error = f.elementName(ref.first) + (ref.count > 1 ? " and on" : "") + ": " +
			std::to_string(values.size()) + " values given for " +
			std::to_string(ref.count) + " elements";
		return false;
	}
	std::vector<int64_t> codes(values.size());
	for (size_t i = 0; i < values.size(); i++) {
		if (!encodeValue(f, values[i], codes[i], error)) {
			error = f.elementName(ref.first + uint32_t(i)) + ": " + error;
			return false;
		}
	}
	for (size_t i = 0; i < codes.size(); i++)
		writeCode(f, block, ref.first + uint32_t(i), codes[i]);
	return true;
}

bool decodeText(const FieldRef &ref, const std::vector<uint8_t> &block, std::string &text,
		std::string &error)
{
	if (!textRow(ref, error) || !fits(ref, block.size(), error))
		return false;
	text.clear();
	for (uint32_t i = ref.first; i < ref.first + ref.count; i++) {
		const uint8_t c = block[ref.field->elementOffset(i)];
		if (!c)
			break;
		text += char(c);
	}
	return true;
}

bool encodeText(const FieldRef &ref, const std::string &text, std::vector<uint8_t> &block,
		std::string &error)
{
	if (!textRow(ref, error) || !fits(ref, block.size(), error))
		return false;
	if (text.size() >= ref.count || text.find('\0') != std::string::npos) {
		error = ref.field->name + ": \"" + text + "\" does not fit " +
			std::to_string(ref.count) + " bytes with its zero byte";
		return false;
	}
	for (uint32_t i = 0; i < ref.count; i++)
		block[ref.field->elementOffset(ref.first + i)] =
			i < text.size() ? uint8_t(text[i]) : 0;
	return true;
}

} /* namespace tc */
