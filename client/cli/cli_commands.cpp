/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli's command table (name, arguments, options, help, function),
 * its help, and the run of one command line: the options split from the
 * arguments, each checked against the command's, then the command run in
 * a context of its own (lineContext(), cli_context.cpp: a profile or host
 * given on a shell line applies to that line only).
 */
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "client/cli/cli_calibrate.h"
#include "client/cli/cli_context.h"

namespace cli
{

namespace
{

const char overview[] =
	"usage: tuning-cli [--host HOST[:PORT] | --direct | --via URL] [--profile FILE] "
	"COMMAND [ARGS] [OPTIONS]\n"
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
	"  --direct            to the server on a connection of the tool's own, even while a\n"
	"                      tuning-web runs\n"
	"  --via URL           through the running tuning-web at URL (http://HOST:PORT/), its\n"
	"                      token from $TUNING_WEB_TOKEN; each answer within --timeout\n"
	"                      (default 30 s) and a second for each 256 KiB\n"
	"Without --host, --direct or --via the tool looks for a tuning-web of this user's\n"
	"that is running (the console file it leaves: $XDG_RUNTIME_DIR/tuning-web/console,\n"
	"or $TUNING_CONSOLE_FILE) and goes through it: every command works the same either\n"
	"way, but watch and 'version HOST' or '-n', which need the server's own connection\n"
	"(shell goes through it without the day/night notifications).\n"
	"MODULE is a name in any case (top, blc, ..., awb, ae-info, ae-limits, awb-info,\n"
	"data-info; see 'modules') or a dataMode number. -o - writes to standard output.\n"
	"\n"
	"exit status: 0 done; 1 the server did not answer, the transfer broke, or its answer\n"
	"is wrong (a set answered 3, an all-zero frame or block, a reply that is not a\n"
	"version), or 'diff' found differences; 2 a wrong command line or local file\n"
	"(nothing was sent), or a raw request that the board's WDR flag contradicts (only\n"
	"the top block was read). 'shell' ends with the status of a script's failing line;\n"
	"at the terminal with 0, or 1 when the server went away.\n"
	"\n"
	"The server serves one client at a time (a running tuning-web is one): a second\n"
	"tool's connection is taken, but its request waits until the first client\n"
	"disconnects; it is answered then, or after its wait (--timeout) the tool gives up\n"
	"with status 1: \"connected, but the server has not answered ...: it serves one\n"
	"client at a time; is another tool connected?\"\n"
	"tuning_server_dn pushes a notification (01 01 01 01) on a day/night change; the\n"
	"tool takes those already waiting before each request and reports them.\n"
	"One that the server sends while a request is on the wire cannot be told from a get\n"
	"or file reply starting with 01 01 01 01; use 'watch' or 'shell' for notifications.\n";

const char *const valueOptions[] = { "--host",
				     "--via",
				     "--profile",
				     "-n",
				     "-o",
				     "--sensor",
				     "--opt-param",
				     "--timeout",
				     "--png",
				     "--width",
				     "--height",
				     "--bits",
				     "--bayer",
				     "--wdr",
				     "--count",
				     "--roi",
				     "--histogram",
				     "--capture",
				     "--dng",
				     "--black",
				     "--chart",
				     "--dark-raw",
				     "--flat-raw",
				     "--scene-cmd",
				     "--max-mean",
				     "--max",
				     "--max-grey-chroma",
				     "--gain",
				     "--steps",
				     "--darks",
				     "--reference",
				     "--lights",
				     "--smoothing",
				     "--max-gap",
				     "--kelvin-error",
				     "--lights-file",
				     "--edge" };
const char *const flagOptions[] = { "--tag",	  "--force",	   "--fields",	"--markdown",
				    "--hex",	  "--raw",	   "--nv12",	"--json",
				    "--apply",	  "--allow-zeros", "--file",	"--dry-run",
				    "--flat",	  "--direct",	   "--verbose", "--no-limit",
				    "--sharpness" };
const char *const commonOptions[] = { "--host", "--via", "--direct", "--profile", "--timeout" };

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
		  "each value changed (old -> new; a curve or grid in one line, --verbose: every\n"
		  "point). A value out of its field's range stops the\n"
		  "command before anything is sent (exit status 2).\n"
		  "FILE: its bytes as the payload, the last one (the trailer byte, which the\n"
		  "server compares with the module's dataMode) put in place, so that a file of\n"
		  "'get -o' sets back; --raw sends the file exactly as it is. A FILE whose size "
		  "is\n"
		  "not the module's size in the board profile is not sent unless --force is "
		  "given.\n"
		  "Status 3 (rejected) ends with exit status 1.\n",
		  { "--sensor", "--opt-param", "--force", "--raw", "--allow-zeros", "--verbose" },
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
		  "NV12 frame. FILE as 'raw' or 'nv12' saved it, or a fresh download (--capture;\n"
		  "a capture all of zeros or of one value is refused, exit 1). Geometry from the\n"
		  "options or the board profile; --roi in pixels of the frame.\n",
		  { "--raw", "--nv12", "--capture", "--roi", "--histogram", "--json", "--width",
		    "--height", "--bits", "--bayer", "--wdr", "-n", "--sensor", "--opt-param" },
		  cmdStats },
		{ "calibrate",
		  calibrateArgs(),
		  1,
		  1,
		  "work out the black level, shading, white balance, colour matrix, noise",
		  calibrateDetails(),
		  { "--apply",
		    "--chart",
		    "--roi",
		    "--black",
		    "--width",
		    "--height",
		    "--bits",
		    "--bayer",
		    "--wdr",
		    "-n",
		    "--sensor",
		    "--opt-param",
		    "--dark-raw",
		    "--flat-raw",
		    "--scene-cmd",
		    "--png",
		    "--max-mean",
		    "--max",
		    "--max-grey-chroma",
		    "--reference",
		    "--lights",
		    "--smoothing",
		    "--lights-file" },
		  cmdCalibrate },
		{ "verify",
		  "[--chart x0,y0,x1,y1] [--reference measured|published] [--no-limit] | --flat "
		  "[--png FILE] [--json] [--max-mean D] [--max D] [--max-grey-chroma C] | --lights "
		  "K,K,... --scene-cmd CMD [--max-gap D] [--kelvin-error K] | --sharpness [--edge "
		  "x,y,w,h]",
		  0,
		  0,
		  "check the processed picture against the chart's references or a flat field",
		  "Captures an NV12 frame. The chart (found, or at --chart's corners if they hold\n"
		  "it): each patch's mean colour as Lab (D65), its reference and their CIEDE2000;\n"
		  "the mean and largest, and the grey patches' chroma. The references: measured\n"
		  "(the default: the chart's measured reflectances under D65, CIE 1931 2-degree\n"
		  "observer, what a camera balanced to any light should show) or, with\n"
		  "--reference published, the chart's published sRGB values. Then a raw frame\n"
		  "of the chart (not with --no-limit): each patch's camera r, g, b over the\n"
		  "board's black level, shading and gains, balanced on the greys, and the best\n"
		  "3x3 matrices for them (least squares, least CIEDE2000): the 3x3 limit of this\n"
		  "camera under this light, and the gap of the mean to it.\n"
		  "--flat: each corner's Y over the centre's and\n"
		  "its colour shift (a*, b* distance). --png writes the picture, the measured\n"
		  "areas outlined and a square of each patch's reference colour inside.\n"
		  "A frame all of zeros or of one value, or without the chart (none found, or\n"
		  "its patches not uniform, its greys not falling), is refused (exit 1).\n"
		  "The chart's verdict: 'pass' (exit 0) when the mean and largest CIEDE2000 and\n"
		  "the largest grey chroma are within --max-mean, --max and --max-grey-chroma\n"
		  "(else the profile's 'verify' line; 0: no bound), 'fail' with each figure\n"
		  "over its bound (exit 1). With --json the verdict goes to stderr.\n"
		  "--lights K,K,...: the chart under each light in turn, the board in awb mode 2\n"
		  "(--scene-cmd CMD run as 'CMD light N chart', N from 0, K each light's true\n"
		  "temperature): per light the temperature awb-info reports against K, the\n"
		  "figures above, the 3x3 limit and the gap to it; a table (or --json), and the\n"
		  "verdict over every light, with --max-gap D (the mean's gap to the limit) and\n"
		  "--kelvin-error K (the estimate's error) beside the bounds above (0: none).\n"
		  "--png FILE: the mean and max against temperature beside the limit's mean;\n"
		  "--verbose: each light's patches too.\n"
		  "--sharpness: a raw and an NV12 frame, the slanted edge in --edge's region\n"
		  "(else the simulated scene's, the left side of its square) measured by the\n"
		  "ISO 12233 edge method in the raw green plane and in the Y: MTF50 and MTF at\n"
		  "0.25 cycles per pixel, the overshoot and the edge's angle (--json; --png\n"
		  "FILE: both MTF curves). A region without a usable edge is refused (exit 1).\n",
		  { "--chart",	   "--flat",	     "--png",	  "--json",
		    "--width",	   "--height",	     "-n",	  "--sensor",
		    "--opt-param", "--max-mean",     "--max",	  "--max-grey-chroma",
		    "--reference", "--no-limit",     "--lights",  "--scene-cmd",
		    "--max-gap",   "--kelvin-error", "--verbose", "--sharpness",
		    "--edge",	   "--black",	     "--bits",	  "--bayer" },
		  cmdVerify },
		{ "characterise",
		  "[--scene-cmd CMD | --dark-raw FILE,FILE...] [--gain G] [--roi x,y,w,h] "
		  "[--steps N] [--darks N] [--png FILE] [--json]",
		  0,
		  0,
		  "characterise the sensor: conversion gain, read noise, DSNU, PRNU, full well",
		  "Photon transfer in the manner of EMVA 1288, per Bayer channel (r, gr, gb, b)\n"
		  "over --roi (default the centre half): the ae block set to manual at analogue\n"
		  "gain --gain (default the board's), a probe of two frames of a flat field, then\n"
		  "--steps pairs (default 16, 6 to 24) at equal steps of exposure to past\n"
		  "saturation, more (as many again at most) until every channel's signal stalls,\n"
		  "then --darks frames (default 4, 2 to 16) with the lens capped, at the longest\n"
		  "exposure: at most 128 captures. The temporal noise is that of the difference\n"
		  "of a pair; the fit of its variance against the signal gives the conversion\n"
		  "gain. Prints each channel's conversion gain, read noise, DSNU, PRNU (the\n"
		  "lens's shading removed), full well, dynamic range, linearity and a row per\n"
		  "step with its SNR (--json: one object); --png FILE plots photon transfer, SNR\n"
		  "and linearity. The scene is changed by --scene-cmd CMD (run as 'CMD flat',\n"
		  "'CMD dark') or by the user when asked on the terminal; --dark-raw takes saved\n"
		  "darks ('raw -o'), the flat field then in view from the start. Sites at a clip\n"
		  "code in the darks (defects) are left out. The ae block is put back as it was\n"
		  "on every way out (done, failed, or interrupted). Exit 1 when a channel is\n"
		  "refused (its line says why).\n",
		  { "--scene-cmd", "--dark-raw", "--gain", "--roi", "--steps", "--darks", "--png",
		    "--json", "--width", "--height", "--bits", "--bayer", "--wdr", "-n", "--sensor",
		    "--opt-param" },
		  cmdCharacterise },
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
		  "the changes (a curve or grid in one line; --verbose: every point) and sets the\n"
		  "modules that differ, all or nothing: a set that fails puts back those set\n"
		  "before it (--dry-run: shows only). A block of zeros is refused unless\n"
		  "--allow-zeros; a file of another profile or other sensors unless --force.\n",
		  { "--sensor", "--opt-param", "--force", "--file", "--dry-run", "--allow-zeros",
		    "--verbose" },
		  cmdRestore },
		{ "diff",
		  "DUMP1 DUMP2",
		  2,
		  2,
		  "compare two dumps (directories or tuning files) by field, or by offset",
		  "Needs no server. Each side a DIR or a FILE.tuning, in any mix. Fields by name\n"
		  "where the board profile names them (awb gain.r: 1 -> 1.25), a curve or grid in\n"
		  "one line (--verbose: every point), other bytes by offset. Exit status 1 when\n"
		  "they differ.\n",
		  { "--verbose" },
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
		  "command, with that command's exit status. A connection that breaks is made\n"
		  "again before the next command; when the server cannot be reached, the shell\n"
		  "ends. A session at the terminal ends with exit status 1 when its connection\n"
		  "broke on the way, otherwise with 0.\n",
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
	std::fprintf(to, "common options: --host HOST[:PORT] --direct --via URL --profile FILE "
			 "--timeout MS (see 'tuning-cli help')\n");
}

