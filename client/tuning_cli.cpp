// SPDX-License-Identifier: MIT
/*
 * tuning-cli: talk to the ISP tuning server from a terminal.
 *
 * Each command connects to --host (default 127.0.0.1:9000, or TUNING_HOST),
 * makes its requests and prints what came back; "shell" keeps one
 * connection for many commands and prints day/night notifications as they
 * arrive. Sizes come from the board profile (board_profile.h) unless given.
 * Files hold payloads exactly as they cross the connection: a set payload's
 * last byte is its trailer (the module's dataMode), which "set", "poke" and
 * "restore" put in place ("set --raw" sends a file's bytes exactly). Where
 * the profile names a module's fields, get, set and diff go by those names
 * (cli_fields.h).
 *
 * Commands are a table (name, arguments, options, help, function); each
 * returns its exit status and reports a failure in one line on stderr, so
 * the same functions serve a single command and a line of the shell.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "client/board_profile.h"
#include "client/calibrate.h"
#include "client/cli_dng.h"
#include "client/cli_fields.h"
#include "client/cli_stats.h"
#include "client/cli_tuning_file.h"
#include "client/param_files.h"
#include "client/picture.h"
#include "client/tuning_client.h"

namespace
{

/* Exit statuses. */
enum : int {
	Ok = 0,
	Failed = 1, /* no answer, a transfer that broke, or an answer that is wrong */
	Usage = 2,  /* the command line or a local file is wrong; nothing was sent */
};

const char overview[] =
	"usage: tuning-cli [--host HOST[:PORT]] [--profile FILE] COMMAND [ARGS] [OPTIONS]\n"
	"       tuning-cli help [COMMAND]     (or COMMAND --help)\n"
	"\n"
	"commands:\n";

const char closing[] =
	"\n"
	"common options:\n"
	"  --host HOST[:PORT]  the server (default 127.0.0.1:9000, or $TUNING_HOST)\n"
	"  --profile FILE      the board profile: module sizes, frame geometry and format\n"
	"                      (default $TUNING_PROFILE, ~/.config/tuning-cli/profile, or the\n"
	"                      simulated board's; 'tuning-cli profile' shows which)\n"
	"  --timeout MS        how long to wait for the server's next byte, 1 to 3600000 (by\n"
	"                      default 10 s, NV12 15 s, raw 20 s: a WDR capture may wait twice\n"
	"                      5 s); a whole reply may take that and 1 s for each 256 KiB\n"
	"MODULE is a name in any case (top, blc, ..., awb, ae-info, ae-limits, awb-info,\n"
	"data-info; see 'modules') or a dataMode number. -o - writes to standard output.\n"
	"\n"
	"exit status: 0 done; 1 the server did not answer, the transfer broke, or its answer\n"
	"is wrong (a set answered 3, an all-zero frame or block, a reply that is not a\n"
	"version), or 'diff' found differences; 2 a wrong command line or local file\n"
	"(nothing was sent).\n"
	"\n"
	"The server serves one client at a time: a second tool connects, but gets no answer\n"
	"until the first one disconnects; after --timeout it gives up and says the server\n"
	"serves another client.\n"
	"tuning_server_dn pushes a notification (01 01 01 01) on a day/night change; the\n"
	"tool takes those already waiting before each request and reports them.\n"
	"One that the server sends while a request is on the wire cannot be told from a get\n"
	"or file reply starting with 01 01 01 01; use 'watch' or 'shell' for notifications.\n";

struct Options {
	std::string host = "127.0.0.1:9000";
	std::string profileFile;
	std::vector<std::string> args;
	std::map<std::string, std::string> values;
	std::set<std::string> flags;
	bool help = false;

	std::optional<std::string> value(const std::string &key) const
	{
		auto it = values.find(key);
		if (it == values.end())
			return std::nullopt;
		return it->second;
	}
	bool has(const std::string &key) const { return values.count(key) || flags.count(key); }
};

const char *const valueOptions[] = { "--host",	    "--profile", "-n",	  "-o",	     "--sensor",
				     "--opt-param", "--timeout", "--png", "--width", "--height",
				     "--bits",	    "--bayer",	 "--wdr", "--count", "--roi",
				     "--histogram", "--capture", "--dng", "--black", "--chart" };
const char *const flagOptions[] = { "--tag",   "--force",	"--fields", "--markdown",
				    "--hex",   "--raw",		"--nv12",   "--json",
				    "--apply", "--allow-zeros", "--file",   "--dry-run" };
const char *const commonOptions[] = { "--host", "--profile", "--timeout" };

int complain(int status, const std::string &message)
{
	std::fprintf(stderr, "tuning-cli: %s\n", message.c_str());
	return status;
}

std::string timeStamp()
{
	timeval tv{};
	gettimeofday(&tv, nullptr);
	tm local{};
	localtime_r(&tv.tv_sec, &local);
	char text[32];
	std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
		      local.tm_sec, long(tv.tv_usec / 1000));
	return text;
}

void announce(FILE *to)
{
	std::fprintf(to, "%s day/night notification\n", timeStamp().c_str());
	std::fflush(to);
}

/* The state a command runs in: a single command's, or the shell's (one connection). */
struct Context {
	Options o;
	tc::Client *client = nullptr; /* the shell's connection; null: connect on demand */
	tc::Client own;
	std::optional<tc::BoardProfile> profile;
	bool profileTried = false;
	std::string profileError;
	FILE *info = stdout;	    /* where messages go (stderr while data go to stdout) */
	int connectStatus = Failed; /* why connection() gave none */

	tc::Client *connection()
	{
		tc::Client *c = client ? client : &own;
		if (c->connected())
			return c;
		std::string name, port, error;
		if (!tc::splitHost(o.host, 9000, name, port, error)) {
			connectStatus = complain(Usage, error);
			return nullptr;
		}
		if (!c->connect(o.host)) {
			complain(Failed, c->error());
			return nullptr;
		}
		if (!client)
			c->onNotification([] {
				std::fprintf(stderr,
					     "tuning-cli: %s day/night notification (taken off "
					     "the connection before the request)\n",
					     timeStamp().c_str());
			});
		return c;
	}

	const tc::BoardProfile *board()
	{
		if (!profileTried) {
			profileTried = true;
			profile = o.profileFile.empty()
					  ? tc::loadDefaultProfile(profileError)
					  : tc::loadProfile(o.profileFile, profileError);
		}
		return profile ? &*profile : nullptr;
	}

	std::string profileName()
	{
		const tc::BoardProfile *p = board();
		return p ? "profile " + p->path : profileError;
	}
};

/* A number option; status Usage (with its line) when the text is not one. */
bool number(const std::string &text, const std::string &what, uint32_t &out, int &status)
{
	char *end = nullptr;
	errno = 0;
	unsigned long long v = std::strtoull(text.c_str(), &end, 0);
	if (text.empty() || text[0] == '-' || *end || errno || v > 0xffffffffULL) {
		status = complain(Usage, "bad " + what + ": \"" + text + "\"");
		return false;
	}
	out = uint32_t(v);
	return true;
}

/* --timeout: 1 ms to the client's longest wait. */
bool timeoutOption(const std::string &text, std::chrono::milliseconds &out, int &status)
{
	uint32_t ms = 0;
	if (!number(text, "--timeout", ms, status))
		return false;
	if (ms < 1 || ms > uint32_t(tc::Client::kMaxTimeout.count())) {
		status = complain(Usage, "--timeout is 1 to " +
						 std::to_string(tc::Client::kMaxTimeout.count()) +
						 " ms, not " + text);
		return false;
	}
	out = std::chrono::milliseconds(ms);
	return true;
}

bool optionNumber(const Context &c, const std::string &key, uint32_t fallback, uint32_t &out,
		  int &status)
{
	auto v = c.o.value(key);
	out = fallback;
	return !v || number(*v, key, out, status);
}

/* The two header words a request takes from --opt-param and --sensor. */
struct Address {
	uint32_t optParam = 0;
	uint32_t sensor = 0;
};

bool addressOptions(const Context &c, Address &a, int &status, uint32_t optParamFallback = 0)
{
	return optionNumber(c, "--opt-param", optParamFallback, a.optParam, status) &&
	       optionNumber(c, "--sensor", 0, a.sensor, status);
}

/* A local file's bytes; a FIFO or device is refused, not waited on. */
tc::FileRead readFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error)
{
	std::string reason;
	tc::FileRead got = tc::readRegularFile(path, bytes, reason);
	if (got != tc::FileRead::Ok)
		error = "cannot read " + path + ": " + reason;
	return got;
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
	if (path == "-")
		return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
		       std::fflush(stdout) == 0;
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
	return bool(out);
}

