/* SPDX-License-Identifier: MIT */
/*
 * ConsoleAccess (cli_console.h) on libcurl and nlohmann's JSON: one HTTP
 * request for each call, the token in X-Tuning-Token, the whole request
 * within its deadline (CURLOPT_TIMEOUT_MS), the head and the body counted
 * by their callbacks and cut at their bounds, and JSON parsed through a
 * SAX filter that stops at kMostDepth.
 */
#include "client/cli_console.h"

#include <cctype>
#include <cstdlib>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace cli
{

using Json = nlohmann::json;

struct ConsoleAccess::Call {
	const char *method = "GET";
	std::string path;
	std::string body;
	const char *type = nullptr; /* of the body; null: none */
	size_t most = kMostJson;    /* the most of a 200's body */
	std::string what;	    /* "the get of awb", for messages */
	const tc::Progress *progress = nullptr;
	std::chrono::milliseconds wait{ 0 }; /* 0: the time-out */
};

struct ConsoleAccess::Reply {
	long code = 0;
	std::string body;
	bool json = false;
	std::string frames; /* X-Frames of a capture */
	size_t head = 0;    /* bytes of status line and headers so far */
	bool headOver = false;
	bool over = false; /* the body came longer than allowed */
	size_t room = 0;   /* what was allowed, when it did */
	const Call *call = nullptr;
};

namespace
{

constexpr uint16_t kDefaultPort = 8900;

/* An answer with a result: a 200 (and its size is the call's bound). */
bool resulting(long code)
{
	return code == 200;
}

/* The DOM parser of nlohmann's JSON behind a filter that stops past kMostDepth. */
class BoundedSax
{
public:
	explicit BoundedSax(Json &j) : dom_(j, false) {}
	bool deep = false;

	bool null() { return dom_.null(); }
	bool boolean(bool v) { return dom_.boolean(v); }
	bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
	bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
	bool number_float(Json::number_float_t v, const std::string &s)
	{
		return dom_.number_float(v, s);
	}
	bool string(std::string &v) { return dom_.string(v); }
	bool binary(Json::binary_t &v) { return dom_.binary(v); }
	bool key(std::string &k) { return dom_.key(k); }
	bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
	bool end_object()
	{
		depth_--;
		return dom_.end_object();
	}
	bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
	bool end_array()
	{
		depth_--;
		return dom_.end_array();
	}
	template <class Exception>
	bool parse_error(std::size_t, const std::string &, const Exception &)
	{
		return false;
	}

private:
	bool deeper()
	{
		if (++depth_ <= ConsoleAccess::kMostDepth)
			return true;
		deep = true;
		return false;
	}
	nlohmann::detail::json_sax_dom_parser<Json> dom_;
	unsigned depth_ = 0;
};

/* The JSON of text, or a discarded value when it is not JSON or nested too deep. */
Json parseJson(const std::string &text)
{
	Json j;
	BoundedSax sax(j);
	if (!Json::sax_parse(text, &sax) || sax.deep)
		return Json(Json::value_t::discarded);
	return j;
}

/* The console's reason for an error answer: its JSON "error", else the text. */
std::string reason(const std::string &body, bool json)
{
	if (json) {
		Json j = parseJson(body);
		if (j.is_object() && j.contains("error") && j["error"].is_string()) {
			std::string text = j["error"].get<std::string>();
			for (char &ch : text)
				if (std::iscntrl(static_cast<unsigned char>(ch)))
					ch = ' ';
			return text;
		}
	}
	std::string text = body.substr(0, 240);
	while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
		text.pop_back();
	for (char &ch : text)
		if (!std::isprint(static_cast<unsigned char>(ch)))
			ch = ' ';
	return text.empty() ? "no reason given" : text;
}

/* A JSON answer's "status" (the daemon's answer to a set); -1 without one. */
int statusOf(const Json &j)
{
	return j.is_object() && j.contains("status") && j["status"].is_number_integer()
		       ? j["status"].get<int>()
		       : -1;
}

std::string where(const tc::Where &at)
{
	return "&opt=" + std::to_string(at.optParam) + "&sensor=" + std::to_string(at.sensor);
}

/* A header line's value when its name is name (in lower case); else nullopt. */
std::optional<std::string> headerValue(const std::string &line, const char *name)
{
	const size_t colon = line.find(':');
	if (colon == std::string::npos)
		return std::nullopt;
	std::string key = line.substr(0, colon);
	for (char &ch : key)
		ch = char(std::tolower(static_cast<unsigned char>(ch)));
	if (key != name)
		return std::nullopt;
	std::string value = line.substr(colon + 1);
	while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
		value.erase(0, 1);
	while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
		value.pop_back();
	return value;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
	auto &reply = *static_cast<ConsoleAccess::Reply *>(user);
	const size_t n = size * count;
	reply.head += n;
	if (reply.head > ConsoleAccess::kMostHead) {
		reply.headOver = true;
		return 0;
	}
	const std::string line(data, n);
	if (line.compare(0, 5, "HTTP/") == 0) { /* a new head (after a 100 Continue) */
		const size_t space = line.find(' ');
		reply.code = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
		reply.json = false;
		reply.frames.clear();
	} else if (auto type = headerValue(line, "content-type")) {
		reply.json = type->find("json") != std::string::npos;
	} else if (auto frames = headerValue(line, "x-frames")) {
		reply.frames = *frames;
	}
	return n;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
	auto &reply = *static_cast<ConsoleAccess::Reply *>(user);
	const size_t n = size * count;
	const size_t room = resulting(reply.code) ? reply.call->most : ConsoleAccess::kMostReason;
	if (n > room - reply.body.size()) {
		reply.over = true;
		reply.room = room;
		return 0;
	}
	reply.body.append(data, n);
	if (resulting(reply.code) && reply.call->progress && *reply.call->progress)
		(*reply.call->progress)(reply.body.size(), reply.call->most);
	return n;
}

} /* namespace */

std::unique_ptr<ConsoleAccess> ConsoleAccess::fromUrl(const std::string &url, const char *envToken,
						      std::chrono::milliseconds timeout,
						      std::string &error, bool &tokenInUrl)
{
	const std::string scheme = "http://";
	const std::string wrong = "--via takes http://HOST[:PORT][/], not \"" + url + "\"";
	if (url.compare(0, scheme.size(), scheme) != 0) {
		error = wrong;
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
		error = wrong;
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
	tokenInUrl = !token.empty();
	if (token.empty() && envToken)
		token = envToken;
	if (token.empty()) {
		error = "--via needs the console's token: in $TUNING_WEB_TOKEN (tuning-web prints "
			"it), or leave --via out and the tool finds the running console itself";
		return nullptr;
	}
	return std::make_unique<ConsoleAccess>(authority, token, timeout);
}

ConsoleAccess::ConsoleAccess(const std::string &address, const std::string &token,
			     std::chrono::milliseconds timeout)
    : base_("http://" + address), token_(token), timeout_(timeout),
      curl_(nullptr, [](void *handle) { curl_easy_cleanup(handle); })
{
	static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
	if (global == CURLE_OK)
		curl_.reset(curl_easy_init());
}

ConsoleAccess::~ConsoleAccess() = default;

bool ConsoleAccess::request(Call &call, Reply &reply, std::string &error)
{
	CURL *curl = curl_.get();
	if (!curl) {
		error = "cannot reach the console at " + base_ + ": libcurl did not start";
		return false;
	}
	reply.call = &call;
	const auto wait = call.wait.count() ? call.wait : timeout_;
	/* A large reply has a second more for each kMinRate bytes. */
	const long deadline = long(wait.count() + int64_t(call.most / kMinRate) * 1000);
	char detail[CURL_ERROR_SIZE] = "";
	const std::string url = base_ + call.path;
	const std::string tokenHeader = "X-Tuning-Token: " + token_;
	const std::string typeHeader = std::string("Content-Type: ") + (call.type ? call.type : "");
	curl_slist *headers = curl_slist_append(nullptr, tokenHeader.c_str());
	if (call.type) {
		headers = curl_slist_append(headers, typeHeader.c_str());
		headers = curl_slist_append(headers, "Expect:");
	}
	std::unique_ptr<curl_slist, void (*)(curl_slist *)> held(headers, curl_slist_free_all);
	curl_easy_reset(curl);
	curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
	curl_easy_setopt(curl, CURLOPT_PROXY, ""); /* never through an $http_proxy */
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
	curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
	curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, deadline);
	curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
			 long(std::min(wait, std::chrono::milliseconds(10000)).count()));
	curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
			 curl_off_t(std::max(call.most, kMostReason)));
	curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
	curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
	if (std::string(call.method) == "POST") {
		curl_easy_setopt(curl, CURLOPT_POST, 1L);
		curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
		curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body.size()));
	}
	const CURLcode result = curl_easy_perform(curl);
	const std::string at = "the console at " + base_;
	if (reply.headOver) {
		error = at + " answered " + call.what +
			" with a status line and headers of more than " +
			std::to_string(kMostHead) + " bytes: refused";
		return false;
	}
	if (reply.over && resulting(reply.code)) {
		error = at + " answered " + call.what + " with more than " +
			std::to_string(reply.room) + " bytes: refused";
		return false;
	}
	if (result == CURLE_FILESIZE_EXCEEDED) {
		error = at + " answered " + call.what + " with more than " +
			std::to_string(std::max(call.most, kMostReason)) + " bytes: refused";
		return false;
	}
	if (result == CURLE_OK || reply.over) /* a reason cut at its bound is said as it came */
		return true;
	/* libcurl's own bound on one line of the head (100 KiB) ends a transfer as out of memory.
	 */
	if (result == CURLE_OUT_OF_MEMORY) {
		error = at + " answered " + call.what +
			" with a status line or header line past libcurl's bound (" +
			std::to_string(CURL_MAX_HTTP_HEADER) + " bytes): refused";
		return false;
	}
	std::string why;
	if (result == CURLE_COULDNT_CONNECT)
		why = "nothing answers there (is tuning-web running?)";
	else if (result == CURLE_OPERATION_TIMEDOUT)
		why = "no whole answer to " + call.what + " within " + std::to_string(deadline) +
		      " ms (--timeout)";
	else
		why = std::string(curl_easy_strerror(result)) + (*detail ? ": " : "") + detail;
	error = "cannot reach " + at + ": " + why;
	return false;
}

