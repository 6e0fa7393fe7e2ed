/* SPDX-License-Identifier: MIT */
/*
 * The tool's side of tuning-web's HTTP API (cli_via.h), on cpp-httplib's
 * client and nlohmann's JSON: one HTTP request for each call, the token in
 * X-Tuning-Token, every wait bounded by the command's time-out, and each
 * failure turned into one line and an exit status.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <httplib.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/board_profile.h"
#include "client/cli_context.h"
#include "client/cli_via.h"

namespace cli
{

using Json = nlohmann::json;

struct ViaConsole::Reply {
	int code = 0;
	std::string body;
	bool json = false;
	std::string frames; /* X-Frames of a frame's reply */
	bool over = false;  /* the body was cut short: it came longer than allowed */
	size_t room = 0;    /* what was allowed, when it was */
};

namespace
{

constexpr uint16_t kDefaultPort = 8900;
/* The most of an answer other than a 200 that is kept: its reason. */
constexpr size_t kMostReason = 64 * 1024;
/* The most of a JSON answer (the version). */
constexpr size_t kMostAnswer = 1024 * 1024;
/* The most of a set by fields' answer: a line per element changed. */
constexpr size_t kMostChanges = 16 * 1024 * 1024;

/* An answer with a result: a 200, or a 502 of a set read back differently. */
bool resulting(int code)
{
	return code == 200 || code == 502;
}

/* Why no HTTP answer came, by httplib's error. */
std::string unreachable(httplib::Error error, std::chrono::milliseconds timeout)
{
	static const struct {
		httplib::Error error;
		const char *text;
		bool waited; /* the time-out ran out */
	} reasons[] = {
		{ httplib::Error::Connection, "nothing answers there (is tuning-web running?)",
		  false },
		{ httplib::Error::ConnectionTimeout, "no connection", true },
		{ httplib::Error::Read, "no answer", true },
		{ httplib::Error::Write, "the request could not be sent", false },
	};
	for (const auto &r : reasons)
		if (r.error == error)
			return r.text + (r.waited ? " within " + std::to_string(timeout.count()) +
							    " ms (--timeout)"
						  : std::string());
	return httplib::to_string(error);
}

/* The console's reason for an error answer: its JSON "error", else the text. */
std::string reason(const std::string &body, bool json)
{
	if (json) {
		Json j = Json::parse(body, nullptr, false);
		if (j.is_object() && j.contains("error") && j["error"].is_string())
			return j["error"].get<std::string>();
	}
	std::string text = body.substr(0, 240);
	while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
		text.pop_back();
	for (char &ch : text)
		if (!std::isprint(static_cast<unsigned char>(ch)))
			ch = ' ';
	return text.empty() ? "no reason given" : text;
}

/* "name=M&sensor=S": the query of a request on one module. */
std::string moduleQuery(const tc::Module &m, uint32_t sensor)
{
	return "name=" + m.name + "&sensor=" + std::to_string(sensor);
}

/* A JSON answer's "status" (the daemon's answer to a set); -1 without one. */
int statusOf(const Json &j)
{
	return j.is_object() && j.contains("status") && j["status"].is_number_integer()
		       ? j["status"].get<int>()
		       : -1;
}

} /* namespace */

bool viaCommand(const Command &cmd, const Options &o, int &status)
{
	static const char *const through[] = { "version", "get",  "set",     "fields",
					       "raw",	  "nv12", "modules", "help" };
	const std::string name = cmd.name;
	if (std::find(std::begin(through), std::end(through), name) == std::end(through)) {
		status = complain(Usage, name + " does not go through the console (--via)");
		return false;
	}
	std::string lost;
	if (o.has("--host"))
		lost = "--host (the console holds the connection to its daemon)";
	else if (o.has("--opt-param"))
		lost = "--opt-param";
	else if (name == "version" && (o.args.size() > 1 || o.has("-n")))
		lost = "'version " + std::string(o.args.size() > 1 ? "HOST" : "-n") + "'";
	else if ((name == "raw" || name == "nv12") && (o.has("-n") || o.has("--dng")))
		lost = "'" + name + (o.has("-n") ? " -n" : " --dng") + "'";
	if (!lost.empty()) {
		status = complain(Usage, lost + " does not go through the console (--via)");
		return false;
	}
	return true;
}