/* The directory of path exists and may be written: checked before a download starts. */
bool writable(const std::string &path)
{
	if (path == "-")
		return true;
	size_t slash = path.rfind('/');
	std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
	struct stat st {
	};
	if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
		return false;
	return access(dir.c_str(), W_OK) == 0;
}

/* A progress bar on a terminal, for transfers of more than 1 MiB. */
tc::Progress progressBar(size_t total)
{
	if (!isatty(STDERR_FILENO) || total < (1u << 20))
		return {};
	return [last = -1](size_t done, size_t all) mutable {
		int percent = int(done * 100 / all);
		if (percent == last)
			return;
		last = percent;
		int filled = percent * 40 / 100;
		std::fprintf(stderr, "\r[%.*s%*s] %3d%% %.1f/%.1f MiB", filled,
			     "########################################", 40 - filled, "", percent,
			     double(done) / (1 << 20), double(all) / (1 << 20));
		if (done == all)
			std::fprintf(stderr, "\n");
	};
}

/* A request that failed: the connection is out of step, so it is closed. */
int transferFailed(tc::Client &client)
{
	int status = complain(Failed, client.error());
	client.close();
	return status;
}

/*
 * A get of module m (size bytes) for the request's address, on the tool's
 * connection; nullopt with status (and its line said) when there is none.
 */
std::optional<std::vector<uint8_t>> readModule(Context &c, const tc::Module &m, uint32_t size,
					       const Address &a, int &status)
{
	tc::Client *client = c.connection();
	if (!client) {
		status = c.connectStatus;
		return std::nullopt;
	}
	auto block = client->get(m.getMode, size, a.optParam, a.sensor);
	if (!block)
		status = transferFailed(*client);
	return block;
}

bool moduleArg(Context &c, size_t index, tc::Module &m, int &status)
{
	auto found = tc::findModule(c.o.args[index]);
	if (!found) {
		status = complain(Usage, "unknown module \"" + c.o.args[index] +
						 "\" (see 'tuning-cli modules')");
		return false;
	}
	m = *found;
	return true;
}

/* The size of module m: -n, else the profile's; a line when neither has one. */
bool moduleSize(Context &c, const tc::Module &m, uint32_t &size, int &status)
{
	const tc::BoardProfile *p = c.board();
	const uint32_t known = p ? p->moduleSize(m.name).value_or(0) : 0; /* 0: unknown */
	if (!p && c.o.profileFile.size()) {
		status = complain(Usage, c.profileError);
		return false;
	}
	if (auto n = c.o.value("-n")) {
		if (!number(*n, "-n", size, status))
			return false;
		if (known && size > known)
			std::fprintf(
				stderr,
				"tuning-cli: note: %s has %u bytes on this board (%s); the bytes "
				"past them come back as zeros\n",
				m.name.c_str(), known, c.profileName().c_str());
		return true;
	}
	if (!known) {
		status = complain(Usage, "no size for " + m.name +
						 ": give -n BYTES, or add \"module " + m.name +
						 " BYTES\" to the board profile (" +
						 c.profileName() + ")");
		return false;
	}
	size = known;
	return true;
}

/* ---- the commands ---- */

int cmdVersion(Context &c)
{
	if (c.o.args.size() > 1) {
		if (c.client)
			return complain(Usage, "the shell's connection is to " + c.o.host +
						       "; 'version' takes no host here");
		c.o.host = c.o.args[1];
	}
	int status = Ok;
	uint32_t len = 8;
	if (!optionNumber(c, "-n", 8, len, status))
		return status;
	tc::Client *client = c.connection();
	if (!client)
		return c.connectStatus;
	auto reply = client->version(len);
	if (!reply)
		return transferFailed(*client);
	auto v = tc::versionNumber(*reply);
	if (!v || !tc::plausibleVersion(*v)) {
		std::string got = reply->empty() ? "nothing" : tc::hexBytes(*reply, 8);
		return complain(Failed, "the reply (" + got + ") is not a version number: is " +
						c.o.host + " a tuning server?");
	}
	std::fprintf(c.info, "version %u\n", *v);
	return Ok;
}

/* A get that came back all zeros: the driver answered nothing (see 'fail' on the board). */
std::string zeroBlock(const std::string &module, uint32_t size)
{
	return module + ": all " + std::to_string(size) +
	       " bytes are zero: the driver gave no parameters (see the daemon's log; "
	       "--allow-zeros takes them)";
}

int cmdGet(Context &c)
{
	tc::Module m;
	uint32_t size = 0;
	Address a;
	int status = Ok;
	if (!moduleArg(c, 1, m, status))
		return status;
	if (m.getMode == tc::noMode)
		return complain(Usage, m.name + " can only be written");
	if (!moduleSize(c, m, size, status) || !addressOptions(c, a, status))
		return status;
	auto out = c.o.value("-o");
	if (out && !writable(*out))
		return complain(Usage, "cannot write " + *out);
	auto reply = readModule(c, m, size, a, status);
	if (!reply)
		return status;
	if (!reply->empty() && tc::allZero(*reply) && !c.o.has("--allow-zeros"))
		return complain(Failed, zeroBlock(m.name, size) + (out ? "; not saved" : ""));
	if (!out) {
		const tc::BoardProfile *p = c.board();
		const bool named = p && !p->fields(m.name).empty() && !c.o.has("--hex");
		std::fputs((named ? tc::fieldValuesText(*p, m.name, *reply) : tc::hexDump(*reply))
				   .c_str(),
			   c.info);
		return Ok;
	}
	if (!writeFile(*out, *reply))
		return complain(Failed, "cannot write " + *out);
	std::fprintf(c.info, "%s: %u bytes saved to %s\n", m.name.c_str(), size, out->c_str());
	return Ok;
}

/* Sends payload as module m; prints the status; Failed unless accepted. */
int sendSet(Context &c, tc::Client &client, const tc::Module &m,
	    const std::vector<uint8_t> &payload, const std::string &label)
{
	Address a;
	int status = Ok;
	if (!addressOptions(c, a, status))
		return status;
	int answer = client.set(m.setMode, payload, a.optParam, a.sensor);
	if (answer < 0)
		return transferFailed(client);
	std::fprintf(c.info, "%sstatus %d: %s\n", label.c_str(), answer,
		     tc::statusText(answer).c_str());
	if (answer == tc::Accepted)
		return Ok;
	if (answer == tc::Rejected && !payload.empty() && payload.back() != uint8_t(m.setMode)) {
		char why[160];
		std::snprintf(why, sizeof(why),
			      "the server rejected the payload: its last byte (offset %zu) is "
			      "0x%02x (%u); the server accepts only 0x%02x (%u), the dataMode, "
			      "there",
			      payload.size() - 1, payload.back(), payload.back(), m.setMode & 0xff,
			      m.setMode & 0xff);
		return complain(Failed, why);
	}
	return complain(Failed,
			"the server rejected the payload (status " + std::to_string(answer) + ")");
}

/* The profile's size for a set payload; false (with the line) when payload does not fit. */
bool payloadFits(Context &c, const tc::Module &m, const std::string &what, size_t bytes,
		 int &status)
{
	const tc::BoardProfile *p = c.board();
	auto known = p ? p->moduleSize(m.name) : std::nullopt;
	if (!known || *known == bytes || c.o.has("--force"))
		return true;
	status = complain(Usage, what + " has " + std::to_string(bytes) + " bytes; " + m.name +
					 " has " + std::to_string(*known) + " on this board (" +
					 c.profileName() + "): not sent (--force sends it anyway)");
	return false;
}

/* The payload of a set with its trailer byte, the set dataMode, in place. */
std::vector<uint8_t> withTrailer(std::vector<uint8_t> payload, const tc::Module &m)
{
	if (!payload.empty())
		payload.back() = uint8_t(m.setMode);
	return payload;
}

/*
 * set MODULE NAME=VALUE...: every value checked before anything is sent;
 * then the module read, changed, set with its trailer and read back.
 */