/* The line of an error answer. */
std::string ConsoleAccess::failed(const Reply &reply, const std::string &what) const
{
	const std::string why = reason(reply.body, reply.json);
	const std::string at = "the console at " + base_;
	switch (reply.code) {
	case 403:
		return at + " refused " + what + " (" + why +
		       "): is the token right? ($TUNING_WEB_TOKEN, or the console file)";
	case 503:
		return at + " has no board for " + what + ": " + why;
	case 400:
	case 409:
	case 411:
	case 413:
	case 502:
		return why;
	default:
		return at + " answered " + what + " with HTTP " + std::to_string(reply.code) +
		       ": " + why;
	}
}

bool ConsoleAccess::answers(std::chrono::milliseconds wait, std::string &why)
{
	Call call;
	call.path = "/api/state";
	call.what = "the state";
	call.wait = wait;
	Reply reply;
	return answered(call, reply, why);
}

bool ConsoleAccess::answered(Call &call, Reply &reply, std::string &error)
{
	if (!request(call, reply, error))
		return false;
	if (reply.code == 200)
		return true;
	error = failed(reply, call.what);
	return false;
}

std::optional<uint32_t> ConsoleAccess::version(std::string &error)
{
	Call call;
	call.path = "/api/version";
	call.what = "the version";
	Reply reply;
	if (!answered(call, reply, error))
		return std::nullopt;
	Json j = parseJson(reply.body);
	if (!j.is_object() || !j.contains("version") || !j["version"].is_number_unsigned() ||
	    j["version"].get<uint64_t>() > UINT32_MAX) {
		error = "the console at " + base_ +
			" gave no version: " + reason(reply.body, false);
		return std::nullopt;
	}
	return j["version"].get<uint32_t>();
}

