/* SPDX-License-Identifier: MIT */
/*
 * What tuning-cli's commands share: the parsed command line (Options), the
 * state a command runs in (Context: its connection and board profile), the
 * exit statuses, the helpers every command family uses, and the Command
 * record of the command table (cli_commands.cpp).
 *
 * Every command reaches the board through Context::access(): the tool's own
 * connection (connection()), or a running tuning-web (cli_console.h), named
 * by --via or found in its console file unless --host or --direct says
 * otherwise. readModule(), sendSet(), download() and rawCapture() take it,
 * so no command knows which way its requests go.
 *
 * The commands live by family: cli_params.cpp (version, get, set, poke,
 * fields, modules), cli_files.cpp (raw, nv12, iq), cli_tuning.cpp (dump,
 * restore, diff, watch, profile), cli_calibrate.cpp, cli_colour.cpp and cli_calibrate_all.cpp
 * (stats, calibrate, verify), cli_characterise.cpp (characterise) and cli_shell.cpp (shell). Each
 * returns its exit status and reports a failure in one line on stderr, so the same functions serve
 * a single command and a line of the shell.
 */
#ifndef CLIENT_CLI_CONTEXT_H
#define CLIENT_CLI_CONTEXT_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/cli/cli_console.h"
#include "client/core/board_access.h"
#include "client/core/board_profile.h"
#include "client/core/dng_writer.h"
#include "client/core/param_files.h"
#include "client/core/tuning_client.h"

namespace cli
{

/* Exit statuses. */
enum : int {
	Ok = 0,
	Failed = 1, /* no answer, a transfer that broke, or an answer that is wrong */
	Usage = 2,  /* the command line or a local file is wrong; nothing was sent */
};

struct Options {
	std::string host = "127.0.0.1:9000";
	std::string envHost; /* $TUNING_HOST, which host took */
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
	std::shared_ptr<ConsoleAccess> console; /* the console the requests go through */
	bool findConsole = false;		/* access() looks for a running console first */
	std::chrono::milliseconds timeout = ConsoleAccess::kTimeout; /* of a console's requests */
	std::optional<tc::ClientAccess> direct; /* access() over connection() */
	bool lost = false; /* a request got no answer: the path is out of step */

	tc::Client *connection();
	/*
	 * The board the command works on, by whichever path it goes; null with
	 * connectStatus (and its line said) when it cannot be reached. Code that
	 * reads and sets blocks goes through it (or readModule() and sendSet()).
	 */
	tc::BoardAccess *access();
	/* Whether the requests go through a console (for the lines that say which way). */
	bool throughConsole();
	const tc::BoardProfile *board();
	std::string profileName();
};

/* The two header words a request takes from --opt-param and --sensor. */
struct Address {
	uint32_t optParam = 0;
	uint32_t sensor = 0;
};

/* Raw and NV12: the geometry from the options, else from the profile. */
struct Frames {
	unsigned width = 0, height = 0, bits = 0;
	std::string bayer;
	unsigned count = 1; /* two with WDR on */
	uint32_t size = 0;  /* of the whole reply */
};

/* A line of the command table: name, arguments, options, help, function. */
struct Command {
	const char *name;
	const char *args; /* in the usage line */
	size_t minArgs, maxArgs;
	const char *summary;
	const char *details;
	std::vector<std::string> options;
	int (*run)(Context &);
};

/* ---- helpers (cli_context.cpp) ---- */

/* Says "tuning-cli: message" on stderr; returns status. */
int complain(int status, const std::string &message);
std::string timeStamp();
void announce(FILE *to);
bool number(const std::string &text, const std::string &what, uint32_t &out, int &status);
bool timeoutOption(const std::string &text, std::chrono::milliseconds &out, int &status);
bool optionNumber(const Context &c, const std::string &key, uint32_t fallback, uint32_t &out,
		  int &status);
bool addressOptions(const Context &c, Address &a, int &status, uint32_t optParamFallback = 0);
tc::FileRead readFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error);
/* path ("-": stdout) written whole or not at all; false with error ("cannot write PATH: why"). */
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error);
bool writable(const std::string &path);
tc::Progress progressBar(size_t total);
int transferFailed(tc::Client &client);
/* A request through c.access() that got no answer: its line, and the path marked lost. */
int accessFailed(Context &c, const std::string &error);
std::optional<std::vector<uint8_t>> readModule(Context &c, const tc::Module &m, uint32_t size,
					       const Address &a, int &status);
bool moduleArg(Context &c, size_t index, tc::Module &m, int &status);
bool moduleSize(Context &c, const tc::Module &m, uint32_t &size, int &status,
		bool sizeOption = true);

/* ---- shared by the families ---- */

/* cli_params.cpp */
/* Sends payload as module m through c.access(); prints the status; Failed unless accepted. */
int sendSet(Context &c, const tc::Module &m, const std::vector<uint8_t> &payload,
	    const std::string &label);
bool payloadFits(Context &c, const tc::Module &m, const std::string &what, size_t bytes,
		 int &status);
std::vector<uint8_t> withTrailer(std::vector<uint8_t> payload, const tc::Module &m);

/* cli_files.cpp */
bool frameRequest(Context &c, bool raw, Frames &f, int &status);
/*
 * The reply of a file request of kind (raw, nv12, iq) through c.access(); with image (raw), the
 * parameters read into its description first. nullopt with status (and its line said) when none
 * came.
 */
std::optional<std::vector<uint8_t>> download(Context &c, uint32_t kind, const Frames &f,
					     const Address &a, const tc::Progress &progress,
					     tc::DngImage *image, int &status);
/* The frames f of a raw capture (tc::BoardAccess::captureRaw), checked against the board's WDR
 * flag. */
std::optional<std::vector<uint8_t>> rawCapture(Context &c, const Address &a, const Frames &f,
					       const tc::Progress &progress, int &status);

/*
 * The context line of command cmd with options o, run in parent: the
 * profile and time-out of the line, the shell's connection, and its path
 * (--via, --host, --direct, the console file, or the shell's; the commands
 * that need the daemon's own connection take it). false with status (and its
 * line said) when the line cannot run so.
 */
bool lineContext(const Command &cmd, const Options &o, Context &parent, Context &line, int &status);

/* cli_commands.cpp: one command line (already split) run in c; its exit status. */
int runCommand(Context &c, const std::vector<std::string> &argv);

/* ---- the commands ---- */

int cmdVersion(Context &c);
int cmdGet(Context &c);
int cmdSet(Context &c);
int cmdPoke(Context &c);
int cmdFields(Context &c);
int cmdModules(Context &c);
int cmdRaw(Context &c);
int cmdNv12(Context &c);
int cmdIq(Context &c);
int cmdDump(Context &c);
int cmdRestore(Context &c);
int cmdDiff(Context &c);
int cmdWatch(Context &c);
int cmdProfile(Context &c);
int cmdStats(Context &c);
int cmdCalibrate(Context &c);
int cmdVerify(Context &c);
int cmdCharacterise(Context &c);
int cmdShell(Context &c);
int cmdHelp(Context &c);

} /* namespace cli */

#endif /* CLIENT_CLI_CONTEXT_H */