int setFields(Context &c, const tc::Module &m)
{
	const tc::BoardProfile *p = c.board();
	if (!p)
		return complain(Usage, c.profileError);
	if (m.getMode == tc::noMode)
		return complain(Usage, m.name + " cannot be read to change its fields: set it "
						"from a file");
	if (p->fields(m.name).empty())
		return complain(Usage, "the board profile names no fields of " + m.name + " (" +
					       c.profileName() + "): set it from a file, or poke");
	uint32_t size = 0;
	int status = Ok;
	Address a;
	if (!moduleSize(c, m, size, status) || !addressOptions(c, a, status))
		return status;
	std::vector<tc::FieldEdit> edits;
	std::string error;
	if (!tc::parseEdits(*p, m.name,
			    std::vector<std::string>(c.o.args.begin() + 2, c.o.args.end()), size,
			    edits, error))
		return complain(Usage, error + ": nothing sent");
	auto before = readModule(c, m, size, a, status);
	if (!before)
		return status;
	tc::Client *client = c.connection();
	if (tc::allZero(*before) && !c.o.has("--allow-zeros"))
		return complain(Failed, zeroBlock(m.name, size) + "; nothing set");
	std::vector<uint8_t> block = *before;
	if (!tc::applyEdits(edits, uint8_t(m.setMode), block, error))
		return complain(Usage, error + ": nothing set");
	if ((status = sendSet(c, *client, m, withTrailer(block, m), m.name + ": ")) != Ok)
		return status;
	auto after = client->get(m.getMode, size, a.optParam, a.sensor);
	if (!after)
		return transferFailed(*client);
	const std::vector<std::string> changed = tc::editChanges(edits, *before, *after);
	for (const std::string &line : changed)
		std::fprintf(c.info, "%s %s\n", m.name.c_str(), line.c_str());
	if (changed.empty())
		std::fprintf(c.info, "%s: every value was already so\n", m.name.c_str());
	const std::vector<std::string> lost = tc::editChanges(edits, block, *after);
	if (!lost.empty())
		return complain(Failed, m.name + " read back is not what was set: " + lost[0]);
	return Ok;
}

int cmdSet(Context &c)
{
	tc::Module m;
	int status = Ok;
	if (!moduleArg(c, 1, m, status))
		return status;
	if (m.setMode == tc::noMode)
		return complain(Usage, m.name + " can only be read");
	if (c.o.args.size() > 3 || c.o.args[2].find('=') != std::string::npos)
		return setFields(c, m);
	std::vector<uint8_t> payload;
	std::string error;
	if (tc::FileRead got = readFile(c.o.args[2], payload, error); got != tc::FileRead::Ok) {
		const tc::BoardProfile *p = c.board();
		std::string unused;
		if (got == tc::FileRead::Missing && p && p->resolve(m.name, c.o.args[2], unused))
			error += " (a field is set as NAME=VALUE)";
		return complain(Usage, error);
	}
	if (payload.empty())
		return complain(Usage, c.o.args[2] + " is empty");
	if (!payloadFits(c, m, c.o.args[2], payload.size(), status))
		return status;
	if (!c.o.has("--raw"))
		payload = withTrailer(payload, m);
	tc::Client *client = c.connection();
	return client ? sendSet(c, *client, m, payload, "") : c.connectStatus;
}

int cmdPoke(Context &c)
{
	tc::Module m;
	uint32_t size = 0, offset = 0;
	int status = Ok;
	if (!moduleArg(c, 1, m, status) || !number(c.o.args[2], "offset", offset, status))
		return status;
	if (m.getMode == tc::noMode || m.setMode == tc::noMode)
		return complain(Usage, m.name + " cannot be read and written back");
	std::vector<uint8_t> bytes;
	std::string error;
	if (!tc::parseHexBytes(std::vector<std::string>(c.o.args.begin() + 3, c.o.args.end()),
			       bytes, error))
		return complain(Usage, error);
	if (!moduleSize(c, m, size, status))
		return status;
	if (size < 2)
		return complain(Usage, "a block of " + std::to_string(size) + " byte" +
					       (size == 1 ? "" : "s") +
					       " has no byte before the trailer byte of " + m.name);
	if (uint64_t(offset) + bytes.size() > uint64_t(size) - 1)
		return complain(Usage, "bytes " + std::to_string(offset) + ".." +
					       std::to_string(offset + bytes.size() - 1) +
					       " do not fit before the trailer byte " +
					       std::to_string(size - 1) + " of " + m.name + " (" +
					       std::to_string(size) + " bytes)");
	Address a;
	if (!addressOptions(c, a, status))
		return status;
	auto block = readModule(c, m, size, a, status);
	if (!block)
		return status;
	tc::Client *client = c.connection();
	std::vector<uint8_t> before(block->begin() + offset,
				    block->begin() + offset + long(bytes.size()));
	std::copy(bytes.begin(), bytes.end(), block->begin() + offset);
	char label[96];
	std::snprintf(label, sizeof(label), "%s at %u: %s -> %s; ", m.name.c_str(), offset,
		      tc::hexBytes(before, 8).c_str(), tc::hexBytes(bytes, 8).c_str());
	return sendSet(c, *client, m, withTrailer(*block, m), label);
}

/* Raw and NV12: the geometry from the options, else from the profile. */
struct Frames {
	unsigned width = 0, height = 0, bits = 0;
	std::string bayer;
	unsigned count = 1; /* two with WDR on */
	uint32_t size = 0;  /* of the whole reply */
};

bool frameRequest(Context &c, bool raw, Frames &f, int &status)
{
	const tc::BoardProfile *p = c.board();
	const tc::FrameGeometry none;
	const tc::FrameGeometry &g = p ? (raw ? p->raw : p->nv12) : none;
	uint32_t width = 0, height = 0, bits = 0, wdr = 0, sensor = 0;
	if (!optionNumber(c, "--width", g.width, width, status) ||
	    !optionNumber(c, "--height", g.height, height, status) ||
	    !optionNumber(c, "--bits", g.bits ? g.bits : 10, bits, status) ||
	    !optionNumber(c, "--sensor", 0, sensor, status) ||
	    !optionNumber(c, "--wdr", p && raw && p->wdrOn(sensor), wdr, status))
		return false;
	f.width = width;
	f.height = height;
	f.bits = bits;
	f.bayer = c.o.value("--bayer").value_or(g.bayer.empty() ? "RGGB" : g.bayer);
	f.count = raw && wdr ? 2 : 1;
	if (wdr > 1) {
		status = complain(Usage, "--wdr is 0 or 1");
		return false;
	}
	const uint64_t frame =
		raw ? tc::rawFrameBytes(width, height) : tc::nv12FrameBytes(width, height);
	if (auto n = c.o.value("-n")) {
		if (!number(*n, "-n", f.size, status))
			return false;
		if (c.o.value("--png") && f.size != frame * f.count) {
			status = complain(Usage, "--png needs the reply to be " +
							 std::to_string(f.count) + " frame(s) of " +
							 std::to_string(width) + "x" +
							 std::to_string(height) + " (" +
							 std::to_string(frame * f.count) +
							 " bytes); -n is " + *n);
			return false;
		}
		return true;
	}
	if (width == 0 || height == 0) {
		status = complain(Usage,
				  "no frame geometry: give --width and --height (or -n BYTES), "
				  "or add it to the board profile (" +
					  c.profileName() + ")");
		return false;
	}
	if (frame * f.count > 0xffffffffULL) {
		status =
			complain(Usage, "a frame of " + std::to_string(width) + "x" +
						std::to_string(height) + " does not fit one reply");
		return false;
	}
	f.size = uint32_t(frame * f.count);
	return true;
}

/* "frame.png" -> "frame-1.png" for the second WDR frame. */
std::string pictureName(const std::string &png, unsigned index, unsigned count)
{
	if (count == 1)
		return png;
	size_t dot = png.rfind('.');
	size_t slash = png.rfind('/');
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
		dot = png.size();
	return png.substr(0, dot) + "-" + std::to_string(index) + png.substr(dot);
}

bool checkPicture(const Frames &f, bool raw, std::string &error)
{
	std::vector<uint8_t> probe(raw ? tc::rawFrameBytes(f.width, f.height)
				       : tc::nv12FrameBytes(f.width, f.height));
	tc::Rgb rgb = raw ? tc::rawToRgb(probe, f.width, f.height, f.bits, f.bayer, error)
			  : tc::nv12ToRgb(probe, f.width, f.height, error);
	return !rgb.pixels.empty();
}

/*
 * The daemon takes a sensor's WDR flag from its last top-parameter read:
 * read the top block now (which also brings the daemon's copy up to date)
 * and refuse a request whose frame count does not match the board's flag,
 * before the capture would wait for frames of the wrong size.
 */
int checkWdr(Context &c, tc::Client &client, uint32_t sensor, unsigned frames)
{
	const tc::BoardProfile *p = c.board();
	const uint32_t topSize = p ? p->moduleSize("top").value_or(456) : 456;
	auto top = client.get(0, topSize);
	if (!top)
		return transferFailed(client);
	const size_t at = size_t(sensor) * 144 + 108; /* the sensor's wdrEnable */
	if (sensor > 2 || at + 4 > top->size())
		return Ok;
	const uint32_t flag = uint32_t((*top)[at]) | uint32_t((*top)[at + 1]) << 8 |
			      uint32_t((*top)[at + 2]) << 16 | uint32_t((*top)[at + 3]) << 24;
	if (flag > 1)
		return complain(Usage,
				"the board's WDR flag of sensor " + std::to_string(sensor) +
					" is " + std::to_string(flag) +
					": the daemon would halve the frame and read one; give -n "
					"BYTES to ask anyway");
	if ((flag == 1) == (frames == 2))
		return Ok;
	return complain(Usage, std::string("the board has WDR ") + (flag ? "on" : "off") +
				       " for sensor " + std::to_string(sensor) + " (" +
				       (flag ? "two frames" : "one frame") +
				       "); the request is for " + (frames == 2 ? "two" : "one") +
				       ": give --wdr " + std::to_string(flag) + " (or \"wdr " +
				       std::to_string(sensor) + " " + std::to_string(flag) +
				       "\" in the board profile)");
}