namespace
{

/* Whether a 200's body is the expected bytes; else its line. */
bool sized(const std::string &at, const std::string &body, size_t expected, const std::string &what,
	   std::string &error)
{
	if (body.size() == expected)
		return true;
	error = at + " answered " + what + " with " + std::to_string(body.size()) + " bytes, not " +
		std::to_string(expected) + ": refused";
	return false;
}

} /* namespace */

std::optional<std::vector<uint8_t>> ConsoleAccess::bytes(Call &call, size_t len, std::string &error)
{
	Reply reply;
	if (!answered(call, reply, error))
		return std::nullopt;
	if (!sized("the console at " + base_, reply.body, len, call.what, error))
		return std::nullopt;
	return std::vector<uint8_t>(reply.body.begin(), reply.body.end());
}

std::optional<std::vector<uint8_t>> ConsoleAccess::get(const tc::Module &m, uint32_t len,
						       const tc::Where &at, std::string &error)
{
	Call call;
	call.path = "/api/board/block?name=" + m.name + "&len=" + std::to_string(len) + where(at);
	call.most = len;
	call.what = "the get of " + m.name;
	return bytes(call, len, error);
}

int ConsoleAccess::set(const tc::Module &m, const std::vector<uint8_t> &payload,
		       const tc::Where &at, std::string &error)
{
	Call call;
	call.method = "POST";
	call.path = "/api/board/block?name=" + m.name + where(at);
	call.body.assign(payload.begin(), payload.end());
	call.type = "application/octet-stream";
	call.what = "the set of " + m.name;
	Reply reply;
	if (!answered(call, reply, error))
		return -1;
	const int answer = statusOf(parseJson(reply.body));
	if (answer < 0)
		error = "the console at " + base_ + " gave no status for " + call.what + ": " +
			reason(reply.body, false);
	return answer;
}

