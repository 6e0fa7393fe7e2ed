// SPDX-License-Identifier: MIT
/*
 * The field schema shown to people: each field becomes one row of columns
 * (bytes, type, shape, format, range, unit, untuned value, meaning), which
 * one function builds and two render, aligned for a terminal
 * ('tuning-cli profile --fields') or as the Markdown page that documents a
 * board ('tuning-cli profile --markdown', docs/board-sim-layout.md).
 */
#include <algorithm>
#include <cstdio>

#include "client/core/board_profile.h"
#include "client/core/tuning_client.h"

namespace tc
{

namespace
{

std::string join(const std::vector<std::string> &parts, const char *separator)
{
	std::string s;
	for (const std::string &p : parts)
		s += (s.empty() ? "" : separator) + p;
	return s;
}

std::string bytesOf(const Field &f)
{
	auto span = [&f](uint32_t first, uint32_t last) {
		return std::to_string(f.elementOffset(first)) + ".." +
		       std::to_string(f.elementOffset(last) + f.elementBytes() - 1);
	};
	if (!f.stride)
		return span(0, f.count() - 1);
	/* Strided: each element of the first dimension has its own span. */
	const uint32_t per = f.count() / f.dims[0];
	std::vector<std::string> spans;
	for (uint32_t i = 0; i < f.dims[0]; i++)
		if (f.dims[0] <= 4 || i < 2 || i + 1 == f.dims[0])
			spans.push_back((i == 2 && f.dims[0] > 4 ? "..., " : "") +
					span(i * per, i * per + per - 1));
	return join(spans, ", ");
}

std::string typeOf(const Field &f)
{
	std::string s = fieldTypeName(f.type);
	for (uint32_t d : f.dims)
		s += "[" + std::to_string(d) + "]";
	return s;
}

std::string shapeOf(const Field &f)
{
	const std::string names = f.names.empty() ? "" : " " + join(f.names, ", ");
	const size_t n = f.dims.size();
	std::string s;
	if (f.text)
		s = n == 1 ? "text" : std::to_string(f.dims[0]) + " texts" + names;
	else if (n == 0)
		s = "scalar";
	else if (n == 1)
		s = f.curve ? "curve of " + std::to_string(f.dims[0]) + " points"
			    : std::to_string(f.dims[0]) + " values" + names;
	else if (n == 2)
		s = "matrix " + std::to_string(f.dims[0]) + "x" + std::to_string(f.dims[1]) +
		    (names.empty() ? "" : ", rows" + names);
	else
		s = "grid " + std::to_string(f.dims[2]) + "x" + std::to_string(f.dims[1]) +
		    " (columns x rows) for " + std::to_string(f.dims[0]) + " channels" + names;
	if (f.tables) {
		/* "6 tables of 3x3": the tables, then each one's shape. */
		s = std::to_string(f.dims[0]) + (n == 1 ? " tables of one value" : " tables of ");
		for (size_t d = 1; d < n; d++)
			s += (d > 1 ? "x" : "") + std::to_string(f.dims[d]);
	}
	if (f.stride)
		s += ", stride " + std::to_string(f.stride);
	return s;
}

std::string rangeOf(const Field &f)
{
	std::string codes = std::to_string(f.rawMin) + ".." + std::to_string(f.rawMax);
	if (!f.q)
		return codes;
	char lo[32], hi[32];
	std::snprintf(lo, sizeof(lo), "%g", f.value(f.rawMin));
	std::snprintf(hi, sizeof(hi), "%g", f.value(f.rawMax));
	return std::string(lo) + ".." + hi + " (codes " + codes + ")";
}

enum Column {
	Name,
	Bytes,
	Type,
	Shape,
	Format,
	Range,
	Unit,
	Untuned,
	Meaning,
	Columns
};

const char *const headings[Columns] = { "field", "bytes", "type",    "shape",  "format",
					"range", "unit",  "untuned", "meaning" };

using Row = std::vector<std::string>;

Row rowOf(const Field &f)
{
	Row r(Columns);
	r[Name] = f.name;
	r[Bytes] = bytesOf(f);
	r[Type] = typeOf(f);
	r[Shape] = shapeOf(f);
	r[Format] = f.text ? "text" : f.q ? "Q" + std::to_string(f.q) : "integer";
	r[Range] = f.text ? "-" : rangeOf(f);
	r[Unit] = f.unit.empty() ? "-" : f.unit;
	r[Untuned] = f.untunedText.empty() ? "-" : f.untunedText;
	r[Meaning] = f.meaning;
	return r;
}

/* The modules of the profile in the protocol's order: those with fields, then the others. */
std::vector<std::string> moduleOrder(const BoardProfile &p, bool withFields)
{
	std::vector<std::string> names;
	for (const Module &m : modules())
		if (p.moduleSize(m.name) && p.fields(m.name).empty() != withFields)
			names.push_back(m.name);
	return names;
}

/* Which element, if any, a set's trailer byte lands in. */
std::string trailerNote(const BoardProfile &p, const std::string &module)
{
	const auto ref = p.trailerElement(module);
	if (!ref)
		return "";
	const auto m = findModule(module);
	return "byte " + std::to_string(*p.moduleSize(module) - 1) +
	       " is the trailer byte: every set carries the module's dataMode (" +
	       std::to_string(m ? m->setMode : 0) + ") there, in " +
	       ref->field->elementName(ref->first) + ", which cannot take every value";
}

/* A table cell's text: Markdown's emphasis and cell marks taken literally. */
std::string escapeCell(const std::string &s)
{
	std::string out;
	for (char c : s) {
		if (c == '|' || c == '*' || c == '_' || c == '`' || c == '\\')
			out += '\\';
		out += c;
	}
	return out;
}

} /* namespace */

std::string schemaText(const BoardProfile &p)
{
	/* One table over every module, its module first, shape and meaning last. */
	const int order[] = { Name, Bytes, Type, Format, Range, Unit, Untuned };
	std::vector<std::pair<std::string, Row>> rows;
	for (const std::string &module : moduleOrder(p, true))
		for (const Field &f : p.fields(module))
			rows.push_back({ module, rowOf(f) });
	size_t width[Columns] = {}, moduleWidth = 6;
	for (int c : order)
		width[c] = std::string(headings[c]).size();
	for (const auto &[module, r] : rows) {
		moduleWidth = std::max(moduleWidth, module.size());
		for (int c : order)
			width[c] = std::max(width[c], r[c].size());
	}
	auto line = [&](const std::string &module, const Row &r) {
		std::string s = module + std::string(moduleWidth - module.size(), ' ');
		for (int c : order)
			s += "  " + r[c] + std::string(width[c] - r[c].size(), ' ');
		s += "  " + r[Shape] + (r[Meaning].empty() ? "" : "; " + r[Meaning]);
		return s + "\n";
	};
	Row heading(headings, headings + Columns);
	heading[Shape] = "shape";
	heading[Meaning] = "meaning";
	std::string out = rows.empty() ? "" : line("module", heading);
	for (size_t i = 0; i < rows.size(); i++) {
		out += line(rows[i].first, rows[i].second);
		const bool lastOfModule =
			i + 1 == rows.size() || rows[i + 1].first != rows[i].first;
		if (lastOfModule)
			if (std::string note = trailerNote(p, rows[i].first); !note.empty())
				out += "  (" + rows[i].first + ": " + note + ")\n";
	}
	std::vector<std::string> plain = moduleOrder(p, false);
	if (!plain.empty())
		out += "without fields (shown as bytes): " + join(plain, ", ") + "\n";
	return out;
}

std::string schemaMarkdown(const BoardProfile &p)
{
	std::string out = "# The parameter layout of " + p.name + "\n\n";
	out += "Generated from the board profile of " + p.name +
	       " by `tuning-cli profile --markdown`; do not edit\n"
	       "it by hand: change the profile's `field` lines and run the command again "
	       "(`docs/profile-schema.md`\ndescribes the format). Every value is "
	       "little-endian; a Qn value is its code / 2^n, an integer\nvalue is its "
	       "code. Bytes are offsets in the module's parameter block, as a get returns "
	       "it; its\nlast byte is the trailer byte, which a set replaces by the module's "
	       "dataMode. Elements are\naddressed as `NAME`, `NAME.ELEMENT` (the names of "
	       "the first dimension) and `NAME[i][j]`, in the\norder of the type's "
	       "dimensions.\n";
	if (p.verify) {
		char line[200];
		std::snprintf(
			line, sizeof(line),
			"\n`tuning-cli verify` passes a chart within these bounds (the profile's "
			"`verify` line; 0: none):\nmean CIEDE2000 %g, largest %g, largest grey "
			"chroma %g.\n",
			p.verify->maxMean, p.verify->max, p.verify->maxGreyChroma);
		out += line;
	}
	for (const std::string &module : moduleOrder(p, true)) {
		out += "\n## " + module + " (" + std::to_string(*p.moduleSize(module)) +
		       " bytes)\n\n|";
		for (const char *h : headings)
			out += std::string(" ") + h + " |";
		out += "\n|";
		for (int c = 0; c < Columns; c++)
			out += "---|";
		out += "\n";
		for (const Field &f : p.fields(module)) {
			Row r = rowOf(f);
			out += "|";
			for (int c = 0; c < Columns; c++)
				out += " " + (c == Name ? "`" + r[c] + "`" : escapeCell(r[c])) +
				       " |";
			out += "\n";
		}
		if (std::string note = trailerNote(p, module); !note.empty())
			out += "\nNote: " + note + ".\n";
	}
	std::vector<std::string> plain;
	for (const std::string &module : moduleOrder(p, false))
		plain.push_back(module + " (" + std::to_string(*p.moduleSize(module)) + ")");
	if (!plain.empty())
		out += "\n## Without a layout\n\nThese have no fields; the tools show their "
		       "bytes: " +
		       join(plain, ", ") + ".\n";
	return out;
}

} /* namespace tc */
