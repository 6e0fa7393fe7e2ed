/* SPDX-License-Identifier: MIT */
/*
 * The console's routes for parameters by name, on the board profile's field
 * schema and the client library's codec (board_profile.h, cli_fields.h):
 *
 *   GET  /api/schema   every module with fields: size, trailer element, and
 *                      each field's type, shape, offsets, format and range
 *   GET  /api/fields   ?name=&sensor=: the module read, every field decoded
 *   POST /api/fields   ?name=&sensor=&allowZeros=, a JSON object of
 *                      {"ADDRESS": VALUE, ...}: the module read, the edits
 *                      written into it (every value checked first, the
 *                      trailer byte kept), set, read back; the old and the
 *                      new value of each address
 *
 * A value is a number, a list of numbers (nested lists flatten in row-major
 * order) or, for a text field, a string; one number for several elements
 * sets them all. A field's values come back nested as its dimensions, a
 * scalar as one number, text rows as strings. Codes without fraction bits
 * are integers in the JSON.
 */
#include <cstdio>

#include "client/cli_fields.h"
#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_routes.h"

namespace web
{

namespace
{

Json valueJson(const tc::Field &f, double value)
{
	return f.q ? Json(value) : Json(int64_t(value));
}

/* Elements from first on, nested as dims from dimension d on. */
Json nested(const tc::Field &f, const std::vector<uint8_t> &block, size_t d, uint32_t first)
{
	if (f.text && d + 1 == f.dims.size()) {
		std::string text, error;
		decodeText(tc::FieldRef{ &f, first, f.dims.back() }, block, text, error);
		return Json(text);
	}
	if (d == f.dims.size())
		return valueJson(f, f.value(tc::readCode(f, block, first)));
	uint32_t below = 1;
	for (size_t i = d + 1; i < f.dims.size(); i++)
		below *= f.dims[i];
	Json list = Json::array();
	for (uint32_t i = 0; i < f.dims[d]; i++)
		list.push_back(nested(f, block, d + 1, first + i * below));
	return list;
}

/* The value of an address as it was in block: one number, a list, or text. */
Json refJson(const tc::FieldRef &ref, const std::vector<uint8_t> &block)
{
	std::string error, text;
	if (ref.field->text) {
		decodeText(ref, block, text, error);
		return Json(text);
	}
	std::vector<double> values;
	if (!decodeField(ref, block, values, error))
		return Json(nullptr);
	if (values.size() == 1)
		return valueJson(*ref.field, values[0]);
	Json list = Json::array();
	for (double v : values)
		list.push_back(valueJson(*ref.field, v));
	return list;
}

Json fieldSchema(const tc::Field &f)
{
	Json strides = Json::array();
	for (size_t d = 0; d < f.dims.size(); d++)
		strides.push_back(f.dimStride(d));
	Json untuned = Json(nullptr);
	if (!f.untuned.empty()) {
		untuned = Json::array();
		for (int64_t code : f.untuned)
			untuned.push_back(valueJson(f, f.value(code)));
	}
	return Json{ { "name", f.name },
		     { "type", tc::fieldTypeName(f.type) },
		     { "dims", f.dims },
		     { "offset", f.offset },
		     { "strides", strides },
		     { "elementBytes", f.elementBytes() },
		     { "names", f.names },
		     { "q", f.q },
		     { "min", valueJson(f, f.value(f.rawMin)) },
		     { "max", valueJson(f, f.value(f.rawMax)) },
		     { "step", f.q ? Json(f.value(1)) : Json(1) },
		     { "unit", f.unit },
		     { "curve", f.curve },
		     { "text", f.text },
		     { "default", untuned },
		     { "meaning", f.meaning } };
}

void getSchema(Console &console, const HttpRequest &, HttpResponse &res)
{
	const tc::BoardProfile *p = console.profile();
	Json modules = Json::array();
	for (const tc::Module &m : p ? tc::modules() : std::vector<tc::Module>{}) {
		const std::vector<tc::Field> &fields = p->fields(m.name);
		if (fields.empty())
			continue;
		Json list = Json::array();
		for (const tc::Field &f : fields)
			list.push_back(fieldSchema(f));
		auto trailer = p->trailerElement(m.name);
		auto size = p->moduleSize(m.name);
		modules.push_back(Json{
			{ "name", m.name },
			{ "size", size ? Json(*size) : Json(nullptr) },
			{ "get", m.getMode == tc::noMode ? Json(nullptr) : Json(m.getMode) },
			{ "set", m.setMode == tc::noMode ? Json(nullptr) : Json(m.setMode) },
			{ "trailer", trailer ? Json(trailer->field->elementName(trailer->first))
					     : Json(nullptr) },
			{ "fields", list } });
	}
	sendJson(res, Json{ { "board", p ? p->name : std::string() }, { "modules", modules } });
}

/*
 * The module of ?name= with fields, readable, of a known size, and the
 * sensor; false with error (a 400).
 */
bool fieldModule(Console &console, const HttpRequest &req, tc::Module &m, uint32_t &size,
		 uint32_t &sensor, std::string &error)
{
	const tc::BoardProfile *p = console.profile();
	auto module = tc::findModule(req.param("name"));
	auto known = module && p ? p->moduleSize(module->name) : std::nullopt;
	uint64_t s = 0;
	if (!p)
		error = "no board profile: tuning-web names no fields";
	else if (!module || p->fields(module->name).empty())
		error = "the board profile names no fields of \"" + req.param("name") + "\"";
	else if (module->getMode == tc::noMode || !known)
		error = module->name + " cannot be read by its fields here (" +
			(known ? "it can only be written" : "no size") + ")";
	else if (number(req, "sensor", 0, UINT32_MAX, 0, s, error)) {
		m = *module;
		size = *known;
		sensor = uint32_t(s);
		return true;
	}
	return false;
}

void getFields(Console &console, const HttpRequest &req, HttpResponse &res)
{
	tc::Module m;
	uint32_t size = 0, sensor = 0;
	std::string error;
	if (!fieldModule(console, req, m, size, sensor, error))
		return sendError(req, res, 400, error);
	std::vector<uint8_t> block;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		auto reply = c.get(m.getMode, size, 0, sensor);
		if (reply)
			block = std::move(*reply);
		return bool(reply);
	};
	if (!console.link.run("get " + m.name, job, error, req.gone))
		return sendBoardError(req, res, error);
	Json values = Json::object();
	Json missing = Json::array();
	for (const tc::Field &f : console.profile()->fields(m.name)) {
		if (f.end() <= block.size())
			values[f.name] = nested(f, block, 0, 0);
		else
			missing.push_back(f.name);
	}
	const bool zero = tc::allZero(block);
	console.memory.remember({ m.name, sensor }, block);
	sendJson(res, Json{ { "module", m.name },
			    { "sensor", sensor },
			    { "size", block.size() },
			    { "allZero", zero },
			    { "warning", zero ? zeroBlockText(m.name, block.size()) : "" },
			    { "values", values },
			    { "missing", missing },
			    { "undo", console.memory.depth(pageOf(req), { m.name, sensor }) } });
}

/*
 * A JSON value as the right-hand side of "ADDRESS=VALUE": a number, a text
 * (not inside a list), or a list of numbers nested at most as deep as a
 * field has dimensions; false when it is none.
 */
bool editValue(const Json &v, std::string &out, unsigned depth = 0)
{
	const bool inList = depth > 0;
	if (v.is_string() && !inList) {
		out += v.get<std::string>();
		return true;
	}
	if (v.is_number_unsigned()) {
		out += std::to_string(v.get<uint64_t>());
		return true;
	}
	if (v.is_number_integer()) {
		out += std::to_string(v.get<int64_t>());
		return true;
	}
	if (v.is_number_float()) {
		char text[40];
		std::snprintf(text, sizeof(text), "%.17g", v.get<double>());
		out += text;
		return true;
	}
	if (!v.is_array() || v.empty() || depth >= 3)
		return false;
	for (size_t i = 0; i < v.size(); i++) {
		if (i)
			out += ",";
		if (!editValue(v[i], out, depth + 1))
			return false;
	}
	return true;
}

/* The edits of a request's body, as parseEdits takes them; false with error. */
bool editWords(const std::string &body, std::vector<std::string> &words, std::string &error)
{
	Json edits = Json::parse(body, nullptr, false);
	if (edits.is_discarded() || !edits.is_object() || edits.empty()) {
		error = "the body must be a JSON object of {\"ADDRESS\": VALUE, ...}";
		return false;
	}
	for (const auto &[address, value] : edits.items()) {
		std::string word = address + "=";
		if (address.empty() || address.find('=') != std::string::npos ||
		    !editValue(value, word)) {
			error = "\"" + address +
				"\": an address takes a number, a list of numbers or a text";
			return false;
		}
		words.push_back(word);
	}
	return true;
}

void setFields(Console &console, const HttpRequest &req, HttpResponse &res)
{
	tc::Module m;
	uint32_t size = 0, sensor = 0;
	uint64_t allowZeros = 0;
	std::string error;
	if (!fieldModule(console, req, m, size, sensor, error))
		return sendError(req, res, 400, error);
	if (!number(req, "allowZeros", 0, 1, 0, allowZeros, error))
		return sendError(req, res, 400, error);
	if (m.setMode == tc::noMode)
		return sendError(req, res, 400, m.name + " can only be read");
	const tc::BoardProfile &p = *console.profile();
	std::vector<std::string> words;
	std::vector<tc::FieldEdit> edits;
	if (!editWords(req.body, words, error) ||
	    !tc::parseEdits(p, m.name, words, size, edits, error))
		return sendError(req, res, 400, error + ": nothing set");

	std::vector<uint8_t> before, block, after;
	int status = -1;
	std::string refusal; /* the job's own answer, apart from the link's error */
	int refusalStatus = 400;
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		auto read = c.get(m.getMode, size, 0, sensor);
		if (!read)
			return false;
		before = std::move(*read); /* size bytes: a get gives what it asks for */
		if (tc::allZero(before) && !allowZeros) {
			refusal = zeroBlockText(m.name, size) +
				  "; nothing set (allowZeros=1 edits them anyway)";
			refusalStatus = 409;
			return true;
		}
		block = before;
		std::string why;
		if (!tc::applyEdits(edits, uint8_t(m.setMode), block, why)) {
			refusal = why + ": nothing set";
			return true;
		}
		status = setModuleBlock(console, c, pageOf(req), m.name, m.setMode, sensor,
					withTrailer(block, m.setMode), &before);
		if (status != tc::Accepted)
			return status >= 0;
		read = c.get(m.getMode, size, 0, sensor);
		if (read)
			after = std::move(*read);
		return bool(read);
	};
	if (!console.link.run("set " + m.name, job, error, req.gone))
		return sendBoardError(req, res, error);
	if (!refusal.empty())
		return sendError(req, res, refusalStatus, refusal);
	if (status != tc::Accepted)
		return sendError(req, res, 502,
				 m.name + ": the daemon did not take the set: status " +
					 std::to_string(status) + " (" + tc::statusText(status) +
					 ")");
	Json old = Json::object(), now = Json::object();
	for (const tc::FieldEdit &e : edits) {
		old[e.address] = refJson(e.ref, before);
		now[e.address] = refJson(e.ref, after);
	}
	Json answer{ { "module", m.name },
		     { "sensor", sensor },
		     { "status", status },
		     { "text", tc::statusText(status) },
		     { "changes", tc::editChanges(edits, before, after) },
		     { "old", old },
		     { "new", now },
		     { "undo", console.memory.depth(pageOf(req), { m.name, sensor }) } };
	const std::vector<std::string> lost = tc::editChanges(edits, block, after);
	if (!lost.empty()) {
		return sendFailure(req, res, 502, std::move(answer),
				   m.name + " read back is not what was set: " + lost[0]);
	}
	sendJson(res, answer);
}

} /* namespace */

std::vector<Route> paramRoutes()
{
	return {
		{ "GET", "/api/schema", getSchema },
		{ "GET", "/api/fields", getFields },
		{ "POST", "/api/fields", setFields },
	};
}

} /* namespace web */