int cmdFile(Context &c, uint32_t kind)
{
	const bool raw = kind == tc::Raw, frame = kind != tc::SensorBin;
	auto out = c.o.value("-o");
	auto png = c.o.value("--png"), dng = c.o.value("--dng");
	int status = Ok;
	tc::DngImage image;
	if (!out && !png && !dng)
		return complain(Usage,
				frame ? "-o FILE or --png FILE is needed" : "-o FILE is needed");
	Frames f;
	if (frame) {
		if (!frameRequest(c, raw, f, status))
			return status;
		std::string error;
		if (png && !checkPicture(f, raw, error))
			return complain(Usage, "--png: " + error);
		image = tc::DngImage{ f.width, f.height, f.bits, f.bayer, {}, "", "" };
		image.camera = c.board() ? c.board()->name : "unknown board";
		if (dng && !tc::parseBlack(c.o.value("--black"), f.bits, image.black, error))
			return complain(Usage, error);
	} else {
		const tc::BoardProfile *p = c.board();
		uint32_t fallback = p ? (c.o.has("--tag") ? p->iqTagBytes : p->iqBytes) : 0;
		if (!optionNumber(c, "-n", fallback, f.size, status))
			return status;
		if (f.size == 0)
			return complain(Usage, "no size: give -n BYTES, or add \"iq BYTES\" to the "
					       "board profile (" +
						       c.profileName() + ")");
	}
	for (const auto &path : { out, png, dng })
		if (path && !writable(*path))
			return complain(Usage, "cannot write " + *path);
	Address a;
	if (!addressOptions(c, a, status, kind == tc::SensorBin && c.o.has("--tag") ? 1 : 0))
		return status;

	tc::Client *client = c.connection();
	if (!client)
		return c.connectStatus;
	if (raw && !c.o.value("-n") && (status = checkWdr(c, *client, a.sensor, f.count)) != Ok)
		return status;
	if (dng)
		image.description =
			tc::captureText(*client, c.board(), c.o.host, a.sensor, a.optParam, image);
	auto reply = client->file(kind, f.size, a.optParam, a.sensor, progressBar(f.size));
	if (!reply)
		return transferFailed(*client);
	/* Each frame (or the file) that is all zeros: the board wrote nothing of that size. */
	const size_t part = f.size / f.count;
	std::string zeros;
	std::vector<bool> empty(f.count, false);
	for (unsigned i = 0; i < f.count && part > 0; i++) {
		auto begin = reply->begin() + long(i * part);
		empty[i] = std::all_of(begin, begin + long(part), [](uint8_t b) { return b == 0; });
		if (empty[i])
			zeros += (zeros.empty() ? "" : ", ") + std::to_string(i + 1);
	}
	/* Nothing but zeros is no capture: no file that looks like one is left behind. */
	const bool nothing =
		frame && part > 0 && std::find(empty.begin(), empty.end(), false) == empty.end();
	if (out && !nothing) {
		if (!writeFile(*out, *reply))
			return complain(Failed, "cannot write " + *out);
		std::fprintf(c.info, "%u bytes saved to %s\n", f.size, out->c_str());
	} else if (out) {
		std::fprintf(c.info, "%s not written: every byte is zero\n", out->c_str());
	}
	if (png && frame) {
		for (unsigned i = 0; i < f.count; i++) {
			const std::string name = pictureName(*png, i, f.count);
			if (empty[i]) {
				std::fprintf(c.info, "%s not written: frame %u is all zeros\n",
					     name.c_str(), i + 1);
				continue;
			}
			std::vector<uint8_t> one(reply->begin() + long(i * part),
						 reply->begin() + long((i + 1) * part));
			std::string error;
			tc::Rgb rgb =
				raw ? tc::rawToRgb(one, f.width, f.height, f.bits, f.bayer, error)
				    : tc::nv12ToRgb(one, f.width, f.height, error);
			if (rgb.pixels.empty() || !tc::writePng(name, rgb, error))
				return complain(Failed, error);
			std::fprintf(c.info, "picture saved to %s (%ux%u)\n", name.c_str(), f.width,
				     f.height);
		}
	}
	for (unsigned i = 0; dng && i < f.count; i++) {
		std::string error, name = pictureName(*dng, i, f.count);
		std::vector<uint8_t> one(reply->begin() + long(i * part), reply->end());
		if (!tc::writeDng(name, one, image, error))
			return complain(Failed, error);
		std::fprintf(c.info, "DNG saved to %s\n", name.c_str());
	}
	if (zeros.empty())
		return Ok;
	if (!frame)
		return complain(Failed, "every byte is zero: the server found no sensor-setting "
					"data (see its log; it names the file after the sensor "
					"of its last top read: tuning-cli get top)");
	return complain(Failed, "frame " + zeros + " of " + std::to_string(f.count) +
					" is all zeros: the board wrote no frame of " +
					std::to_string(part) +
					" bytes within 5 s (see the daemon's log; is the size or "
					"the WDR setting right?)");
}

int cmdRaw(Context &c)
{
	return cmdFile(c, tc::Raw);
}
int cmdNv12(Context &c)
{
	return cmdFile(c, tc::Nv12);
}
int cmdIq(Context &c)
{
	return cmdFile(c, tc::SensorBin);
}

/* The hooks of dump FILE.tuning and restore FILE.tuning (cli_tuning_file.h). */
std::optional<tc::TuningCommand> tuningCommand(Context &c, int &status)
{
	if (!c.o.has("--file") && !tc::isTuningFile(c.o.args[1]))
		return std::nullopt;
	tc::TuningCommand t;
	Address a;
	if (!(t.profile = c.board())) {
		status = complain(Usage, c.profileError);
		return t;
	}
	if (!addressOptions(c, a, status))
		return t;
	t.profileName = c.profileName();
	t.info = c.info;
	t.optParam = a.optParam;
	t.sensor = a.sensor;
	t.allowZeros = c.o.has("--allow-zeros");
	t.dryRun = c.o.has("--dry-run");
	t.connect = [&c](int &s) {
		tc::Client *client = c.connection();
		if (!client)
			s = c.connectStatus;
		return client;
	};
	t.set = [&c](tc::Client &client, const tc::Module &m, const std::vector<uint8_t> &payload,
		     const std::string &label) { return sendSet(c, client, m, payload, label); };
	return t;
}

int cmdDump(Context &c)
{
	int status = Ok;
	if (auto t = tuningCommand(c, status))
		return status != Ok ? status : tc::dumpTuningFile(*t, c.o.args[1]);
	const std::string dir = c.o.args[1];
	const tc::BoardProfile *p = c.board();
	if (!p)
		return complain(Usage, c.profileError);
	if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
		return complain(Usage, "cannot make " + dir + ": " + std::strerror(errno));
	struct stat st {
	};
	if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
		return complain(Usage, dir + " is not a directory");
	if (access(dir.c_str(), W_OK | X_OK) != 0)
		return complain(Usage, "cannot write " + dir + ": " + std::strerror(errno));
	Address a;
	if (!addressOptions(c, a, status))
		return status;
	tc::Client *client = c.connection();
	if (!client)
		return c.connectStatus;
	unsigned saved = 0;
	std::vector<std::string> zeros;
	for (const tc::Module &m : tc::modules()) {
		auto size = p->moduleSize(m.name);
		if (m.getMode == tc::noMode || !size)
			continue;
		auto reply = client->get(m.getMode, *size, a.optParam, a.sensor);
		if (!reply)
			return transferFailed(*client);
		/* A restore of an all-zero file would zero the module: such a block is left out. */
		if (tc::allZero(*reply) && !c.o.has("--allow-zeros")) {
			zeros.push_back(m.name);
			continue;
		}
		if (!writeFile(dir + "/" + m.name + ".bin", *reply))
			return complain(Failed, "cannot write " + dir + "/" + m.name + ".bin");
		saved++;
	}
	std::fprintf(c.info, "%u modules and records saved to %s (sizes from %s)\n", saved,
		     dir.c_str(), c.profileName().c_str());
	if (zeros.empty())
		return Ok;
	std::string names;
	for (const std::string &n : zeros)
		names += (names.empty() ? "" : ", ") + n;
	return complain(Failed, "not saved, every byte zero (the driver gave no parameters; "
				"--allow-zeros saves them): " +
					names);
}

