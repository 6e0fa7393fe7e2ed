// SPDX-License-Identifier: MIT
/*
 * The field schema of a board profile (the format: board_profile.h and
 * docs/profile-schema.md). A "field" line is read word by word: module,
 * name, type with its dimensions, offset, then options, each found in a
 * table; what the options say is then turned into the codes the field
 * accepts and its untuned codes. Once the whole file is read the schema is
 * checked against the module sizes with one byte map per module, which
 * finds every overlap exactly, strides included. Element addresses
 * ("gain.r[3][4]") are resolved here as well.
 */
#include "client/core/board_profile_schema.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "client/core/tuning_client.h"

namespace tc
{

namespace
{

constexpr FieldTypeInfo typeTable[] = {
	{ FieldType::U8, "u8", 1, 0, 0xff },
	{ FieldType::U16, "u16", 2, 0, 0xffff },
	{ FieldType::S16, "s16", 2, -0x8000, 0x7fff },
	{ FieldType::U32, "u32", 4, 0, 0xffffffffLL },
	{ FieldType::S32, "s32", 4, -0x80000000LL, 0x7fffffff },
};

/* Elements of one field, and dimensions: a grid per channel is the deepest shape. */
constexpr uint32_t maxElements = 65536;
constexpr size_t maxDims = 3;
constexpr uint64_t maxModuleBytes = 65536;

bool parseReal(const std::string &word, double &value)
{
	if (word.empty() || std::isspace(static_cast<unsigned char>(word[0])))
		return false;
	char *end = nullptr;
	errno = 0;
	value = std::strtod(word.c_str(), &end);
	return !*end && !errno && std::isfinite(value);
}

std::vector<std::string> split(const std::string &text, char separator)
{
	std::vector<std::string> parts;
	size_t from = 0;
	for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
		parts.push_back(text.substr(from, at - from));
	parts.push_back(text.substr(from));
	return parts;
}

bool isIdentifier(const std::string &s)
{
	if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
		return false;
	for (char c : s)
		if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
			return false;
	return true;
}

bool isFieldName(const std::string &s)
{
	for (const std::string &part : split(s, '.'))
		if (!isIdentifier(part))
			return false;
	return true;
}

/* "MIN..MAX" as two numbers; integers only when codes are meant. */
bool parseRange(const std::string &text, bool integers, double &min, double &max)
{
	size_t dots = text.find("..");
	if (dots == std::string::npos || !parseReal(text.substr(0, dots), min) ||
	    !parseReal(text.substr(dots + 2), max) || min > max)
		return false;
	return !integers || (min == std::floor(min) && max == std::floor(max));
}

/* A field while its line is read: the options as written, worked out at the end. */
struct Draft {
	Field f;
	std::vector<std::string> given; /* option keys, each at most once */
	std::string range, raw, untuned;
	bool qGiven = false;
};

using Apply = bool (*)(Draft &d, const std::string &value, std::string &error);

struct Option {
	const char *key;
	bool takesValue;
	Apply apply;
};

const Option optionTable[] = {
	{ "range", true,
	  [](Draft &d, const std::string &v, std::string &) {
		  d.range = v;
		  return true;
	  } },
	{ "raw", true,
	  [](Draft &d, const std::string &v, std::string &) {
		  d.raw = v;
		  return true;
	  } },
	{ "unit", true,
	  [](Draft &d, const std::string &v, std::string &) {
		  d.f.unit = v;
		  return true;
	  } },
	{ "names", true,
	  [](Draft &d, const std::string &v, std::string &error) {
		  d.f.names = split(v, ',');
		  for (const std::string &n : d.f.names) {
			  if (!isIdentifier(n)) {
				  error = "bad element name \"" + n + "\" in names=" + v;
				  return false;
			  }
			  if (std::count(d.f.names.begin(), d.f.names.end(), n) > 1) {
				  error = "element name \"" + n + "\" is given twice";
				  return false;
			  }
		  }
		  return true;
	  } },
	{ "stride", true,
	  [](Draft &d, const std::string &v, std::string &error) {
		  if (parseUnsigned(v, d.f.stride) && d.f.stride > 0)
			  return true;
		  error = "bad stride \"" + v + "\"";
		  return false;
	  } },
	{ "default", true,
	  [](Draft &d, const std::string &v, std::string &) {
		  d.untuned = v;
		  return true;
	  } },
	{ "curve", false,
	  [](Draft &d, const std::string &, std::string &) {
		  d.f.curve = true;
		  return true;
	  } },
	{ "text", false,
	  [](Draft &d, const std::string &, std::string &) {
		  d.f.text = true;
		  return true;
	  } },
	{ "tables", false,
	  [](Draft &d, const std::string &, std::string &) {
		  d.f.tables = true;
		  return true;
	  } },
};

/* "u16", "s16[3][3]", "u16[4][15][17]". */
bool parseType(const std::string &word, Field &f, std::string &error)
{
	std::string base = word.substr(0, word.find('['));
	const FieldTypeInfo *info = nullptr;
	for (const FieldTypeInfo &t : typeTable)
		if (base == t.name)
			info = &t;
	if (!info) {
		error = "unknown type \"" + base + "\" (u8, u16, s16, u32 or s32)";
		return false;
	}
	f.type = info->type;
	uint64_t elements = 1;
	for (size_t at = base.size(); at < word.size();) {
		size_t close = word.find(']', at);
		uint32_t n = 0;
		if (word[at] != '[' || close == std::string::npos ||
		    !parseUnsigned(word.substr(at + 1, close - at - 1), n) || n == 0) {
			error = "bad dimensions in \"" + word + "\" (e.g. u16[4] or s16[3][3])";
			return false;
		}
		f.dims.push_back(n);
		elements *= n;
		at = close + 1;
	}
	if (f.dims.size() > maxDims || elements > maxElements) {
		error = "\"" + word + "\" has more than 3 dimensions or 65536 elements";
		return false;
	}
	return true;
}

bool parseOption(const std::string &word, Draft &d, std::string &error)
{
	if ((word[0] == 'Q' || word[0] == 'q') && word.size() > 1 &&
	    std::isdigit(static_cast<unsigned char>(word[1]))) {
		uint32_t q = 0;
		if (d.qGiven || !parseUnsigned(word.substr(1), q) ||
		    q > 8 * fieldTypeInfo(d.f.type).bytes) {
			error = d.qGiven ? "Q is given twice"
					 : "bad fixed-point format \"" + word + "\" for a " +
						   fieldTypeName(d.f.type);
			return false;
		}
		d.qGiven = true;
		d.f.q = q;
		return true;
	}
	size_t eq = word.find('=');
	std::string key = word.substr(0, eq);
	for (const Option &o : optionTable) {
		if (key != o.key)
			continue;
		if (o.takesValue != (eq != std::string::npos) ||
		    (o.takesValue && eq + 1 == word.size())) {
			error = std::string("option ") + o.key +
				(o.takesValue ? " needs a value (" + key + "=...)"
					      : " takes no value");
			return false;
		}
		if (std::find(d.given.begin(), d.given.end(), key) != d.given.end()) {
			error = "option " + key + " is given twice";
			return false;
		}
		d.given.push_back(key);
		return o.apply(d, o.takesValue ? word.substr(eq + 1) : std::string(), error);
	}
	error = "unknown option \"" + word + "\"";
	return false;
}

/* The accepted codes from range= or raw=, or the type's whole range. */
bool workOutCodes(Draft &d, std::string &error)
{
	Field &f = d.f;
	const FieldTypeInfo &t = fieldTypeInfo(f.type);
	if (!d.range.empty() && !d.raw.empty()) {
		error = "give range= or raw=, not both";
		return false;
	}
	double min = double(t.min), max = double(t.max);
	const std::string &text = d.range.empty() ? d.raw : d.range;
	if (!text.empty()) {
		const char *key = d.range.empty() ? "raw" : "range";
		if (!parseRange(text, !d.raw.empty(), min, max)) {
			error = std::string("bad ") + key + " \"" + text + "\" (MIN..MAX" +
				(d.raw.empty() ? "" : ", integer codes") + ")";
			return false;
		}
		if (!d.range.empty()) {
			/* Real ends: the codes inside them (a small margin for decimal ends). */
			const double scale = double(int64_t(1) << f.q);
			min = std::ceil(min * scale - 1e-9);
			max = std::floor(max * scale + 1e-9);
		}
		if (min < double(t.min) || max > double(t.max)) {
			error = std::string(key) + " " + text + " does not fit a " + t.name +
				(f.q ? " Q" + std::to_string(f.q) : "");
			return false;
		}
		if (min > max) {
			error = "range " + text + " holds no value of the field";
			return false;
		}
	}
	f.rawMin = int64_t(min);
	f.rawMax = int64_t(max);
	return true;
}

/* The untuned codes: one value for all, one per element, identity or ramp. */
bool workOutUntuned(Draft &d, std::string &error)
{
	Field &f = d.f;
	if (d.untuned.empty())
		return true;
	const uint32_t n = f.count();
	std::vector<double> values;
	if (d.untuned == "identity") {
		if (f.dims.size() != 2 || f.dims[0] != f.dims[1]) {
			error = "default=identity needs a square matrix";
			return false;
		}
		for (uint32_t i = 0; i < n; i++)
			values.push_back(i / f.dims[1] == i % f.dims[1] ? 1.0 : 0.0);
	} else if (d.untuned == "ramp") {
		if (f.dims.size() != 1 || n < 2) {
			error = "default=ramp needs a list of two or more points";
			return false;
		}
		/* From the range's low end to its high end in equal steps. */
		const double lo = f.value(f.rawMin), hi = f.value(f.rawMax);
		for (uint32_t i = 0; i < n; i++)
			values.push_back(lo + (hi - lo) * i / (n - 1));
	} else {
		for (const std::string &word : split(d.untuned, ',')) {
			double v = 0;
			if (!parseReal(word, v)) {
				error = "bad default \"" + word + "\"";
				return false;
			}
			values.push_back(v);
		}
		if (values.size() == 1)
			values.assign(n, values[0]);
		if (values.size() != n) {
			error = "default has " + std::to_string(values.size()) + " values for " +
				std::to_string(n) + " elements";
			return false;
		}
	}
	f.untunedText = d.untuned;
	for (double v : values) {
		int64_t code = 0;
		if (!encodeValue(f, v, code, error)) {
			error = "default: " + error;
			return false;
		}
		f.untuned.push_back(code);
	}
	return true;
}

/* What the options ask of the field's shape. */
bool checkShape(const Field &f, std::string &error)
{
	const uint32_t inner = f.dims.empty() ? 0 : f.count() / f.dims[0] * f.elementBytes();
	if (!f.names.empty() && (f.dims.empty() || f.names.size() != f.dims[0]))
		error = "names= gives " + std::to_string(f.names.size()) +
			" names for a first dimension of " +
			std::to_string(f.dims.empty() ? 0 : f.dims[0]);
	else if (f.stride && f.dims.empty())
		error = "stride= needs a dimension";
	else if (f.stride && f.stride < inner)
		error = "stride " + std::to_string(f.stride) + " is less than the " +
			std::to_string(inner) + " bytes of one element of the first dimension";
	else if (f.curve && f.dims.size() != 1)
		error = "curve needs one dimension (TYPE[POINTS])";
	else if (f.text && (f.type != FieldType::U8 || f.dims.empty()))
		error = "text needs a u8 list (u8[N])";
	else if (f.tables && (f.dims.empty() || f.text || f.curve))
		error = "tables needs a dimension (TYPE[TABLES]...) and no text or curve";
	if (!error.empty())
		return false;
	/* Far enough from 32 bits that the offsets of elements never wrap. */
	uint64_t last = f.offset;
	for (size_t d = 0; d < f.dims.size(); d++)
		last += uint64_t(f.dims[d] - 1) * f.dimStride(d);
	if (last + f.elementBytes() > maxModuleBytes) {
		error = "the field reaches past byte " + std::to_string(maxModuleBytes) +
			", more than any module holds";
		return false;
	}
	return true;
}

} /* namespace */

const FieldTypeInfo &fieldTypeInfo(FieldType type)
{
	return typeTable[size_t(type)];
}

const char *fieldTypeName(FieldType type)
{
	return fieldTypeInfo(type).name;
}

bool parseUnsigned(const std::string &word, uint32_t &value)
{
	if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0])))
		return false;
	char *end = nullptr;
	errno = 0;
	unsigned long long v = std::strtoull(word.c_str(), &end, 0);
	if (*end || errno || v > 0xffffffffULL)
		return false;
	value = uint32_t(v);
	return true;
}