std::unique_ptr<ViaConsole> ViaConsole::open(const std::string &url, const char *envToken,
					     std::chrono::milliseconds timeout, int &status)
{
	const std::string scheme = "http://";
	const std::string wrong = "--via takes http://HOST[:PORT][/?token=T], not \"" + url + "\"";
	if (url.compare(0, scheme.size(), scheme) != 0) {
		status = complain(Usage, wrong);
		return nullptr;
	}
	const std::string rest = url.substr(scheme.size());
	const size_t end = rest.find_first_of("/?");
	std::string authority = rest.substr(0, end);
	std::string path = end == std::string::npos ? "" : rest.substr(end);
	std::string query;
	if (size_t q = path.find('?'); q != std::string::npos) {
		query = path.substr(q + 1);
		path.erase(q);
	}
	/* The port: after the last colon outside an IPv6 address's brackets. */
	const size_t bracket = authority.rfind(']');
	const size_t colon = authority.rfind(':');
	const bool hasPort =
		colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
	if (!hasPort)
		authority += ":" + std::to_string(kDefaultPort);
	const std::string port = authority.substr(authority.rfind(':') + 1);
	const std::string host = authority.substr(0, authority.rfind(':'));
	char *stop = nullptr;
	const unsigned long portNumber = std::strtoul(port.c_str(), &stop, 10);
	if (host.empty() || port.empty() || *stop || portNumber < 1 || portNumber > 65535 ||
	    (path != "" && path != "/")) {
		status = complain(Usage, wrong);
		return nullptr;
	}
	std::string token;
	for (size_t at = 0; at <= query.size();) {
		size_t amp = query.find('&', at);
		if (amp == std::string::npos)
			amp = query.size();
		const std::string item = query.substr(at, amp - at);
		if (item.compare(0, 6, "token=") == 0)
			token = item.substr(6);
		at = amp + 1;
	}
	if (token.empty() && envToken)
		token = envToken;
	if (token.empty()) {
		status = complain(Usage, "--via needs the console's token: the page's URL with "
					 "?token=T (tuning-web prints it), or $TUNING_WEB_TOKEN");
		return nullptr;
	}
	return std::unique_ptr<ViaConsole>(new ViaConsole(scheme + authority, token, timeout));
}

ViaConsole::ViaConsole(const std::string &base, const std::string &token,
		       std::chrono::milliseconds timeout)
    : base_(base), token_(token), timeout_(timeout), http_(std::make_unique<httplib::Client>(base))
{
	http_->set_connection_timeout(std::min(timeout, std::chrono::milliseconds(10000)));
	http_->set_read_timeout(timeout);
	http_->set_write_timeout(timeout);
}

ViaConsole::~ViaConsole() = default;

bool ViaConsole::request(const char *method, const std::string &path, const std::string &body,
			 const char *type, size_t most, const std::string &what, Reply &reply,
			 int &status)
{
	/*
	 * The answer's body as it comes, for either method: no more of it than
	 * an answer with a result may hold (a 200, or a 502 of a set read back
	 * differently, which carries its changes), or else a reason. A result
	 * cut at its bound is refused; a reason cut at its bound is still said
	 * as far as it came.
	 */
	httplib::Request req;
	req.method = method;
	req.path = path;
	req.headers = { { "X-Tuning-Token", token_ } };
	if (type) {
		req.headers.emplace("Content-Type", type);
		req.body = body;
	}
	req.response_handler = [&reply](const httplib::Response &r) {
		reply.code = r.status;
		reply.json = r.get_header_value("Content-Type").find("json") != std::string::npos;
		reply.frames = r.get_header_value("X-Frames");
		return true;
	};
	req.content_receiver = [&reply, most](const char *data, size_t n, uint64_t, uint64_t) {
		const size_t room = resulting(reply.code) ? most : kMostReason;
		if (n > room - reply.body.size()) {
			reply.over = true;
			reply.room = room;
			return false;
		}
		reply.body.append(data, n);
		return true;
	};
	httplib::Result r = http_->send(req);
	if (!r && !reply.over) {
		status = complain(Failed, "cannot reach the console at " + base_ + ": " +
						  unreachable(r.error(), timeout_));
		return false;
	}
	if (reply.over && resulting(reply.code)) {
		status = complain(Failed, "the console at " + base_ + " answered " + what +
						  " with more than " + std::to_string(reply.room) +
						  " bytes: refused");
		return false;
	}
	return true;
}

/* Whether a 200's body is the expected bytes; else its line (Failed). */
bool ViaConsole::sized(const Reply &reply, size_t expected, const std::string &what, int &status)
{
	if (reply.body.size() == expected)
		return true;
	status = complain(Failed, "the console at " + base_ + " answered " + what + " with " +
					  std::to_string(reply.body.size()) + " bytes, not " +
					  std::to_string(expected) + ": refused");
	return false;
}

/* The line and exit status of an error answer. */
int ViaConsole::failed(const Reply &reply, const std::string &what)
{
	const std::string why = reason(reply.body, reply.json);
	switch (reply.code) {
	case 403:
		return complain(Failed, "the console at " + base_ + " refused " + what + " (" +
						why +
						"): is the token right? (the page URL's ?token=, "
						"or $TUNING_WEB_TOKEN)");
	case 503:
		return complain(Failed, "the console at " + base_ + " has no board for " + what +
						": " + why);
	case 400:
	case 411:
	case 413:
		return complain(Usage, why); /* nothing went to the board */
	case 409:
	case 502:
		return complain(Failed, why);
	default:
		return complain(Failed, "the console at " + base_ + " answered " + what +
						" with HTTP " + std::to_string(reply.code) + ": " +
						why);
	}
}