int cmdRestore(Context &c)
{
	int status = Ok;
	if (auto t = tuningCommand(c, status))
		return status != Ok ? status : tc::restoreTuningFile(*t, c.o.args[1]);
	const std::string dir = c.o.args[1];
	/* Every file first, so that a wrong one stops the restore before anything is sent. */
	std::vector<std::pair<tc::Module, std::vector<uint8_t>>> sets;
	for (const tc::Module &m : tc::modules()) {
		std::vector<uint8_t> bytes;
		std::string path = dir + "/" + m.name + ".bin", error;
		if (m.setMode == tc::noMode)
			continue;
		tc::FileRead got = readFile(path, bytes, error);
		if (got == tc::FileRead::Missing)
			continue;
		if (got != tc::FileRead::Ok)
			return complain(Usage, error);
		if (bytes.empty())
			return complain(Usage, path + " is empty");
		if (!payloadFits(c, m, path, bytes.size(), status))
			return status;
		sets.push_back({ m, withTrailer(bytes, m) });
	}
	if (sets.empty())
		return complain(Usage,
				"no module files (NAME.bin, as 'dump' writes them) in " + dir);
	tc::Client *client = c.connection();
	if (!client)
		return c.connectStatus;
	int worst = Ok;
	for (auto &[m, payload] : sets) {
		int s = sendSet(c, *client, m, payload, m.name + ": ");
		if (s != Ok && !client->connected())
			return s;
		worst = std::max(worst, s);
	}
	return worst;
}

std::vector<std::string> binFiles(const std::string &dir)
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d)) {
			std::string n = e->d_name;
			if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bin") == 0)
				names.push_back(n.substr(0, n.size() - 4));
		}
		closedir(d);
	}
	return names;
}

int cmdDiff(Context &c)
{
	const std::string a = c.o.args[1], b = c.o.args[2];
	for (const std::string &dir : { a, b }) {
		struct stat st {
		};
		if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
			return complain(Usage, dir + " is not a directory");
	}
	/* Modules in the protocol's order, then any other files. */
	std::vector<std::string> names;
	std::set<std::string> present;
	for (const std::string &dir : { a, b })
		for (const std::string &n : binFiles(dir))
			present.insert(n);
	for (const tc::Module &m : tc::modules())
		if (present.erase(m.name))
			names.push_back(m.name);
	names.insert(names.end(), present.begin(), present.end());

	int result = Ok;
	for (const std::string &n : names) {
		std::vector<uint8_t> x, y;
		std::string error;
		tc::FileRead gotX = readFile(a + "/" + n + ".bin", x, error),
			     gotY = readFile(b + "/" + n + ".bin", y, error);
		if (gotX == tc::FileRead::Refused || gotY == tc::FileRead::Refused)
			return complain(Usage, error);
		bool hasX = gotX == tc::FileRead::Ok, hasY = gotY == tc::FileRead::Ok;
		if (!hasX || !hasY) {
			std::fprintf(c.info, "%s: only in %s\n", n.c_str(), (hasX ? a : b).c_str());
			result = Failed;
			continue;
		}
		if (x.size() != y.size()) {
			std::fprintf(c.info, "%s: %zu bytes in %s, %zu in %s\n", n.c_str(),
				     x.size(), a.c_str(), y.size(), b.c_str());
			result = Failed;
		}
		for (const std::string &line : tc::blockDifferences(c.board(), n, x, y)) {
			std::fprintf(c.info, "%s\n", line.c_str());
			result = Failed;
		}
	}
	if (result == Ok)
		std::fprintf(c.info, "no differences\n");
	return result;
}

int cmdWatch(Context &c)
{
	uint32_t count = 0;
	int status = Ok;
	if (!optionNumber(c, "--count", 0, count, status))
		return status;
	tc::Client *client = c.connection();
	if (!client)
		return c.connectStatus;
	unsigned seen = 0;
	client->onNotification([&] {
		seen++;
		announce(c.info);
	});
	/* The shell's connection goes on after this command: its handler comes back. */
	struct Restore {
		tc::Client *client;
		FILE *to;
		~Restore()
		{
			client->onNotification([to = to] { announce(to); });
		}
	} restore{ client, c.info };
	std::fprintf(c.info, "connected to %s; waiting for day/night notifications (Ctrl-C ends)\n",
		     c.o.host.c_str());
	std::fflush(c.info);
	while (count == 0 || seen < count) {
		if (client->waitNotification(std::chrono::hours(24)))
			continue;
		if (client->waitClosed(std::chrono::milliseconds(0)) ||
		    client->error().find("closed") != std::string::npos)
			return complain(Failed, "the server closed the connection");
		if (client->error().find("has not answered") == std::string::npos)
			return transferFailed(*client);
	}
	return Ok;
}

int cmdModules(Context &c)
{
	const tc::BoardProfile *p = c.board();
	for (const tc::Module &m : tc::modules()) {
		std::fprintf(c.info, "%-10s", m.name.c_str());
		std::fprintf(c.info, m.getMode != tc::noMode ? "  get %-2u" : "        ",
			     m.getMode);
		std::fprintf(c.info, m.setMode != tc::noMode ? "  set %-2u" : "        ",
			     m.setMode);
		if (auto size = p ? p->moduleSize(m.name) : std::nullopt)
			std::fprintf(c.info, "  %u bytes", *size);
		std::fprintf(c.info, "\n");
	}
	std::fprintf(c.info, "(sizes from %s)\n", c.profileName().c_str());
	return Ok;
}

int cmdProfile(Context &c)
{
	const tc::BoardProfile *p = c.board();
	if (!p)
		return complain(Usage, c.profileError);
	if (c.o.has("--fields") || c.o.has("--markdown")) {
		const std::string text =
			c.o.has("--markdown") ? tc::schemaMarkdown(*p) : tc::schemaText(*p);
		std::fputs(text.c_str(), stdout);
		return Ok;
	}
	std::fprintf(c.info, "profile %s (board %s)\n", p->path.c_str(), p->name.c_str());
	std::fprintf(c.info, "raw   %ux%u, %u bits, %s: %llu bytes a frame\n", p->raw.width,
		     p->raw.height, p->raw.bits, p->raw.bayer.c_str(),
		     (unsigned long long)tc::rawFrameBytes(p->raw.width, p->raw.height));
	std::fprintf(c.info, "nv12  %ux%u: %llu bytes\n", p->nv12.width, p->nv12.height,
		     (unsigned long long)p->nv12ReplyBytes());
	for (auto &[sensor, on] : p->wdr)
		std::fprintf(c.info, "sensor %u%s%s: WDR %s\n", sensor,
			     p->sensors.count(sensor) ? " " : "",
			     p->sensors.count(sensor) ? p->sensors.at(sensor).c_str() : "",
			     on ? "on (two raw frames)" : "off");
	std::fprintf(c.info, "iq    %u bytes, from the tag partition %u bytes\n", p->iqBytes,
		     p->iqTagBytes);
	size_t fields = 0;
	for (auto &[module, list] : p->schema)
		fields += list.size();
	std::fprintf(c.info,
		     "%zu module sizes ('tuning-cli modules' lists them), %zu named fields "
		     "('tuning-cli profile --fields')\n",
		     p->modules.size(), fields);
	return Ok;
}

/* One capture of frames f for stats and calibrate; nullopt with status when none came. */
std::optional<std::vector<uint8_t>> capture(Context &c, bool raw, const Frames &f, int &status)
{
	Address a;
	tc::Client *client = addressOptions(c, a, status) ? c.connection() : nullptr;
	if (!client) {
		status = status != Ok ? status : c.connectStatus;
		return std::nullopt;
	}
	if (raw && !c.o.value("-n") && (status = checkWdr(c, *client, a.sensor, f.count)) != Ok)
		return std::nullopt;
	auto reply = client->file(raw ? tc::Raw : tc::Nv12, f.size, a.optParam, a.sensor);
	if (!reply)
		status = transferFailed(*client);
	return reply;
}

tc::StatsRequest statsRequest(const Context &c, bool raw, const Frames &f)
{
	tc::StatsRequest r;
	r.raw = raw;
	r.width = f.width;
	r.height = f.height;
	r.bits = f.bits;
	r.bayer = f.bayer;
	r.region = c.o.value("--roi");
	r.histogram = c.o.value("--histogram");
	r.json = c.o.has("--json");
	return r;
}

