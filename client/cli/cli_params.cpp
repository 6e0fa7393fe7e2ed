/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's commands on one module's parameters: version, get, set
 * (from a file, or NAME=VALUE by the profile's fields), poke, fields and
 * modules. A set payload's last byte is its trailer (the module's
 * dataMode), which set and poke put in place ("set --raw" sends a file's
 * bytes exactly).
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/cli/cli_context.h"
#include "client/core/board_profile.h"
#include "client/core/fields.h"
#include "client/core/tuning_file.h"

namespace cli
{

namespace
{

/* A get that came back all zeros: the driver answered nothing (see 'fail' on the board). */
std::string zeroBlock(const std::string &module, uint32_t size)
{
	return module + ": all " + std::to_string(size) +
	       " bytes are zero: the driver gave no parameters (see the daemon's log; "
	       "--allow-zeros takes them)";
}

/* Prints the server's answer to a set of payload as module m; Failed unless accepted. */
int setAnswer(Context &c, const tc::Module &m, const std::vector<uint8_t> &payload,
	      const std::string &label, int answer)
{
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

/* The values changed, as a set by name prints them; "already so" when none. */
void printChanges(Context &c, const tc::Module &m, const std::vector<std::string> &changed)
{
	for (const std::string &line : changed)
		std::fprintf(c.info, "%s %s\n", m.name.c_str(), line.c_str());
	if (changed.empty())
		std::fprintf(c.info, "%s: every value was already so\n", m.name.c_str());
}

/*
 * The changes of a set by name: an edit of several points of a long field
 * (a curve, a grid) in one line, as diff shows it, unless --verbose.
 */
std::vector<std::string> setChanges(Context &c, const std::vector<tc::FieldEdit> &edits,
				    const std::vector<uint8_t> &before,
				    const std::vector<uint8_t> &after)
{
	if (c.o.has("--verbose"))
		return tc::editChanges(edits, before, after);
	std::set<const tc::Field *> summed, said;
	for (const tc::FieldEdit &e : edits)
		if (e.ref.count > 1 && tc::longField(*e.ref.field))
			summed.insert(e.ref.field);
	std::vector<std::string> out;
	for (const tc::FieldEdit &e : edits) {
		auto summary = summed.count(e.ref.field)
				       ? tc::longFieldSummary(*e.ref.field, before, after)
				       : std::nullopt;
		if (!summary) {
			for (std::string &line : tc::editChanges({ e }, before, after))
				out.push_back(std::move(line));
		} else if (said.insert(e.ref.field).second && !summary->empty()) {
			out.push_back(std::move(*summary));
		}
	}
	return out;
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
	if (tc::allZero(*before) && !c.o.has("--allow-zeros"))
		return complain(Failed, zeroBlock(m.name, size) + "; nothing set");
	std::vector<uint8_t> block = *before;
	if (!tc::applyEdits(edits, uint8_t(m.setMode), block, error))
		return complain(Usage, error + ": nothing set");
	if ((status = sendSet(c, m, withTrailer(block, m), m.name + ": ")) != Ok)
		return status;
	auto after = readModule(c, m, size, a, status);
	if (!after)
		return status;
	printChanges(c, m, setChanges(c, edits, *before, *after));
	const std::vector<std::string> lost = tc::editChanges(edits, block, *after);
	if (!lost.empty())
		return complain(Failed, m.name + " read back is not what was set: " + lost[0]);
	return Ok;
}

/* version -n LEN: a version request of LEN bytes on the tool's connection, its reply checked. */
int versionReply(Context &c, uint32_t len)
{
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

} /* namespace */

int cmdVersion(Context &c)
{
	if (c.o.args.size() > 1) /* not in a shell (lineContext()) */
		c.o.host = c.o.args[1];
	int status = Ok;
	uint32_t len = 8;
	if (!optionNumber(c, "-n", 8, len, status))
		return status;
	if (c.o.has("-n")) /* the raw reply of a length: the daemon's own connection (lineContext())
			    */
		return versionReply(c, len);
	tc::BoardAccess *board = c.access();
	if (!board)
		return c.connectStatus;
	std::string error;
	auto v = board->version(error);
	if (!v && !error.empty())
		return accessFailed(c, error);
	if (!v || !tc::plausibleVersion(*v)) {
		/* Its four bytes as they came (little-endian), as a hex dump shows them. */
		std::vector<uint8_t> bytes;
		for (unsigned i = 0; v && i < 4; i++)
			bytes.push_back(uint8_t(*v >> (8 * i)));
		return complain(Failed,
				"the reply (" +
					(v ? tc::hexBytes(bytes, 4) : std::string("too short")) +
					") is not a version number: is " + board->name() +
					" a tuning server?");
	}
	std::fprintf(c.info, "version %u\n", *v);
	return Ok;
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
	if (std::string error; !writeFile(*out, *reply, error))
		return complain(Failed, error);
	std::fprintf(c.info, "%s: %u bytes saved to %s\n", m.name.c_str(), size, out->c_str());
	return Ok;
}

/* Sends payload as module m; prints the status; Failed unless accepted. */
int sendSet(Context &c, const tc::Module &m, const std::vector<uint8_t> &payload,
	    const std::string &label)
{
	Address a;
	int status = Ok;
	if (!addressOptions(c, a, status))
		return status;
	tc::BoardAccess *board = c.access();
	if (!board)
		return c.connectStatus;
	std::string error;
	int answer = board->set(m, payload, { a.optParam, a.sensor }, error);
	if (answer < 0)
		return accessFailed(c, error);
	return setAnswer(c, m, payload, label, answer);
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
	return sendSet(c, m, payload, m.name + ": ");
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
	std::vector<uint8_t> before(block->begin() + offset,
				    block->begin() + offset + long(bytes.size()));
	std::copy(bytes.begin(), bytes.end(), block->begin() + offset);
	char label[96];
	std::snprintf(label, sizeof(label), "%s at %u: %s -> %s; ", m.name.c_str(), offset,
		      tc::hexBytes(before, 8).c_str(), tc::hexBytes(bytes, 8).c_str());
	return sendSet(c, m, withTrailer(*block, m), label);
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

} /* namespace cli */