uint32_t Field::count() const
{
	uint32_t n = 1;
	for (uint32_t d : dims)
		n *= d;
	return n;
}

unsigned Field::elementBytes() const
{
	return fieldTypeInfo(type).bytes;
}

uint32_t Field::dimStride(size_t d) const
{
	if (d == 0 && stride)
		return stride;
	uint32_t bytes = elementBytes();
	for (size_t i = d + 1; i < dims.size(); i++)
		bytes *= dims[i];
	return bytes;
}

uint32_t Field::elementOffset(uint32_t index) const
{
	uint32_t at = offset;
	for (size_t d = dims.size(); d-- > 0;) {
		at += index % dims[d] * dimStride(d);
		index /= dims[d];
	}
	return at;
}

uint32_t Field::end() const
{
	return elementOffset(count() - 1) + elementBytes();
}

std::string Field::elementName(uint32_t index) const
{
	std::string indexes;
	for (size_t d = dims.size(); d-- > 0;) {
		const uint32_t i = index % dims[d];
		index /= dims[d];
		indexes.insert(0, d == 0 && !names.empty() ? "." + names[i]
							   : "[" + std::to_string(i) + "]");
	}
	return name + indexes;
}

bool parseFieldLine(const std::vector<std::string> &words, const std::string &meaning,
		    unsigned line, BoardProfile &p, std::string &error)
{
	if (words.size() < 4) {
		error = "expected \"field MODULE NAME TYPE[DIMS] @OFFSET [OPTION...] "
			"[: MEANING]\"";
		return false;
	}
	Draft d;
	Field &f = d.f;
	f.module = canonicalModuleName(words[0]);
	f.name = words[1];
	f.line = line;
	f.meaning = meaning;
	bool known = false;
	for (const Module &m : modules())
		known = known || m.name == f.module;
	if (!known) {
		error = "unknown module \"" + words[0] + "\"";
		return false;
	}
	if (!isFieldName(f.name)) {
		error = "bad field name \"" + f.name + "\" (letters, digits, '_', dotted)";
		return false;
	}
	if (p.field(f.module, f.name)) {
		error = "field " + f.module + " " + f.name + " is given twice";
		return false;
	}
	if (!parseType(words[2], f, error))
		return false;
	if (words[3][0] != '@' || !parseUnsigned(words[3].substr(1), f.offset)) {
		error = "expected the byte offset \"@OFFSET\", not \"" + words[3] + "\"";
		return false;
	}
	for (size_t i = 4; i < words.size(); i++)
		if (!parseOption(words[i], d, error))
			return false;
	if (!checkShape(f, error) || !workOutCodes(d, error) || !workOutUntuned(d, error))
		return false;
	p.schema[f.module].push_back(f);
	return true;
}

