/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli --via URL: the commands that read and set modules go through a
 * running tuning-web (its HTTP API, docs/console-api.md) instead of a
 * connection of their own to the daemon, which serves one client at a time.
 *
 * A ViaConsole is the tool's side of that API: the console's address and
 * token, and one call for each request the commands make (the version, a
 * module's bytes, a set of bytes, a set by field names, a frame). Each call returns
 * the answer, or says why there is none in one line on stderr with the
 * command's exit status: Failed when the console cannot be reached, refuses
 * the token (403), has no board (503) or the board refused, or when a
 * module's bytes or a frame come back longer or shorter than asked for (no
 * more than that is taken in); Usage when the console found the request
 * wrong (400: nothing was sent).
 *
 * The commands print what comes back with the same code as on the direct
 * path (cli_params.cpp); only where the bytes come from differs.
 */
#ifndef CLIENT_CLI_VIA_H
#define CLIENT_CLI_VIA_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/cli_fields.h"
#include "client/tuning_client.h"

namespace httplib
{
class Client;
}

namespace cli
{

struct Command;
struct Options;

/*
 * Whether cmd, with the options o, goes through the console: the commands
 * on one module's parameters (and the local ones); false with status Usage
 * (and its line said) for the others and the options it cannot carry.
 */
bool viaCommand(const Command &cmd, const Options &o, int &status);

class ViaConsole
{
public:
	/* How long a request may wait for the console without --timeout. */
	static constexpr std::chrono::milliseconds kTimeout{ 30000 };

	/*
	 * The console of url ("http://HOST[:PORT][/][?token=T]", port 8900 by
	 * default), with its token from the URL or else envToken; nullptr with
	 * status Usage (and its line said) when the URL is wrong or no token
	 * is given.
	 */
	static std::unique_ptr<ViaConsole> open(const std::string &url, const char *envToken,
						std::chrono::milliseconds timeout, int &status);
	~ViaConsole();
	ViaConsole(const ViaConsole &) = delete;
	ViaConsole &operator=(const ViaConsole &) = delete;

	/* The daemon's version number as the console asked for it. */
	std::optional<uint32_t> version(int &status);
	/* len bytes of module m for sensor. */
	std::optional<std::vector<uint8_t>> get(const tc::Module &m, uint32_t len, uint32_t sensor,
						int &status);
	/* The daemon's answer to a set of payload (2 or 3); -1 when there is none. */
	int set(const tc::Module &m, const std::vector<uint8_t> &payload, uint32_t sensor,
		bool force, int &status);

	/*
	 * A raw or NV12 capture of width x height for sensor, of frames frames
	 * (two: a raw WDR pair): the console captures as the board's WDR flag
	 * says, and a count other than frames is refused with status Usage.
	 */
	std::optional<std::vector<uint8_t>> frame(bool raw, unsigned width, unsigned height,
						  uint32_t sensor, unsigned frames, int &status);

	/* What a set by field names came to, as the console answers it. */
	struct FieldSet {
		int answer = -1;		  /* the daemon's answer to the set; -1: none */
		std::vector<std::string> changes; /* "ADDRESS: OLD -> NEW" */
		std::string error;		  /* why it failed, when it did */
	};
	/*
	 * The edits (checked against the tool's profile) sent as one job: the
	 * module read, changed, set and read back by the console. False with
	 * status (and its line said) when no answer of the console's came; a
	 * set the daemon refused or a read back that differs is an answer.
	 */
	bool setFields(const tc::Module &m, const std::vector<tc::FieldEdit> &edits,
		       uint32_t sensor, bool allowZeros, FieldSet &out, int &status);

	const std::string &url() const { return base_; }

private:
	struct Reply;
	ViaConsole(const std::string &base, const std::string &token,
		   std::chrono::milliseconds timeout);
	bool request(const char *method, const std::string &path, const std::string &body,
		     const char *type, size_t most, const std::string &what, Reply &reply,
		     int &status);
	bool sized(const Reply &reply, size_t expected, const std::string &what, int &status);
	int failed(const Reply &reply, const std::string &what);

	std::string base_; /* http://HOST:PORT, for messages */
	std::string token_;
	std::chrono::milliseconds timeout_;
	std::unique_ptr<httplib::Client> http_;
};

} /* namespace cli */

#endif /* CLIENT_CLI_VIA_H */