void printOverview(FILE *to)
{
	std::fputs(overview, to);
	for (const Command &cmd : commands())
		std::fprintf(to, "  %-9s %s\n", cmd.name, cmd.summary);
	std::fputs(closing, to);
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

} /* namespace */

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
	/* Every option given but the common ones is one of the command's. */
	std::vector<std::string> given;
	for (auto &v : o.values)
		if (std::find(std::begin(commonOptions), std::end(commonOptions), v.first) ==
		    std::end(commonOptions))
			given.push_back(v.first);
	for (const std::string &flag : o.flags)
		if (std::find(std::begin(commonOptions), std::end(commonOptions), flag) ==
		    std::end(commonOptions))
			given.push_back(flag);
	for (const std::string &opt : given)
		if (std::find(cmd->options.begin(), cmd->options.end(), opt) == cmd->options.end())
			return complain(Usage, "option " + opt + " does not apply to " + cmd->name +
						       " (see 'tuning-cli " + cmd->name +
						       " --help')");
	size_t n = o.args.size() - 1;
	if (n < cmd->minArgs || n > cmd->maxArgs)
		return complain(Usage, std::string("usage: tuning-cli ") + cmd->name + " " +
					       cmd->args + " (see 'tuning-cli " + cmd->name +
					       " --help')");
	Context line;
	if (!lineContext(*cmd, o, c, line, status))
		return status;
	status = cmd->run(line);
	if (o.profileFile == c.o.profileFile && !c.profileTried && line.profileTried) {
		c.profile = line.profile;
		c.profileTried = true;
		c.profileError = line.profileError;
	}
	return status;
}

} /* namespace cli */