/* Statistics of a saved frame file (--raw or --nv12), or of a fresh --capture raw|nv12. */
int cmdStats(Context &c)
{
	auto capture = c.o.value("--capture");
	const bool raw = capture ? *capture == "raw" : c.o.has("--raw");
	if (capture ? (*capture != "raw" && *capture != "nv12") || c.o.args.size() > 1
		    : c.o.args.size() != 2 || c.o.has("--raw") == c.o.has("--nv12"))
		return complain(Usage, "give FILE and --raw or --nv12, or --capture raw|nv12");
	Frames f;
	int status = Ok;
	std::vector<uint8_t> bytes;
	std::string error;
	if (!frameRequest(c, raw, f, status))
		return status;
	if (!tc::checkStats(statsRequest(c, raw, f), error))
		return complain(Usage, error);
	if (!capture && readFile(c.o.args[1], bytes, error) != tc::FileRead::Ok)
		return complain(Usage, error);
	if (capture) {
		auto reply = ::capture(c, raw, f, status);
		if (!reply)
			return status;
		bytes = *reply;
	}
	return tc::printStats(bytes, statsRequest(c, raw, f), stdout, error)
		       ? Ok
		       : complain(Usage, error);
}

/* The black level (r, gr, gb, b) under a calibration: --black, else the board's blc level. */
bool calibrationBlack(Context &c, const Frames &f, const Address &a, double black[4], int &status)
{
	std::string error;
	if (auto text = c.o.value("--black")) {
		uint16_t given[4];
		if (!tc::parseBlack(text, f.bits, given, error)) {
			status = complain(Usage, error);
			return false;
		}
		std::copy(given, given + 4, black);
		return true;
	}
	const tc::Module blc = *tc::findModule("blc");
	if (!c.board()) {
		status = complain(Usage, c.profileError + " (--black gives the black level)");
		return false;
	}
	const uint32_t size = c.board()->moduleSize(blc.name).value_or(0);
	tc::Client *client = c.connection();
	if (!client) {
		status = c.connectStatus;
		return false;
	}
	auto block = client->get(blc.getMode, size, a.optParam, a.sensor);
	if (!block) {
		status = transferFailed(*client);
		return false;
	}
	if (!tc::blackOfBlock(c.board(), *block, black, error)) {
		status = complain(Usage, error);
		return false;
	}
	return true;
}

/*
 * calibrate black|wb|lsc: the values of one field from a raw capture (the
 * blc level, the awb gain, the lsc gain grid); --apply sets them into the
 * module as read, its trailer in place.
 */
int cmdCalibrate(Context &c)
{
	const std::string what = c.o.args[1];
	if (what != "black" && what != "wb" && what != "lsc")
		return complain(Usage, "calibrate knows \"black\" (from a dark capture), \"wb\" "
				       "(grey patches) and \"lsc\" (a flat field)");
	Frames f;
	Address a;
	int status = Ok;
	std::string error;
	const tc::Module m = *tc::findModule(what == "black" ? "blc"
					     : what == "wb"  ? "awb"
							     : "lsc");
	uint32_t size = 0;
	std::vector<tc::Region> areas;
	double black[4] = {};
	if (!frameRequest(c, true, f, status) || !addressOptions(c, a, status) ||
	    (c.o.has("--apply") && !moduleSize(c, m, size, status)))
		return status;
	if (what == "wb" && !tc::greyAreas(c.o.value("--chart"), c.o.value("--roi"), f.width,
					   f.height, areas, error))
		return complain(Usage, error);
	if (what != "black" && !calibrationBlack(c, f, a, black, status))
		return status;
	auto frame = capture(c, true, f, status);
	if (!frame)
		return status;
	const tc::StatsRequest geometry = statsRequest(c, true, f);
	tc::Calibration found;
	if (what == "black") {
		found.module = "blc";
		found.field = "level";
		found.values.assign(4, 0);
		if (!tc::blackLevels(*frame, geometry, found.values.data(), error))
			return complain(Failed, error);
		const double *l = found.values.data();
		char line[120];
		std::snprintf(line, sizeof(line), "blc level (r gr gb b): %g %g %g %g\n", l[0],
			      l[1], l[2], l[3]);
		found.text = line;
	} else if (!(what == "wb"
			     ? tc::whiteBalance(c.board(), *frame, geometry, areas, black, found,
						error)
			     : tc::lensShading(c.board(), *frame, geometry, black, found, error)))
		return complain(Failed, error);
	std::fputs(found.text.c_str(), c.info);
	if (!c.o.has("--apply"))
		return Ok;
	auto block = readModule(c, m, size, a, status);
	if (!block)
		return status;
	tc::Client *client = c.connection();
	if (!tc::applyCalibration(c.board(), found, *block, error))
		return complain(Usage, error);
	return sendSet(c, *client, m, withTrailer(*block, m), m.name + ": ");
}

int cmdFields(Context &c)
{
	tc::Module m;
	int status = Ok;
	if (!moduleArg(c, 1, m, status))
		return status;
	const tc::BoardProfile *p = c.board();
	if (!p)
		return complain(Usage, c.profileError);
	if (p->fields(m.name).empty())
		return complain(Usage, "the board profile names no fields of " + m.name + " (" +
					       c.profileName() + "): 'get' shows its bytes");
	std::fputs(tc::moduleFieldsText(*p, m.name).c_str(), c.info);
	return Ok;
}

int cmdHelp(Context &c);
int cmdShell(Context &c);

struct Command {
	const char *name;
	const char *args; /* in the usage line */
	size_t minArgs, maxArgs;
	const char *summary;
	const char *details;
	std::vector<std::string> options;
	int (*run)(Context &);
};