bool checkSchema(const BoardProfile &p, unsigned &line, std::string &error)
{
	std::vector<const Field *> all;
	for (const auto &[module, list] : p.schema)
		for (const Field &f : list)
			all.push_back(&f);
	std::sort(all.begin(), all.end(),
		  [](const Field *a, const Field *b) { return a->line < b->line; });

	/* Which field holds each byte of each module so far. */
	std::map<std::string, std::vector<const Field *>> owners;
	for (const Field *f : all) {
		line = f->line;
		const std::string label = "field " + f->module + " " + f->name;
		auto size = p.moduleSize(f->module);
		if (!size) {
			error = label + ": the profile gives no size of " + f->module +
				" (module " + f->module + " BYTES)";
			return false;
		}
		if (f->end() > *size) {
			error = label + ": bytes " + std::to_string(f->offset) + ".." +
				std::to_string(f->end() - 1) + " run past the module's " +
				std::to_string(*size) + " bytes";
			return false;
		}
		std::vector<const Field *> &map = owners[f->module];
		map.resize(*size, nullptr);
		for (uint32_t i = 0; i < f->count(); i++) {
			const uint32_t at = f->elementOffset(i);
			for (uint32_t b = at; b < at + f->elementBytes(); b++) {
				if (map[b]) {
					error = label + ": byte " + std::to_string(b) +
						" is also field " + map[b]->name + "'s (line " +
						std::to_string(map[b]->line) + ")";
					return false;
				}
				map[b] = f;
			}
		}
	}
	return true;
}

