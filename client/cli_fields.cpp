/* SPDX-License-Identifier: MIT */
/*
 * Field values, edits and differences for tuning-cli (cli_fields.h).
 *
 * A field prints one element a line when it is a scalar or a short list
 * (gain.r, gain.gr, ...), else one row of its last dimension a line, cut
 * into pieces of 16 values (curve[0..15], gain.r[3][0..15]); text rows
 * print as quoted text. Edits are checked on a scratch block first, so a
 * wrong value stops the command before anything is read or sent.
 */
#include "client/cli_fields.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "client/param_files.h"

namespace tc
{

namespace
{

constexpr uint32_t kRowPiece = 16; /* values on one line of a long row */

std::string withUnit(const Field &f, const std::string &value)
{
	return f.unit.empty() ? value : value + " " + f.unit;
}

/* The field lies in the block: a short block (-n) shows what it holds, as bytes. */
bool holds(const Field &f, const std::vector<uint8_t> &block)
{
	return f.end() <= block.size();
}

/* Element i's value text, or a text row's quoted text. */
std::string valueText(const Field &f, const std::vector<uint8_t> &block, uint32_t i)
{
	return formatValue(f, f.value(readCode(f, block, i)));
}

std::string rowText(const Field &f, const std::vector<uint8_t> &block, uint32_t first)
{
	std::string text, error;
	decodeText(FieldRef{ &f, first, f.dims.back() }, block, text, error);
	/* The board's bytes, whatever they are: nothing raw reaches the terminal. */
	return "\"" + escapeText(text) + "\"";
}

bool onePerLine(const Field &f)
{
	return f.dims.empty() ||
	       (f.dims.size() == 1 && (f.count() <= kRowPiece || !f.names.empty()));
}

/* Lines of label and text for a field: elements, text rows or pieces of rows. */
void fieldLines(const Field &f, const std::vector<uint8_t> &block,
		std::vector<std::pair<std::string, std::string>> &lines)
{
	if (onePerLine(f)) {
		for (uint32_t i = 0; i < f.count(); i++)
			lines.push_back({ f.elementName(i), withUnit(f, valueText(f, block, i)) });
		return;
	}
	const uint32_t row = f.dims.back();
	for (uint32_t first = 0; first < f.count(); first += row) {
		if (f.text) {
			lines.push_back({ rowName(f, first), rowText(f, block, first) });
			continue;
		}
		for (uint32_t at = 0; at < row; at += kRowPiece) {
			const uint32_t last = std::min(row, at + kRowPiece) - 1;
			std::string label = rowName(f, first) + "[" + std::to_string(at);
			label += (last > at ? ".." + std::to_string(last) : "") + "]";
			std::string values;
			for (uint32_t i = at; i <= last; i++)
				values += (values.empty() ? "" : " ") +
					  valueText(f, block, first + i);
			lines.push_back({ label, withUnit(f, values) });
		}
	}
}

bool parseNumber(const std::string &word, double &value)
{
	const size_t b = word.find_first_not_of(" \t"), e = word.find_last_not_of(" \t");
	const std::string text = b == std::string::npos ? "" : word.substr(b, e - b + 1);
	char *end = nullptr;
	errno = 0;
	value = std::strtod(text.c_str(), &end);
	return !text.empty() && !*end && errno == 0;
}

std::vector<std::string> splitCommas(const std::string &text)
{
	std::vector<std::string> parts;
	size_t from = 0;
	for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
		parts.push_back(text.substr(from, comma - from));
	parts.push_back(text.substr(from));
	return parts;
}

bool sameBytes(const Field &f, uint32_t first, uint32_t count, const std::vector<uint8_t> &a,
	       const std::vector<uint8_t> &b)
{
	for (uint32_t i = first; i < first + count; i++)
		if (readCode(f, a, i) != readCode(f, b, i))
			return false;
	return true;
}

/* Changes of elements first .. first + count - 1 of f, text rows as a whole. */
void changes(const Field &f, uint32_t first, uint32_t count, const std::vector<uint8_t> &a,
	     const std::vector<uint8_t> &b, const std::string &prefix,
	     std::vector<std::string> &out)
{
	if (f.text) {
		const uint32_t row = f.dims.back();
		for (uint32_t r = first - first % row; r < first + count; r += row)
			if (!sameBytes(f, r, row, a, b))
				out.push_back(prefix + rowName(f, r) + ": " + rowText(f, a, r) +
					      " -> " + rowText(f, b, r));
		return;
	}
	for (uint32_t i = first; i < first + count; i++)
		if (!sameBytes(f, i, 1, a, b))
			out.push_back(prefix + f.elementName(i) + ": " +
				      withUnit(f, valueText(f, a, i)) + " -> " +
				      withUnit(f, valueText(f, b, i)));
}

} /* namespace */

std::string rowName(const Field &f, uint32_t index)
{
	/* A list's one row is the field (its elements may go by names= rather than [i]). */
	if (f.dims.size() <= 1)
		return f.name;
	std::string name = f.elementName(index);
	return name.substr(0, name.rfind('['));
}

bool parseEditValue(const std::string &value, FieldEdit &e, std::string &error)
{
	if (e.ref.field->text) {
		e.text = value;
		return true;
	}
	e.values.clear();
	for (const std::string &part : splitCommas(value)) {
		double v = 0;
		if (!parseNumber(part, v)) {
			error = "\"" + part + "\" is not a number";
			return false;
		}
		e.values.push_back(v);
	}
	if (e.values.size() == 1 && e.ref.count > 1)
		e.values.assign(e.ref.count, e.values[0]);
	return true;
}

bool writeEdit(const FieldEdit &e, std::vector<uint8_t> &block, std::string &error)
{
	if (e.ref.field->text)
		return encodeText(e.ref, e.text, block, error);
	return encodeField(e.ref, e.values, block, error);
}

bool allZero(const std::vector<uint8_t> &bytes)
{
	return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

std::string fieldValuesText(const BoardProfile &p, const std::string &module,
			    const std::vector<uint8_t> &block)
{
	std::vector<std::pair<std::string, std::string>> lines;
	std::vector<std::string> missing;
	for (const Field &f : p.fields(module)) {
		if (holds(f, block))
			fieldLines(f, block, lines);
		else
			missing.push_back(f.name);
	}
	size_t width = 0;
	for (const auto &l : lines)
		width = std::max(width, l.first.size());
	std::string out;
	for (const auto &[label, text] : lines)
		out += label + std::string(width - label.size() + 2, ' ') + text + "\n";
	for (const std::string &name : missing)
		out += name + ": beyond the " + std::to_string(block.size()) + " bytes read\n";
	return out;
}

std::string moduleFieldsText(const BoardProfile &p, const std::string &module)
{
	BoardProfile one;
	one.name = p.name;
	if (auto size = p.moduleSize(module))
		one.modules[module] = *size;
	auto it = p.schema.find(module);
	if (it != p.schema.end())
		one.schema[module] = it->second;
	/* The copied fields name their module; the lookup goes by the same key. */
	return schemaText(one);
}

bool parseEdits(const BoardProfile &p, const std::string &module,
		const std::vector<std::string> &words, uint32_t blockBytes,
		std::vector<FieldEdit> &edits, std::string &error)
{
	std::vector<uint8_t> scratch(blockBytes, 0);
	for (const std::string &word : words) {
		const size_t eq = word.find('=');
		if (eq == std::string::npos || eq == 0) {
			error = module + " \"" + word +
				"\" is not NAME=VALUE (see 'tuning-cli fields " + module + "')";
			return false;
		}
		FieldEdit e;
		e.address = word.substr(0, eq);
		const std::string value = word.substr(eq + 1);
		auto ref = p.resolve(module, e.address, error);
		if (!ref) {
			error = module + " " + word + ": " + error;
			return false;
		}
		e.ref = *ref;
		if (!parseEditValue(value, e, error)) {
			error = module + " " + e.address + ": " + error;
			return false;
		}
		if (!writeEdit(e, scratch, error)) {
			const std::string &name = ref->field->name;
			error = module + " " +
				(error.compare(0, name.size(), name) ? e.address + ": " : "") +
				error;
			return false;
		}
		edits.push_back(e);
	}
	return true;
}

bool applyEdits(const std::vector<FieldEdit> &edits, uint8_t trailer, std::vector<uint8_t> &block,
		std::string &error)
{
	std::vector<uint8_t> edited = block;
	for (const FieldEdit &e : edits) {
		if (!writeEdit(e, edited, error))
			return false;
		const Field &f = *e.ref.field;
		const uint32_t last =
			f.elementOffset(e.ref.first + e.ref.count - 1) + f.elementBytes();
		if (!edited.empty() && last == edited.size() && edited.back() != trailer) {
			error = f.module + " " + e.address +
				": its last byte is the trailer byte, which every set "
				"carries as " +
				std::to_string(trailer) + "; the value would make it " +
				std::to_string(edited.back());
			return false;
		}
	}
	block = edited;
	return true;
}

std::vector<std::string> editChanges(const std::vector<FieldEdit> &edits,
				     const std::vector<uint8_t> &before,
				     const std::vector<uint8_t> &after)
{
	std::vector<std::string> out;
	for (const FieldEdit &e : edits) {
		const Field &f = *e.ref.field;
		if (!holds(f, before) || !holds(f, after))
			continue;
		/* One element goes by the name it was given (matrix[0][0], not matrix.r[0]). */
		if (e.ref.count == 1 && !f.text && !e.address.empty()) {
			if (!sameBytes(f, e.ref.first, 1, before, after))
				out.push_back(e.address + ": " +
					      withUnit(f, valueText(f, before, e.ref.first)) +
					      " -> " +
					      withUnit(f, valueText(f, after, e.ref.first)));
			continue;
		}
		changes(f, e.ref.first, e.ref.count, before, after, "", out);
	}
	return out;
}

std::vector<std::string> blockDifferences(const BoardProfile *p, const std::string &module,
					  const std::vector<uint8_t> &a,
					  const std::vector<uint8_t> &b)
{
	std::vector<std::string> out;
	std::vector<uint8_t> rest = b; /* b with every byte that a field shows taken from a */
	if (p) {
		for (const Field &f : p->fields(module)) {
			if (!holds(f, a) || !holds(f, b))
				continue;
			changes(f, 0, f.count(), a, b, module + " ", out);
			for (uint32_t i = 0; i < f.count(); i++)
				for (uint32_t k = 0; k < f.elementBytes(); k++)
					rest[f.elementOffset(i) + k] = a[f.elementOffset(i) + k];
		}
	}
	for (const ByteRange &r : differences(a, rest)) {
		/* poke, restore and set put the trailer byte at the end: say so. */
		const bool trailer = r.a.size() == 1 && r.offset + 1 == a.size();
		char head[64];
		std::snprintf(head, sizeof(head), "offset %zu (0x%zx), %zu byte%s: ", r.offset,
			      r.offset, r.a.size(), r.a.size() == 1 ? "" : "s");
		out.push_back(module + ": " + head + hexBytes(r.a) + " -> " + hexBytes(r.b) +
			      (trailer ? " (the trailer byte)" : ""));
	}
	return out;
}

} /* namespace tc */