tc::CaptureResult ConsoleAccess::captureRaw(const tc::RawRequest &request, tc::RawCapture &out,
					    std::string &reason)
{
	const tc::Module top = *tc::findModule("top");
	auto block = get(top, request.topBytes, { 0, request.sensorId }, reason);
	if (!block)
		return tc::CaptureResult::Failed;
	out.wdr = tc::topWdrEnable(*block, request.sensorId);
	out.frames = out.wdr == 1 ? 2 : 1;
	const uint64_t total = out.wdr ? 2 * request.frameBytes : request.frameBytes;
	const uint64_t bound = std::min<uint64_t>(request.maxBytes, UINT32_MAX);
	if (request.check && !(reason = request.check(out.wdr)).empty())
		return tc::CaptureResult::Refused;
	if (total > bound) {
		reason = "a reply of " + std::to_string(total) + " bytes is too large (at most " +
			 std::to_string(bound) + ")";
		return tc::CaptureResult::Refused;
	}
	Call call;
	call.path = "/api/board/capture?bytes=" + std::to_string(request.frameBytes) +
		    "&top=" + std::to_string(request.topBytes) + "&wdr=" + std::to_string(out.wdr) +
		    where({ request.optParam, request.sensorId });
	call.most = size_t(total);
	call.what = "the raw capture";
	call.progress = &request.progress;
	Reply reply;
	if (!this->request(call, reply, reason))
		return tc::CaptureResult::Failed;
	if (reply.code == 409) {
		reason = failed(reply, call.what);
		return tc::CaptureResult::Refused;
	}
	if (reply.code != 200) {
		reason = failed(reply, call.what);
		return tc::CaptureResult::Failed;
	}
	if (!sized("the console at " + base_, reply.body, size_t(total), call.what, reason))
		return tc::CaptureResult::Failed;
	out.bytes.assign(reply.body.begin(), reply.body.end());
	return tc::CaptureResult::Captured;
}

std::optional<std::vector<uint8_t>> ConsoleAccess::file(uint32_t kind, uint32_t len,
							const tc::Where &at,
							const tc::Progress &progress,
							std::string &error)
{
	const char *name = kind == tc::Raw ? "raw" : kind == tc::Nv12 ? "nv12" : "iq";
	Call call;
	call.path = std::string("/api/board/file?kind=") + name + "&len=" + std::to_string(len) +
		    where(at);
	call.most = len;
	call.what = kind == tc::Raw    ? "the raw frame"
		    : kind == tc::Nv12 ? "the NV12 frame"
				       : "the sensor-setting file";
	call.progress = &progress;
	return bytes(call, len, error);
}

} /* namespace cli */