const std::vector<Command> &commands()
{
	static const std::vector<Command> table = {
		{ "version",
		  "[HOST[:PORT]] [-n LEN]",
		  0,
		  1,
		  "ask for the server's version number",
		  "Prints \"version N\". A reply that is not a version (a date, YYYYMMDD) means "
		  "the\n"
		  "peer is not a tuning server: exit status 1.\n",
		  { "-n" },
		  cmdVersion },
		{ "get",
		  "MODULE [-n LEN] [-o FILE] [--hex]",
		  1,
		  1,
		  "read a module's parameters",
		  "Each field by name, value and unit where the board profile names the module's\n"
		  "fields ('tuning-cli fields MODULE'), else (and with --hex) a hex dump with an\n"
		  "ASCII column; -o saves the bytes to FILE (- for standard output). LEN defaults\n"
		  "to the module's size in the board profile. A block of zeros only (the driver\n"
		  "gave nothing) is not shown or saved: exit status 1, unless --allow-zeros.\n",
		  { "-n", "-o", "--sensor", "--opt-param", "--hex", "--allow-zeros" },
		  cmdGet },
		{ "set",
		  "MODULE NAME=VALUE... | MODULE FILE [--raw] [--force]",
		  2,
		  257,
		  "write a module's parameters by field or from FILE",
		  "NAME=VALUE: reads the module, changes the fields named (gain.r=1.25,\n"
		  "matrix[0][0]=1.5, curve[10]=100, offset=0,0,0 for each element, or one value\n"
		  "for all), sets it with the trailer byte in place and reads it back, printing\n"
		  "each value changed (old -> new). A value out of its field's range stops the\n"
		  "command before anything is sent (exit status 2).\n"
		  "FILE: its bytes as the payload, the last one (the trailer byte, which the\n"
		  "server compares with the module's dataMode) put in place, so that a file of\n"
		  "'get -o' sets back; --raw sends the file exactly as it is. A FILE whose size "
		  "is\n"
		  "not the module's size in the board profile is not sent unless --force is "
		  "given.\n"
		  "Status 3 (rejected) ends with exit status 1.\n",
		  { "--sensor", "--opt-param", "--force", "--raw", "--allow-zeros" },
		  cmdSet },
		{ "fields",
		  "MODULE",
		  1,
		  1,
		  "list a module's named fields",
		  "From the board profile: name, bytes, type, fixed-point format, range, unit,\n"
		  "untuned value, shape and meaning of each field.\n",
		  {},
		  cmdFields },
		{ "poke",
		  "MODULE OFFSET BYTES...",
		  3,
		  64,
		  "change bytes of a module in place",
		  "Gets the module (its size from the board profile, or -n), puts BYTES (hex: 1f,\n"
		  "0x1f, 1f2e or 1f:2e) at OFFSET, and sets it again with the trailer byte in\n"
		  "place; the bytes may not reach the trailer byte.\n",
		  { "-n", "--sensor", "--opt-param" },
		  cmdPoke },
		{ "raw",
		  "[-o FILE] [--png FILE] [--dng FILE [--black N]] [--width W --height H] [--wdr "
		  "0|1]",
		  0,
		  0,
		  "download a raw frame (two with WDR on)",
		  "The size is computed from the geometry (--width, --height, else the board\n"
		  "profile's; 16-bit samples) and doubled with WDR on (--wdr, else the profile's\n"
		  "flag of the sensor); -n LEN gives it outright. With WDR on, --png a.png writes\n"
		  "a-0.png and a-1.png. A frame that comes back all zeros gets no picture, and\n"
		  "FILE is not written when every frame is: exit status 1.\n"
		  "--dng writes a DNG: the Bayer pattern, black level --black N or R,GR,GB,B\n"
		  "(default 0), white level 2^bits-1, the capture's settings and the module\n"
		  "parameters read just before it as its description.\n",
		  { "-n", "-o", "--png", "--dng", "--black", "--width", "--height", "--bits",
		    "--bayer", "--wdr", "--sensor", "--opt-param" },
		  cmdRaw },
		{ "nv12",
		  "[-o FILE] [--png FILE] [--width W --height H]",
		  0,
		  0,
		  "download an NV12 frame",
		  "The size is width x height x 3 / 2 (geometry from the options or the board\n"
		  "profile); -n LEN gives it outright. An all-zero frame writes neither FILE nor\n"
		  "a picture: exit status 1.\n",
		  { "-n", "-o", "--png", "--width", "--height", "--sensor", "--opt-param" },
		  cmdNv12 },
		{ "iq",
		  "[--tag] [-n LEN] -o FILE",
		  0,
		  0,
		  "download the sensor-setting (IQ) file",
		  "From /etc/sensor/ on the board, or with --tag from the tag partition (optParam\n"
		  "1). LEN defaults to the board profile's iq or iq-tag size.\n",
		  { "--tag", "-n", "-o", "--sensor", "--opt-param" },
		  cmdIq },
		{ "stats",
		  "FILE --raw|--nv12 | --capture raw|nv12 [--roi x,y,w,h] [--histogram N] [--json]",
		  0,
		  1,
		  "statistics of a frame, per channel",
		  "Mean, standard deviation, minimum, maximum, the share at 0 and at full scale,\n"
		  "and with --histogram N a histogram of N bins: per Bayer channel (r, gr, gb, b)\n"
		  "of a raw frame, per plane (Y, U, V) and per colour after BT.601 conversion of "
		  "an\n"
		  "NV12 frame. FILE as 'raw' or 'nv12' saved it, or a fresh download (--capture).\n"
		  "Geometry from the options or the board profile; --roi in pixels of the frame.\n",
		  { "--raw", "--nv12", "--capture", "--roi", "--histogram", "--json", "--width",
		    "--height", "--bits", "--bayer", "--wdr", "-n", "--sensor", "--opt-param" },
		  cmdStats },
		{ "calibrate",
		  "black|wb|lsc [--chart x0,y0,x1,y1|--roi x,y,w,h] [--black N] [--apply]",
		  1,
		  1,
		  "work out the black level, white balance or lens shading from a capture",
		  "Captures a raw frame and prints what it finds; --apply sets it into the module\n"
		  "(the profile's field, the rest of the block as read).\n"
		  "black: cap the lens; each channel's mean, rounded, as the blc level values.\n"
		  "wb: the chart's six grey patches (its bottom row; --chart gives its corners)\n"
		  "or a grey --roi; the awb gain r = G/R, b = G/B, gr = gb = 1 over the black\n"
		  "level (--black, else the board's blc level). Clipped patches are left out.\n"
		  "lsc: a flat field; per channel the lsc gain grid, centre over each point.\n",
		  { "--apply", "--chart", "--roi", "--black", "--width", "--height", "--bits",
		    "--bayer", "--wdr", "-n", "--sensor", "--opt-param" },
		  cmdCalibrate },
		{ "dump",
		  "DIR | FILE.tuning",
		  1,
		  1,
		  "save every module and record into DIR, or into one tuning file",
		  "One file DIR/NAME.bin for each module and record that can be read, of the\n"
		  "board profile's size. A block of zeros only (the driver gave nothing) is left\n"
		  "out, so that no restore zeros the module: exit status 1, unless "
		  "--allow-zeros.\n"
		  "FILE.tuning (or --file): one text file, fields by name, other bytes in hex\n"
		  "(docs/tuning-file.md).\n",
		  { "--sensor", "--opt-param", "--allow-zeros", "--file" },
		  cmdDump },
		{ "restore",
		  "DIR | FILE.tuning [--dry-run]",
		  1,
		  1,
		  "write back the modules that DIR or a tuning file holds",
		  "Sets each DIR/NAME.bin (as 'dump' writes them) with its trailer byte put in\n"
		  "place; every file is checked against the board profile before anything is "
		  "sent.\n"
		  "FILE.tuning (or --file): checked whole, applied over the board's blocks; shows\n"
		  "the changes and sets the modules that differ (--dry-run: shows only); a block\n"
		  "of zeros is refused unless --allow-zeros.\n",
		  { "--sensor", "--opt-param", "--force", "--file", "--dry-run", "--allow-zeros" },
		  cmdRestore },
		{ "diff",
		  "DIR1 DIR2",
		  2,
		  2,
		  "compare two dumps by field, or by offset",
		  "Needs no server. Fields by name where the board profile names them\n"
		  "(awb gain.r: 1 -> 1.25), other bytes by offset. Exit status 1 when they "
		  "differ.\n",
		  {},
		  cmdDiff },
		{ "watch",
		  "[--count N]",
		  0,
		  0,
		  "print day/night notifications as they arrive",
		  "Each with a time stamp; --count N ends after N of them.\n",
		  { "--count" },
		  cmdWatch },
		{ "shell",
		  "[SCRIPT]",
		  0,
		  1,
		  "one connection for many commands",
		  "Reads commands (as on the command line, without the host) from the terminal or\n"
		  "from SCRIPT, one a line ('#' starts a comment), and prints day/night\n"
		  "notifications, time-stamped, as they arrive between commands. 'wait SECONDS'\n"
		  "waits while printing them; 'quit' ends. A script stops at its first failing\n"
		  "command, with that command's exit status.\n",
		  {},
		  cmdShell },
		{ "modules",
		  "",
		  0,
		  0,
		  "list the modules, their dataModes and sizes",
		  "",
		  {},
		  cmdModules },
		{ "profile",
		  "[--fields | --markdown]",
		  0,
		  0,
		  "show the board profile in use",
		  "Its file, frames, sensors and sizes; --fields lists each module's named fields\n"
		  "(offset, type, shape, fixed-point format, range, unit, untuned value), and\n"
		  "--markdown writes the same as a Markdown page (docs/board-sim-layout.md).\n",
		  { "--fields", "--markdown" },
		  cmdProfile },
		{ "help", "[COMMAND]", 0, 1, "this help, or a command's", "", {}, cmdHelp },
	};
	return table;
}

const Command *findCommand(const std::string &name)
{
	for (const Command &cmd : commands())
		if (name == cmd.name)
			return &cmd;
	return nullptr;
}

void printCommandHelp(const Command &cmd, FILE *to)
{
	std::fprintf(to, "usage: tuning-cli %s %s\n%s.\n", cmd.name, cmd.args, cmd.summary);
	if (*cmd.details)
		std::fprintf(to, "\n%s", cmd.details);
	if (!cmd.options.empty()) {
		std::fprintf(to, "\noptions:");
		for (const std::string &opt : cmd.options)
			std::fprintf(to, " %s", opt.c_str());
		std::fprintf(to, "\n");
	}
	std::fprintf(to, "common options: --host HOST[:PORT] --profile FILE --timeout MS "
			 "(see 'tuning-cli help')\n");
}

void printOverview(FILE *to)
{
	std::fputs(overview, to);
	for (const Command &cmd : commands())
		std::fprintf(to, "  %-9s %s\n", cmd.name, cmd.summary);
	std::fputs(closing, to);
}

int cmdHelp(Context &c)
{
	if (c.o.args.size() < 2) {
		printOverview(stdout);
		return Ok;
	}
	const Command *cmd = findCommand(c.o.args[1]);
	if (!cmd)
		return complain(Usage,
				"no command \"" + c.o.args[1] + "\" (see 'tuning-cli help')");
	printCommandHelp(*cmd, stdout);
	return Ok;
}

