/* SPDX-License-Identifier: MIT */
/*
 * The helpers tuning-cli's commands share (cli_context.h): one-line
 * complaints, the way a command line's requests go (Context::access(),
 * lineContext()), number options, local files, the progress bar, and a
 * module read on the command's path.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "client/cli/cli_context.h"
#include "client/core/console_file.h"
#include "client/core/file_writer.h"

namespace cli
{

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

tc::Client *Context::connection()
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

namespace
{

/*
 * The console of the console file, when one runs for this user and answers;
 * else null, with a line when the file is there but not taken. A console on
 * another board than $TUNING_HOST names is not taken.
 */
std::unique_ptr<ConsoleAccess> foundConsole(const Options &o, std::chrono::milliseconds timeout)
{
	const std::string path = tc::consoleFilePath();
	tc::ConsoleFile file;
	std::string why;
	if (path.empty())
		return nullptr;
	switch (tc::readConsoleFile(path, file, why)) {
	case tc::ConsoleFileRead::Missing:
		return nullptr;
	case tc::ConsoleFileRead::Refused:
		std::fprintf(stderr, "tuning-cli: note: %s\n", why.c_str());
		return nullptr;
	case tc::ConsoleFileRead::Ok:
		break;
	}
	/* Names compared with their ports: "127.0.0.1" is "127.0.0.1:9000". */
	const auto withPort = [](const std::string &host) {
		std::string name, port, unused;
		return tc::splitHost(host, 9000, name, port, unused) ? name + ":" + port : host;
	};
	if (!o.envHost.empty() && withPort(file.board) != withPort(o.envHost))
		return nullptr;
	auto console = std::make_unique<ConsoleAccess>(file.address, file.token, timeout);
	if (console->answers(std::min(timeout, std::chrono::milliseconds(2000)), why))
		return console;
	std::fprintf(stderr, "tuning-cli: note: the console file %s is stale (%s); going to %s\n",
		     path.c_str(), why.c_str(), o.host.c_str());
	return nullptr;
}

} /* namespace */

bool Context::throughConsole()
{
	if (findConsole) {
		findConsole = false;
		console = foundConsole(o, timeout);
	}
	return bool(console);
}

tc::BoardAccess *Context::access()
{
	if (throughConsole())
		return console.get();
	tc::Client *c = connection();
	if (!c)
		return nullptr;
	if (!direct || &direct->client() != c)
		direct.emplace(*c, o.host);
	return &*direct;
}

const tc::BoardProfile *Context::board()
{
	if (!profileTried) {
		profileTried = true;
		profile = o.profileFile.empty() ? tc::loadDefaultProfile(profileError)
						: tc::loadProfile(o.profileFile, profileError);
	}
	return profile ? &*profile : nullptr;
}

std::string Context::profileName()
{
	const tc::BoardProfile *p = board();
	return p ? "profile " + p->path : profileError;
}

namespace
{

/*
 * Which way the line's requests go: through --via's console; through the
 * console of the console file, looked for at the first request; or on the
 * tool's own connection (--host, --direct, and the commands that need the
 * server's own connection: watch for its notifications, version HOST and
 * version -n for a reply as it comes). A shell's line goes the shell's way.
 */
bool choosePath(const Command &cmd, const Options &o, const Context &parent, Context &line,
		int &status)
{
	const std::string name = cmd.name;
	const bool own =
		name == "watch" || (name == "version" && (o.args.size() > 1 || o.has("-n")));
	const bool inShell = parent.client != nullptr;
	const auto url = o.value("--via");
	const char *what = name == "version" ? "'version HOST' or 'version -n'" : "'watch'";
	if (!url && inShell && parent.console && !o.has("--host") && !o.has("--direct")) {
		if (own) {
			status = complain(Usage, std::string(what) +
							 " needs the server's own connection: this "
							 "shell goes through the console");
			return false;
		}
		line.console = parent.console;
		return true;
	}
	if (!url) {
		line.findConsole = !inShell && !own && !o.has("--host") && !o.has("--direct");
		return true;
	}
	const char *clash = o.has("--host") ? "--host" : o.has("--direct") ? "--direct" : nullptr;
	if (clash) {
		status = complain(Usage, std::string("--via and ") + clash +
						 " name two ways to the server: give one");
		return false;
	}
	if (own) {
		status = complain(Usage,
				  std::string(what) +
					  " needs the server's own connection: it does not go "
					  "through the console (--via); stop tuning-web for it");
		return false;
	}
	std::string error;
	bool tokenInUrl = false;
	line.console = ConsoleAccess::fromUrl(*url, std::getenv("TUNING_WEB_TOKEN"), line.timeout,
					      error, tokenInUrl);
	if (!line.console) {
		status = complain(Usage, error);
		return false;
	}
	if (tokenInUrl)
		std::fprintf(stderr,
			     "tuning-cli: note: a token in --via's URL is readable by other "
			     "users (in the process list): give it in $TUNING_WEB_TOKEN, or "
			     "leave --via out and the tool finds the console itself\n");
	return true;
}

} /* namespace */

