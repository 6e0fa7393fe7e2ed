/* SPDX-License-Identifier: MIT */
/*
 * The tuning file's writer and parser (tuning_file.h has the format). The
 * writer goes field by field through each module's schema, marking the
 * bytes it names; what no named field covers goes out as hex lines. The
 * parser checks every line against the profile on a scratch block of the
 * module's size, so that a file that parses applies to any block of that
 * size.
 */
#include "client/core/tuning_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "client/core/board_profile_schema.h"
#include "client/core/param_files.h"
#include "client/core/tuning_client.h"

namespace tc
{
namespace
{

constexpr unsigned kHexPerLine = 32;
constexpr uint32_t kValuesPerLine = 16;

/* Elements of one table of a tables field, else of the whole field. */
uint32_t summaryUnit(const Field &f)
{
	return f.tables ? f.count() / f.dims[0] : f.count();
}

/* Text that comes back byte for byte: printable, no quote, zeros after its end. */
bool cleanText(const Field &f, const std::vector<uint8_t> &block, uint32_t first, uint32_t count)
{
	bool ended = false;
	for (uint32_t i = first; i < first + count; i++) {
		const uint8_t b = block[f.elementOffset(i)];
		if (ended && b != 0)
			return false;
		if (b == 0)
			ended = true;
		else if (b < 0x20 || b > 0x7e || b == '"')
			return false;
	}
	return ended;
}

bool codesInRange(const Field &f, const std::vector<uint8_t> &block)
{
	for (uint32_t i = 0; i < f.count(); i++) {
		const int64_t code = readCode(f, block, i);
		if (code < f.rawMin || code > f.rawMax)
			return false;
	}
	return true;
}

void markElements(const Field &f, uint32_t first, uint32_t count, std::vector<bool> &named)
{
	for (uint32_t i = first; i < first + count; i++)
		for (unsigned b = 0; b < f.elementBytes(); b++)
			named[f.elementOffset(i) + b] = true;
}

std::string valueList(const Field &f, const std::vector<uint8_t> &block, uint32_t first,
		      uint32_t count)
{
	std::string out;
	for (uint32_t i = first; i < first + count; i++)
		out += (i > first ? ", " : "") + formatValue(f, f.value(readCode(f, block, i)));
	return out;
}

void fieldLines(const Field &f, const std::vector<uint8_t> &block, std::vector<bool> &named,
		std::string &out)
{
	const std::string unit = f.unit.empty() ? "" : "  # " + f.unit;
	const uint32_t row = f.dims.empty() ? 1 : f.dims.back();
	if (f.text) {
		for (uint32_t first = 0; first < f.count(); first += row) {
			if (!cleanText(f, block, first, row))
				continue;
			std::string text;
			for (uint32_t i = first; block[f.elementOffset(i)]; i++)
				text += char(block[f.elementOffset(i)]);
			out += rowName(f, first) + " = \"" + text + "\"\n";
			markElements(f, first, row, named);
		}
		return;
	}
	if (!codesInRange(f, block)) {
		out += "# " + f.name + ": a code out of its range, as bytes\n";
		return;
	}
	markElements(f, 0, f.count(), named);
	if (f.dims.empty()) {
		out += f.name + " = " + valueList(f, block, 0, 1) + unit + "\n";
		return;
	}
	if (f.dims.size() == 1 && (!f.names.empty() || f.tables)) {
		for (uint32_t i = 0; i < f.count(); i++)
			out += f.elementName(i) + " = " + valueList(f, block, i, 1) + unit + "\n";
		return;
	}
	for (uint32_t first = 0; first < f.count(); first += row) {
		const std::string address = rowName(f, first);
		for (uint32_t a = 0; a < row; a += kValuesPerLine) {
			const uint32_t n = std::min(kValuesPerLine, row - a);
			const std::string part =
				row <= kValuesPerLine ? address
						      : address + "[" + std::to_string(a) + ".." +
								std::to_string(a + n - 1) + "]";
			out += part + " = " + valueList(f, block, first + a, n) + unit + "\n";
		}
	}
}

void hexLines(const std::vector<uint8_t> &block, const std::vector<bool> &named, std::string &out)
{
	size_t at = 0;
	while (at < block.size()) {
		if (named[at]) {
			at++;
			continue;
		}
		char head[24];
		std::snprintf(head, sizeof(head), "@0x%04zx", at);
		out += head;
		for (unsigned n = 0; n < kHexPerLine && at < block.size() && !named[at];
		     n++, at++) {
			char byte[4];
			std::snprintf(byte, sizeof(byte), " %02x", block[at]);
			out += byte;
		}
		out += "\n";
	}
}

std::string trim(const std::string &s)
{
	const size_t b = s.find_first_not_of(" \t\r");
	if (b == std::string::npos)
		return "";
	return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

/* The line up to a '#' that lies outside double quotes. */
std::string stripComment(const std::string &line)
{
	bool quoted = false;
	for (size_t i = 0; i < line.size(); i++) {
		if (line[i] == '"')
			quoted = !quoted;
		else if (line[i] == '#' && !quoted)
			return line.substr(0, i);
	}
	return line;
}

std::vector<std::string> words(const std::string &s)
{
	std::istringstream in(s);
	std::vector<std::string> out;
	for (std::string w; in >> w;)
		out.push_back(w);
	return out;
}

/* The line from its word number skip on ("sensor 0 my camera" -> "my camera"). */
std::string rest(const std::string &line, size_t skip)
{
	std::istringstream in(line);
	std::string word;
	for (size_t i = 0; i < skip; i++)
		in >> word;
	std::string tail;
	std::getline(in, tail);
	return trim(tail);
}

/* "ADDRESS[a..b]": the address and the range; false without a range. */
bool splitRange(const std::string &address, std::string &base, uint32_t &a, uint32_t &b)
{
	if (address.empty() || address.back() != ']')
		return false;
	const size_t open = address.rfind('['), dots = address.find("..", open);
	if (open == std::string::npos || dots == std::string::npos)
		return false;
	if (!parseUnsigned(address.substr(open + 1, dots - open - 1), a) ||
	    !parseUnsigned(address.substr(dots + 2, address.size() - dots - 3), b))
		return false;
	base = address.substr(0, open);
	return true;
}

bool parseFieldLine(const BoardProfile &p, const TuningModule &m, const std::string &text,
		    TuningLine &l, std::string &error)
{
	const size_t eq = text.find('=');
	std::string address = trim(text.substr(0, eq)), base;
	const std::string value = trim(text.substr(eq + 1));
	uint32_t a = 0, b = 0;
	const bool ranged = splitRange(address, base, a, b);
	auto ref = p.resolve(m.name, ranged ? base : address, error);
	if (!ref)
		return false;
	if (ranged) {
		if (a > b || b >= ref->count) {
			error = address + ": " + base + " has elements 0.." +
				std::to_string(ref->count - 1);
			return false;
		}
		ref->first += a;
		ref->count = b - a + 1;
	}
	l.edit.address = address;
	l.edit.ref = *ref;
	const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
	if (ref->field->text && !quoted) {
		error = address + ": a text is written in double quotes";
		return false;
	}
	if (!parseEditValue(ref->field->text ? value.substr(1, value.size() - 2) : value, l.edit,
			    error)) {
		error = address + ": " + error;
		return false;
	}
	return true;
}

bool applyLine(const TuningLine &l, std::vector<uint8_t> &block, std::string &error)
{
	if (l.bytes) {
		std::copy(l.data.begin(), l.data.end(), block.begin() + long(l.offset));
		return true;
	}
	return writeEdit(l.edit, block, error);
}

} /* namespace */

std::map<unsigned, std::string> sensorNames(const BoardProfile &p, const std::vector<uint8_t> &top)
{
	std::map<unsigned, std::string> names;
	const Field *f = p.field("top", "sensor.name");
	if (!f || !f->text || f->dims.empty() || f->end() > top.size())
		return names;
	const uint32_t row = f->dims.back();
	for (uint32_t first = 0; first < f->count(); first += row) {
		std::string text, error;
		if (!decodeText({ f, first, row }, top, text, error) || text.empty())
			continue;
		names[first / row] = text;
	}
	return names;
}

std::string formatTuningFile(const BoardProfile &p, uint32_t version,
			     const std::vector<TuningBlock> &blocks,
			     const std::vector<std::string> &notes)
{
	std::string out = "# A tuning of the whole board, one module after the other: fields by\n"
			  "# name (NAME = VALUE, units in a comment), other bytes as hex lines\n"
			  "# (@OFFSET BYTES). 'tuning-cli restore FILE' sets it back; see\n"
			  "# docs/tuning-file.md.\n"
			  "tuning-file 1\n";
	out += "version " + std::to_string(version) + "\n";
	/* A profile without a "board" line has no name: the line is informative, so none. */
	if (!p.name.empty())
		out += "profile " + p.name + (p.path.empty() ? "" : " " + p.path) + "\n";
	for (const TuningBlock &b : blocks)
		if (b.module == "top")
			for (const auto &[sensor, name] : sensorNames(p, b.bytes))
				out += "sensor " + std::to_string(sensor) + " " + escapeText(name) +
				       "\n";
	for (const std::string &note : notes)
		out += "# " + note + "\n";
	for (const TuningBlock &b : blocks) {
		out += "\nmodule " + b.module + " " + std::to_string(b.bytes.size()) + "\n";
		std::vector<bool> named(b.bytes.size(), false);
		for (const Field &f : p.fields(b.module))
			if (f.end() <= b.bytes.size())
				fieldLines(f, b.bytes, named, out);
		if (!p.fields(b.module).empty() &&
		    std::find(named.begin(), named.end(), false) != named.end())
			out += "# the bytes no field names\n";
		hexLines(b.bytes, named, out);
	}
	return out + "\n" + kTuningFileEnd + "\n";
}

bool parseTuningFile(const BoardProfile &p, const std::string &text, const std::string &origin,
		     TuningFile &out, std::string &error)
{
	std::istringstream in(text);
	std::string raw;
	unsigned number = 0;
	TuningModule *m = nullptr;
	std::vector<uint8_t> scratch;
	unsigned ended = 0; /* the "end" line's number */
	auto fail = [&](const std::string &why) {
		error = origin + ":" + std::to_string(number) + ": " + why;
		return false;
	};
	while (std::getline(in, raw)) {
		number++;
		const std::string line = trim(stripComment(raw));
		if (line.empty())
			continue;
		const std::vector<std::string> w = words(line);
		const std::string &key = w[0];
		if (ended)
			return fail("\"" + line + "\" comes after the \"end\" line (" +
				    std::to_string(ended) + ")");
		if (line == kTuningFileEnd) {
			ended = number;
		} else if (key == "tuning-file") {
			if (w.size() != 2 || w[1] != "1")
				return fail("this tool reads tuning files of format 1");
		} else if (key == "version") {
			if (w.size() != 2 || !parseUnsigned(w[1], out.version))
				return fail("expected \"version NUMBER\"");
		} else if (key == "profile") {
			if (w.size() < 2)
				return fail("expected \"profile NAME [PATH]\"");
			out.profileName = w[1];
			out.profilePath = rest(line, 2);
		} else if (key == "sensor") {
			uint32_t s = 0;
			if (w.size() < 3 || !parseUnsigned(w[1], s))
				return fail("expected \"sensor NUMBER NAME\"");
			out.sensors[s] = unescapeText(rest(line, 2));
		} else if (key == "module") {
			uint32_t bytes = 0;
			if (w.size() != 3 || !parseUnsigned(w[2], bytes))
				return fail("expected \"module NAME BYTES\"");
			const std::string name = canonicalModuleName(w[1]);
			auto known = p.moduleSize(name);
			if (!findModule(name) || !known)
				return fail("no module \"" + w[1] + "\" on this board (" + p.name +
					    ")");
			if (*known != bytes)
				return fail(name + " has " + std::to_string(bytes) +
					    " bytes here and " + std::to_string(*known) +
					    " on this board (" + p.name + ")");
			for (const TuningModule &other : out.modules)
				if (other.name == name)
					return fail(name + " is already given at line " +
						    std::to_string(other.line));
			out.modules.push_back({ name, bytes, number, {} });
			m = &out.modules.back();
			scratch.assign(bytes, 0);
		} else if (!m) {
			return fail("\"" + line + "\" comes before any \"module NAME BYTES\"");
		} else if (key[0] == '@') {
			TuningLine l;
			l.line = number;
			l.bytes = true;
			if (!parseUnsigned(key.substr(1), l.offset))
				return fail("bad offset \"" + key + "\"");
			std::string why;
			if (!parseHexBytes(std::vector<std::string>(w.begin() + 1, w.end()), l.data,
					   why))
				return fail(why);
			if (uint64_t(l.offset) + l.data.size() > m->bytes)
				return fail(std::to_string(l.data.size()) + " bytes at " +
					    std::to_string(l.offset) + " go past the " +
					    std::to_string(m->bytes) + " bytes of " + m->name);
			m->lines.push_back(std::move(l));
		} else if (line.find('=') != std::string::npos) {
			TuningLine l;
			l.line = number;
			std::string why;
			if (!parseFieldLine(p, *m, line, l, why) || !applyLine(l, scratch, why))
				return fail(m->name + " " + why);
			m->lines.push_back(std::move(l));
		} else {
			return fail("\"" + line + "\" is neither NAME = VALUE nor @OFFSET BYTES");
		}
	}
	if (out.modules.empty()) {
		error = origin + ": no module (\"module NAME BYTES\")";
		return false;
	}
	if (!ended) {
		error = origin + ":" + std::to_string(number) +
			": the file ends without its \"end\" line: it is cut short";
		return false;
	}
	return true;
}

bool applyTuningModule(const TuningModule &m, std::vector<uint8_t> &block, std::string &error)
{
	if (block.size() != m.bytes) {
		error = m.name + ": the block has " + std::to_string(block.size()) +
			" bytes, the file " + std::to_string(m.bytes);
		return false;
	}
	for (const TuningLine &l : m.lines)
		if (!applyLine(l, block, error))
			return false;
	return true;
}

std::vector<std::string> tuningFileMismatches(const BoardProfile &p, const TuningFile &file,
					      const std::vector<uint8_t> *boardTop)
{
	std::vector<std::string> out;
	if (!file.profileName.empty() && file.profileName != p.name)
		out.push_back("the file was made under profile " + file.profileName +
			      ", this board is " + (p.name.empty() ? "unnamed" : p.name) +
			      (p.path.empty() ? "" : " (" + p.path + ")"));
	const std::map<unsigned, std::string> board =
		boardTop ? sensorNames(p, *boardTop) : std::map<unsigned, std::string>{};
	std::map<unsigned, std::string> mine = file.sensors;
	for (const TuningModule &m : file.modules) {
		std::vector<uint8_t> top;
		std::string unused;
		if (m.name != "top" || !boardTop)
			continue;
		top = *boardTop;
		top.resize(m.bytes);
		if (!applyTuningModule(m, top, unused))
			continue;
		/* A name the module writes over the board's is the file's, whatever its header. */
		for (const auto &[sensor, name] : sensorNames(p, top))
			if (!board.count(sensor) || board.at(sensor) != name)
				mine[sensor] = name;
	}
	if (!boardTop)
		return out;
	for (const auto &[sensor, name] : mine) {
		auto it = board.find(sensor);
		if (it == board.end() || it->second != name)
			out.push_back("sensor " + std::to_string(sensor) + ": the file's " +
				      escapeText(name) + ", the board's " +
				      (it == board.end() ? "none" : escapeText(it->second)));
	}
	return out;
}

bool tuningFileBlocks(const TuningFile &file, std::vector<TuningBlock> &blocks, std::string &error)
{
	for (const TuningModule &m : file.modules) {
		TuningBlock b{ m.name, std::vector<uint8_t>(m.bytes, 0) };
		if (!applyTuningModule(m, b.bytes, error))
			return false;
		blocks.push_back(std::move(b));
	}
	return true;
}

bool longField(const Field &f)
{
	return !f.text && summaryUnit(f) > kValuesPerLine;
}

std::optional<std::string> longFieldSummary(const Field &f, const std::vector<uint8_t> &a,
					    const std::vector<uint8_t> &b)
{
	if (!longField(f) || f.end() > a.size() || f.end() > b.size())
		return std::nullopt;
	const std::string unit = f.unit.empty() ? "" : " " + f.unit;
	const uint32_t n = summaryUnit(f);
	std::string out;
	for (uint32_t first = 0; first < f.count(); first += n) {
		uint32_t changed = 0, largest = 0;
		double most = -1;
		for (uint32_t i = first; i < first + n; i++) {
			const int64_t x = readCode(f, a, i), y = readCode(f, b, i);
			if (x == y)
				continue;
			changed++;
			const double d = std::abs(f.value(y) - f.value(x));
			if (d > most) {
				most = d;
				largest = i;
			}
		}
		if (!changed)
			continue;
		/* A table goes by its index: "table.r[2]". */
		const std::string name =
			f.tables ? f.name + "[" + std::to_string(first / n) + "]" : f.name;
		out += (out.empty() ? "" : "\n") + name + ": " + std::to_string(changed) + " of " +
		       std::to_string(n) + " points differ, the largest " + f.elementName(largest) +
		       ": " + formatValue(f, f.value(readCode(f, a, largest))) + unit + " -> " +
		       formatValue(f, f.value(readCode(f, b, largest))) + unit;
	}
	return out;
}

std::vector<std::string> tuningDifferences(const BoardProfile *p, const std::string &module,
					   const std::vector<uint8_t> &a,
					   const std::vector<uint8_t> &b, bool verbose)
{
	if (verbose || !p)
		return blockDifferences(p, module, a, b);
	std::vector<std::string> out;
	std::vector<uint8_t> rest = b; /* b with the long fields taken from a */
	for (const Field &f : p->fields(module)) {
		auto summary = longFieldSummary(f, a, b);
		if (!summary)
			continue;
		for (uint32_t i = 0; i < f.count(); i++)
			for (unsigned k = 0; k < f.elementBytes(); k++)
				rest[f.elementOffset(i) + k] = a[f.elementOffset(i) + k];
		std::istringstream lines(*summary); /* a line per table that differs */
		for (std::string line; std::getline(lines, line);)
			out.push_back(module + " " + line);
	}
	for (std::string &line : blockDifferences(p, module, a, rest))
		out.push_back(std::move(line));
	return out;
}

} /* namespace tc */