/* Splits argv into options and arguments; Usage (with its line) when it cannot. */
bool parse(const std::vector<std::string> &argv, Options &o, int &status)
{
	for (size_t i = 0; i < argv.size(); i++) {
		const std::string &a = argv[i];
		if (a == "-h" || a == "--help") {
			o.help = true;
			continue;
		}
		if (std::find(std::begin(flagOptions), std::end(flagOptions), a) !=
		    std::end(flagOptions)) {
			o.flags.insert(a);
			continue;
		}
		if (std::find(std::begin(valueOptions), std::end(valueOptions), a) !=
		    std::end(valueOptions)) {
			if (i + 1 >= argv.size()) {
				status = complain(Usage, "option " + a + " needs a value");
				return false;
			}
			o.values[a] = argv[++i];
			continue;
		}
		if (a.size() > 1 && a[0] == '-' &&
		    !std::isdigit(static_cast<unsigned char>(a[1]))) {
			status =
				complain(Usage, "unknown option " + a + " (see 'tuning-cli help')");
			return false;
		}
		o.args.push_back(a);
	}
	if (auto h = o.value("--host"))
		o.host = *h;
	if (auto p = o.value("--profile"))
		o.profileFile = *p;
	return true;
}

/* Runs one command line (already split) in the context; its exit status. */
int runCommand(Context &c, const std::vector<std::string> &argv)
{
	Options o = c.o;
	o.args.clear();
	o.values.clear();
	o.flags.clear();
	o.help = false;
	int status = Ok;
	if (!parse(argv, o, status))
		return status;
	if (o.args.empty()) {
		if (o.help) {
			printOverview(stdout);
			return Ok;
		}
		printOverview(stderr);
		return Usage;
	}
	const Command *cmd = findCommand(o.args[0]);
	if (!cmd)
		return complain(Usage,
				"unknown command \"" + o.args[0] + "\" (see 'tuning-cli help')");
	if (o.help) {
		printCommandHelp(*cmd, stdout);
		return Ok;
	}
	for (auto &given : o.values)
		if (std::find(cmd->options.begin(), cmd->options.end(), given.first) ==
			    cmd->options.end() &&
		    std::find(std::begin(commonOptions), std::end(commonOptions), given.first) ==
			    std::end(commonOptions))
			return complain(Usage, "option " + given.first + " does not apply to " +
						       cmd->name + " (see 'tuning-cli " +
						       cmd->name + " --help')");
	for (auto &given : o.flags)
		if (std::find(cmd->options.begin(), cmd->options.end(), given) ==
		    cmd->options.end())
			return complain(Usage, "option " + given + " does not apply to " +
						       cmd->name + " (see 'tuning-cli " +
						       cmd->name + " --help')");
	size_t n = o.args.size() - 1;
	if (n < cmd->minArgs || n > cmd->maxArgs)
		return complain(Usage, std::string("usage: tuning-cli ") + cmd->name + " " +
					       cmd->args + " (see 'tuning-cli " + cmd->name +
					       " --help')");
	if (c.client && cmd->run == cmdShell)
		return complain(Usage, "already in the shell");

	/* A profile or host of this line applies to this line only. */
	Context line;
	line.o = o;
	line.client = c.client;
	if (o.profileFile == c.o.profileFile) {
		line.profile = c.profile;
		line.profileTried = c.profileTried;
		line.profileError = c.profileError;
	}
	if (auto out = o.value("-o"); out && *out == "-")
		line.info = stderr;
	if (c.client && o.value("--host") && o.host != c.o.host)
		return complain(Usage, "the shell's connection is to " + c.o.host);
	if (auto t = o.value("--timeout")) {
		std::chrono::milliseconds ms;
		if (!timeoutOption(*t, ms, status))
			return status;
		(c.client ? c.client : &line.own)->setTimeout(ms);
	}
	status = cmd->run(line);
	if (o.profileFile == c.o.profileFile && !c.profileTried && line.profileTried) {
		c.profile = line.profile;
		c.profileTried = true;
		c.profileError = line.profileError;
	}
	return status;
}

/* Words of a shell line: blanks separate, quotes group, '#' starts a comment. */
bool splitLine(const std::string &line, std::vector<std::string> &words)
{
	words.clear();
	std::string word;
	bool inWord = false;
	char quote = 0;
	for (char ch : line) {
		if (quote) {
			if (ch == quote)
				quote = 0;
			else
				word += ch;
			continue;
		}
		if (ch == '#' && !inWord)
			break;
		if (ch == '"' || ch == '\'') {
			quote = ch;
			inWord = true;
		} else if (ch == ' ' || ch == '\t' || ch == '\r') {
			if (inWord)
				words.push_back(word);
			word.clear();
			inWord = false;
		} else {
			word += ch;
			inWord = true;
		}
	}
	if (inWord)
		words.push_back(word);
	return quote == 0;
}

/*
 * Waits for the next line of in (or for ms milliseconds when ms >= 0),
 * printing notifications that arrive meanwhile. 1: a line; 0: time is up; -1:
 * the input ended; -2: the connection failed (the server closed it, or sent
 * bytes out of step) and is closed.
 */
int nextLine(tc::Client &client, FILE *in, std::string &line, int ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	for (;;) {
		/* A whole line may already wait in the stream's buffer. */
		pollfd fds[2] = { { client.fd(), POLLIN, 0 },
				  { ms < 0 ? fileno(in) : -1, POLLIN, 0 } };
		int wait = -1;
		if (ms >= 0) {
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				return 0;
			wait = int(left.count());
		}
		if (::poll(fds, 2, wait) < 0 && errno != EINTR)
			return -1;
		if (fds[0].revents) {
			if (!client.takePendingNotifications()) {
				complain(Failed, client.error());
				client.close();
				return -2;
			}
		}
		if (ms < 0 && fds[1].revents) {
			/* The whole line, however long: a piece of one is no command. */
			char *buf = nullptr;
			size_t size = 0;
			ssize_t n = getline(&buf, &size, in);
			if (n >= 0)
				line.assign(buf, size_t(n));
			std::free(buf);
			if (n < 0)
				return -1;
			while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
				line.pop_back();
			return 1;
		}
	}
}

int cmdShell(Context &c)
{
	FILE *in = stdin;
	const bool script = c.o.args.size() > 1;
	if (script && !(in = std::fopen(c.o.args[1].c_str(), "r")))
		return complain(Usage, "cannot read " + c.o.args[1]);
	/* stdio buffering would hide lines from poll(): read the script unbuffered. */
	std::setvbuf(in, nullptr, _IONBF, 0);
	const bool prompt = !script && isatty(fileno(in));

	int status = Ok;
	Context shell;
	shell.o = c.o;
	shell.o.args.clear();
	shell.client = &shell.own;
	std::chrono::milliseconds timeout;
	if (auto t = c.o.value("--timeout"); t && timeoutOption(*t, timeout, status))
		shell.own.setTimeout(timeout);
	tc::Client *client = shell.connection();
	if (!client) {
		if (script)
			std::fclose(in);
		return shell.connectStatus;
	}
	/* A notification while the prompt waits goes on a line of its own, then the prompt again.
	 */
	bool atPrompt = false;
	const auto notice = [&] {
		if (atPrompt)
			std::printf("\n");
		announce(stdout);
		if (atPrompt)
			std::printf("tuning> ");
		std::fflush(stdout);
	};
	client->onNotification(notice);
	std::printf("connected to %s; commands as on the command line ('help', 'quit')\n",
		    c.o.host.c_str());

	unsigned number = 0;
	for (;;) {
		if (prompt)
			std::printf("tuning> ");
		std::fflush(stdout);
		atPrompt = prompt;
		if (!client->connected() && !shell.connection()) {
			status = Failed;
			break;
		}
		std::string line;
		int got = nextLine(*client, in, line, -1);
		atPrompt = false;
		if (got == -2) {
			std::printf("the connection is closed\n"); /* the line above says why */
			status = Failed;
			if (script)
				break;
			continue;
		}
		if (got < 0)
			break;
		number++;
		std::vector<std::string> words;
		if (!splitLine(line, words)) {
			status = complain(Usage, "unbalanced quote");
		} else if (words.empty()) {
			continue;
		} else if (words[0] == "quit" || words[0] == "exit") {
			break;
		} else if (words[0] == "wait") {
			double seconds = words.size() == 2 ? std::atof(words[1].c_str()) : -1;
			if (seconds < 0 || seconds > 86400) {
				status = complain(Usage, "usage: wait SECONDS");
			} else {
				status = Ok;
				if (nextLine(*client, in, line, int(seconds * 1000)) == -2)
					status = Failed;
			}
		} else {
			status = runCommand(shell, words);
			client->onNotification(notice); /* watch puts its own */
		}
		std::fflush(stdout);
		if (status != Ok && script) {
			std::fprintf(stderr, "tuning-cli: %s:%u: stopped (exit status %d)\n",
				     c.o.args[1].c_str(), number, status);
			break;
		}
	}
	if (script)
		std::fclose(in);
	return script ? status : Ok;
}

} /* namespace */

int main(int argc, char **argv)
{
	Context c;
	if (const char *env = std::getenv("TUNING_HOST"); env && *env)
		c.o.host = env;
	return runCommand(c, std::vector<std::string>(argv + 1, argv + argc));
}