/*
 * The context of a command line run in parent (a single command's, or the
 * shell's): its options, profile and time-out, the shell's connection, and
 * which way its requests go.
 */
bool lineContext(const Command &cmd, const Options &o, Context &parent, Context &line, int &status)
{
	if (parent.client && cmd.run == cmdShell) {
		status = complain(Usage, "already in the shell");
		return false;
	}

	/* A profile or host of this line applies to this line only. */
	line.o = o;
	line.client = parent.client;
	if (o.profileFile == parent.o.profileFile) {
		line.profile = parent.profile;
		line.profileTried = parent.profileTried;
		line.profileError = parent.profileError;
	}
	if (auto out = o.value("-o"); out && *out == "-")
		line.info = stderr;
	if (parent.client && o.value("--host") && o.host != parent.o.host) {
		status = complain(Usage, "the shell's connection is to " + parent.o.host);
		return false;
	}
	if (auto t = o.value("--timeout")) {
		if (!timeoutOption(*t, line.timeout, status))
			return false;
		(parent.client ? parent.client : &line.own)->setTimeout(line.timeout);
	}
	if (!choosePath(cmd, o, parent, line, status))
		return false;
	/* The shell's connection is to its host alone. */
	if (parent.client && std::string(cmd.name) == "version" && o.args.size() > 1) {
		status = complain(Usage, "the shell's connection is to " + parent.o.host +
						 "; 'version' takes no host here");
		return false;
	}
	return true;
}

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

bool addressOptions(const Context &c, Address &a, int &status, uint32_t optParamFallback)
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

/* Whole or not at all (tc::FileWriter): a failed write leaves the old file as it was. */
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error)
{
	return tc::writeWholeFile(path, bytes, error);
}

/*
 * path may be written: a file that is there and may be, or else one its
 * directory may take (a directory is none). Checked before a download starts.
 */
bool writable(const std::string &path)
{
	if (path == "-")
		return true;
	struct stat st {
	};
	if (stat(path.c_str(), &st) == 0)
		return !S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
	size_t slash = path.rfind('/');
	std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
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

int accessFailed(Context &c, const std::string &error)
{
	c.lost = true;
	return complain(Failed, error);
}

/*
 * A get of module m (size bytes) for the request's address through
 * c.access(); nullopt with status (and its line said) when there is none.
 */
std::optional<std::vector<uint8_t>> readModule(Context &c, const tc::Module &m, uint32_t size,
					       const Address &a, int &status)
{
	tc::BoardAccess *board = c.access();
	if (!board) {
		status = c.connectStatus;
		return std::nullopt;
	}
	std::string error;
	auto block = board->get(m, size, { a.optParam, a.sensor }, error);
	if (!block)
		status = accessFailed(c, error);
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

/*
 * The size of module m: -n (unless the command's -n is another size, with
 * sizeOption false), else the profile's; a line when neither has one.
 */
bool moduleSize(Context &c, const tc::Module &m, uint32_t &size, int &status, bool sizeOption)
{
	const tc::BoardProfile *p = c.board();
	const uint32_t known = p ? p->moduleSize(m.name).value_or(0) : 0; /* 0: unknown */
	if (!p && c.o.profileFile.size()) {
		status = complain(Usage, c.profileError);
		return false;
	}
	if (auto n = sizeOption ? c.o.value("-n") : std::nullopt) {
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

} /* namespace cli */