const std::vector<Field> &BoardProfile::fields(const std::string &module) const
{
	static const std::vector<Field> none;
	auto it = schema.find(canonicalModuleName(module));
	return it == schema.end() ? none : it->second;
}

const Field *BoardProfile::field(const std::string &module, const std::string &fieldName) const
{
	for (const Field &f : fields(module))
		if (f.name == fieldName)
			return &f;
	return nullptr;
}

std::optional<FieldRef> BoardProfile::resolve(const std::string &module, const std::string &address,
					      std::string &error) const
{
	const size_t bracket = address.find('[');
	const std::string head = address.substr(0, bracket);
	const Field *f = field(module, head);
	std::vector<uint32_t> indexes;
	if (!f && head.find('.') != std::string::npos) {
		/* "gain.r": the field, then an element of its first dimension. */
		const size_t dot = head.rfind('.');
		const std::string element = head.substr(dot + 1);
		f = field(module, head.substr(0, dot));
		if (f) {
			auto it = std::find(f->names.begin(), f->names.end(), element);
			if (it == f->names.end()) {
				std::string known;
				for (const std::string &n : f->names)
					known += (known.empty() ? "" : ", ") + n;
				error = f->name + " has no element \"" + element + "\"" +
					(known.empty() ? "" : " (" + known + ")");
				return std::nullopt;
			}
			indexes.push_back(uint32_t(it - f->names.begin()));
		}
	}
	if (!f) {
		std::string known;
		for (const Field &g : fields(module))
			known += (known.empty() ? "" : ", ") + g.name;
		error = "no field \"" + head + "\" in " + canonicalModuleName(module) +
			(known.empty() ? " (it has no field layout)" : " (" + known + ")");
		return std::nullopt;
	}
	for (size_t at = bracket; at != std::string::npos && at < address.size();) {
		const size_t close = address.find(']', at);
		uint32_t i = 0;
		if (address[at] != '[' || close == std::string::npos ||
		    !parseUnsigned(address.substr(at + 1, close - at - 1), i)) {
			error = "bad index in \"" + address + "\" (e.g. " + f->name + "[1])";
			return std::nullopt;
		}
		const size_t d = indexes.size();
		if (d >= f->dims.size()) {
			error = "\"" + address + "\": " + f->name + " has " +
				std::to_string(f->dims.size()) + " dimension" +
				(f->dims.size() == 1 ? "" : "s");
			return std::nullopt;
		}
		if (i >= f->dims[d]) {
			error = "\"" + address + "\": index " + std::to_string(i) +
				" is out of range 0.." + std::to_string(f->dims[d] - 1);
			return std::nullopt;
		}
		indexes.push_back(i);
		at = close + 1;
	}
	/* The first element beneath the address, and how many lie beneath it. */
	FieldRef ref{ f, 0, 1 };
	for (size_t d = 0; d < f->dims.size(); d++) {
		ref.first = ref.first * f->dims[d] + (d < indexes.size() ? indexes[d] : 0);
		if (d >= indexes.size())
			ref.count *= f->dims[d];
	}
	return ref;
}

std::optional<FieldRef> BoardProfile::trailerElement(const std::string &module) const
{
	const auto size = moduleSize(module);
	if (!size)
		return std::nullopt;
	const uint32_t last = *size - 1;
	for (const Field &f : fields(module)) {
		if (f.end() <= last)
			continue;
		for (uint32_t i = 0; i < f.count(); i++)
			if (f.elementOffset(i) <= last &&
			    last < f.elementOffset(i) + f.elementBytes())
				return FieldRef{ &f, i, 1 };
	}
	return std::nullopt;
}

} /* namespace tc */