std::optional<uint32_t> ViaConsole::version(int &status)
{
	Reply reply;
	if (!request("GET", "/api/version", "", nullptr, kMostAnswer, "the version", reply, status))
		return std::nullopt;
	if (reply.code != 200) {
		status = failed(reply, "the version");
		return std::nullopt;
	}
	Json j = Json::parse(reply.body, nullptr, false);
	if (!j.is_object() || !j.contains("version") || !j["version"].is_number_unsigned() ||
	    j["version"].get<uint64_t>() > UINT32_MAX) {
		status = complain(Failed, "the console at " + base_ +
						  " gave no version: " + reason(reply.body, false));
		return std::nullopt;
	}
	return j["version"].get<uint32_t>();
}

std::optional<std::vector<uint8_t>> ViaConsole::get(const tc::Module &m, uint32_t len,
						    uint32_t sensor, int &status)
{
	Reply reply;
	if (!request("GET", "/api/module?" + moduleQuery(m, sensor) + "&len=" + std::to_string(len),
		     "", nullptr, len, "the get of " + m.name, reply, status))
		return std::nullopt;
	if (reply.code != 200) {
		status = failed(reply, "the get of " + m.name);
		return std::nullopt;
	}
	if (!sized(reply, len, "the get of " + m.name, status))
		return std::nullopt;
	return std::vector<uint8_t>(reply.body.begin(), reply.body.end());
}

int ViaConsole::set(const tc::Module &m, const std::vector<uint8_t> &payload, uint32_t sensor,
		    bool force, int &status)
{
	Reply reply;
	if (!request("POST",
		     "/api/module?" + moduleQuery(m, sensor) + "&force=" + (force ? "1" : "0"),
		     std::string(payload.begin(), payload.end()), "application/octet-stream",
		     kMostAnswer, "the set of " + m.name, reply, status))
		return -1;
	if (reply.code != 200) {
		status = failed(reply, "the set of " + m.name);
		return -1;
	}
	const int answer = statusOf(Json::parse(reply.body, nullptr, false));
	if (answer < 0)
		status = complain(Failed, "the console at " + base_ +
						  " gave no status for the set of " + m.name +
						  ": " + reason(reply.body, false));
	return answer;
}

std::optional<std::vector<uint8_t>> ViaConsole::frame(bool raw, unsigned width, unsigned height,
						      uint32_t sensor, unsigned frames, int &status)
{
	const size_t expected =
		size_t(raw ? tc::rawFrameBytes(width, height) : tc::nv12FrameBytes(width, height)) *
		frames;
	Reply reply;
	if (!request("GET",
		     std::string("/api/frame?kind=") + (raw ? "raw" : "nv12") + "&width=" +
			     std::to_string(width) + "&height=" + std::to_string(height) +
			     "&sensor=" + std::to_string(sensor),
		     "", nullptr, expected, std::string("the ") + (raw ? "raw" : "NV12") + " frame",
		     reply, status))
		return std::nullopt;
	if (reply.code != 200) {
		status = failed(reply, std::string("the ") + (raw ? "raw" : "NV12") + " frame");
		return std::nullopt;
	}
	if (reply.frames != std::to_string(frames)) {
		const bool two = reply.frames == "2";
		status = complain(Usage,
				  "the console's board has WDR " + std::string(two ? "on" : "off") +
					  " for sensor " + std::to_string(sensor) + " (" +
					  (two ? "two frames" : "one frame") +
					  "); the request is for " + (frames == 2 ? "two" : "one") +
					  ": give --wdr " + (two ? "1" : "0") + ": not saved");
		return std::nullopt;
	}
	if (!sized(reply, expected, std::string("the ") + (raw ? "raw" : "NV12") + " frame",
		   status))
		return std::nullopt;
	return std::vector<uint8_t>(reply.body.begin(), reply.body.end());
}

bool ViaConsole::setFields(const tc::Module &m, const std::vector<tc::FieldEdit> &edits,
			   uint32_t sensor, bool allowZeros, FieldSet &out, int &status)
{
	/* In the order given, as the direct path applies them. */
	nlohmann::ordered_json body = nlohmann::ordered_json::object();
	for (const tc::FieldEdit &e : edits) {
		if (e.ref.field && e.ref.field->text)
			body[e.address] = e.text;
		else if (e.values.size() == 1)
			body[e.address] = e.values[0];
		else
			body[e.address] = e.values;
	}
	Reply reply;
	if (!request("POST",
		     "/api/fields?" + moduleQuery(m, sensor) +
			     "&allowZeros=" + (allowZeros ? "1" : "0"),
		     body.dump(), "application/json", kMostChanges, "the set of " + m.name, reply,
		     status))
		return false;
	Json j = Json::parse(reply.body, nullptr, false);
	/* A 502 with the changes is a read back that differs: still an answer. */
	const bool answered = resulting(reply.code) && j.is_object() && j.contains("changes") &&
			      j["changes"].is_array();
	if (!answered) {
		status = failed(reply, "the set of " + m.name);
		return false;
	}
	out.answer = statusOf(j);
	for (const Json &line : j["changes"])
		if (line.is_string())
			out.changes.push_back(line.get<std::string>());
	if (reply.code != 200)
		out.error = reason(reply.body, true);
	return true;
}

} /* namespace cli */
