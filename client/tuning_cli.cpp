/*
 * tuning-cli: talk to the ISP tuning server from a terminal.
 *
 * Every command connects to --host (default 127.0.0.1:9000, or the
 * TUNING_HOST environment variable), makes its requests and prints what came
 * back. Files hold payloads exactly as they cross the connection: a set
 * payload's last byte is its trailer (the module's dataMode), which the tool
 * does not add.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/picture.h"
#include "client/tuning_client.h"

namespace
{

const char usage[] =
	"usage: tuning-cli [--host HOST[:PORT]] COMMAND [options]\n"
	"\n"
	"commands:\n"
	"  version [HOST[:PORT]] [-n LEN]      ask for the server's version number\n"
	"  get MODULE -n LEN [-o FILE]         read a module's parameters (hex dump without -o)\n"
	"  set MODULE FILE                     write a module's parameters from FILE\n"
	"  raw -n LEN -o FILE                  download a raw frame (two with WDR on)\n"
	"  nv12 -n LEN -o FILE                 download an NV12 frame\n"
	"  iq [--tag] -n LEN -o FILE           download the sensor-setting (IQ) file\n"
	"  watch                               print day/night notifications as they arrive\n"
	"  modules                             list the module names\n"
	"\n"
	"options:\n"
	"  --sensor N        sensor id (default 0)\n"
	"  --opt-param N     optParam of the request (default 0)\n"
	"  --timeout MS      how long to wait for the server's next byte (default 10000)\n"
	"  --png FILE        raw/nv12: also save a picture (needs --width and --height)\n"
	"  --width W --height H\n"
	"  --bits B          raw: bits per sample (default 10)\n"
	"  --bayer ORDER     raw: RGGB, BGGR, GRBG or GBRG (default RGGB)\n"
	"MODULE is a name (top, blc, ..., awb, ae-info, ae-limits, awb-info, data-info; see\n"
	"'modules') or a dataMode number.\n";

struct Options {
	std::string host = "127.0.0.1:9000";
	std::vector<std::string> args;
	std::map<std::string, std::string> values;
	bool tag = false;

	std::optional<std::string> value(const std::string &key) const
	{
		auto it = values.find(key);
		if (it == values.end())
			return std::nullopt;
		return it->second;
	}
};

[[noreturn]] void die(const std::string &message)
{
	std::cerr << "tuning-cli: " << message << "\n";
	std::exit(1);
}

uint32_t number(const std::string &text, const char *what)
{
	char *end = nullptr;
	errno = 0;
	unsigned long long v = std::strtoull(text.c_str(), &end, 0);
	if (text.empty() || *end || errno || v > 0xffffffffULL)
		die(std::string("bad ") + what + ": " + text);
	return uint32_t(v);
}

uint32_t optionNumber(const Options &o, const std::string &key, std::optional<uint32_t> fallback)
{
	auto v = o.value(key);
	if (!v) {
		if (!fallback)
			die("missing " + key);
		return *fallback;
	}
	return number(*v, key.c_str());
}

Options parse(int argc, char **argv)
{
	Options o;
	if (const char *env = std::getenv("TUNING_HOST"))
		o.host = env;
	static const char *const withValue[] = { "--host",	"-n",	     "-o",     "--sensor",
						 "--opt-param", "--timeout", "--png",  "--width",
						 "--height",	"--bits",    "--bayer" };
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "-h" || a == "--help") {
			std::cout << usage;
			std::exit(0);
		}
		if (a == "--tag") {
			o.tag = true;
			continue;
		}
		bool known = false;
		for (const char *k : withValue)
			if (a == k) {
				if (i + 1 >= argc)
					die("option " + a + " needs a value");
				o.values[a] = argv[++i];
				known = true;
			}
		if (known)
			continue;
		if (a.size() > 1 && a[0] == '-')
			die("unknown option " + a + "\n" + usage);
		o.args.push_back(a);
	}
	if (auto h = o.value("--host"))
		o.host = *h;
	return o;
}

void connectOrDie(tc::Client &client, const Options &o)
{
	if (!client.connect(o.host))
		die(client.error());
	client.setTimeout(std::chrono::milliseconds(optionNumber(o, "--timeout", 10000)));
}

std::vector<uint8_t> readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		die("cannot read " + path);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
	if (!out)
		die("cannot write " + path);
}

void hexDump(const std::vector<uint8_t> &bytes)
{
	for (size_t i = 0; i < bytes.size(); i += 16) {
		std::printf("%08zx ", i);
		for (size_t j = i; j < i + 16 && j < bytes.size(); j++)
			std::printf(" %02x", bytes[j]);
		std::printf("\n");
	}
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

int cmdVersion(const Options &o)
{
	Options opts = o;
	if (opts.args.size() > 1)
		opts.host = opts.args[1];
	tc::Client client;
	connectOrDie(client, opts);
	uint32_t len = optionNumber(opts, "-n", 8);
	auto reply = client.version(len);
	if (!reply)
		die(client.error());
	if (auto v = tc::versionNumber(*reply))
		std::printf("version %u\n", *v);
	else
		hexDump(*reply);
	return 0;
}

tc::Module moduleArg(const Options &o)
{
	if (o.args.size() < 2)
		die("which module?\n" + std::string(usage));
	auto m = tc::findModule(o.args[1]);
	if (!m)
		die("unknown module " + o.args[1] + " (see 'tuning-cli modules')");
	return *m;
}

int cmdGet(const Options &o)
{
	tc::Module m = moduleArg(o);
	if (m.getMode == tc::noMode)
		die(m.name + " can only be written");
	tc::Client client;
	connectOrDie(client, o);
	auto reply = client.get(m.getMode, optionNumber(o, "-n", std::nullopt),
				optionNumber(o, "--opt-param", 0), optionNumber(o, "--sensor", 0));
	if (!reply)
		die(client.error());
	if (auto out = o.value("-o"))
		writeFile(*out, *reply);
	else
		hexDump(*reply);
	return 0;
}

int cmdSet(const Options &o)
{
	tc::Module m = moduleArg(o);
	if (m.setMode == tc::noMode)
		die(m.name + " can only be read");
	if (o.args.size() < 3)
		die("set needs a payload file");
	std::vector<uint8_t> payload = readFile(o.args[2]);
	tc::Client client;
	connectOrDie(client, o);
	int status = client.set(m.setMode, payload, optionNumber(o, "--opt-param", 0),
				optionNumber(o, "--sensor", 0));
	if (status < 0)
		die(client.error());
	std::printf("status %d: %s\n", status, tc::statusText(status).c_str());
	if (status == tc::Rejected && !payload.empty() && payload.back() != uint8_t(m.setMode))
		std::printf("(the payload's last byte is %u; the server accepts only %u, the "
			    "dataMode, there)\n",
			    payload.back(), m.setMode & 0xff);
	return status == tc::Accepted ? 0 : 2;
}

void savePicture(const Options &o, const std::vector<uint8_t> &frame, bool raw)
{
	auto png = o.value("--png");
	if (!png)
		return;
	unsigned w = optionNumber(o, "--width", std::nullopt);
	unsigned h = optionNumber(o, "--height", std::nullopt);
	std::string error;
	tc::Rgb rgb = raw ? tc::rawToRgb(frame, w, h, optionNumber(o, "--bits", 10),
					 o.value("--bayer").value_or("RGGB"), error)
			  : tc::nv12ToRgb(frame, w, h, error);
	if (rgb.pixels.empty() || !tc::writePng(*png, rgb, error))
		die(error);
	std::printf("picture saved to %s (%ux%u)\n", png->c_str(), w, h);
}

int cmdFile(const Options &o, uint32_t kind)
{
	uint32_t len = optionNumber(o, "-n", std::nullopt);
	auto out = o.value("-o");
	if (!out)
		die("-o FILE is needed");
	uint32_t optParam = optionNumber(o, "--opt-param", kind == tc::SensorBin && o.tag ? 1 : 0);
	tc::Client client;
	connectOrDie(client, o);
	auto reply =
		client.file(kind, len, optParam, optionNumber(o, "--sensor", 0), progressBar(len));
	if (!reply)
		die(client.error());
	writeFile(*out, *reply);
	std::printf("%u bytes saved to %s\n", len, out->c_str());
	if (len > 0 && std::all_of(reply->begin(), reply->end(), [](uint8_t b) { return b == 0; }))
		std::printf("warning: every byte is zero: the server found no %s (see its log; is "
			    "the size right?)\n",
			    kind == tc::SensorBin ? "sensor-setting data" : "frame of that size");
	if (kind != tc::SensorBin)
		savePicture(o, *reply, kind == tc::Raw);
	return 0;
}

int cmdWatch(const Options &o)
{
	tc::Client client;
	connectOrDie(client, o);
	std::printf("connected to %s; waiting for day/night notifications (Ctrl-C ends)\n",
		    o.host.c_str());
	std::fflush(stdout);
	for (;;) {
		if (client.waitNotification(std::chrono::hours(24))) {
			std::printf("day/night notification %u\n", client.notifications());
			std::fflush(stdout);
		} else if (client.waitClosed(std::chrono::milliseconds(0)) ||
			   client.error().find("closed") != std::string::npos) {
			die("the server closed the connection");
		} else if (client.error().find("timed out") == std::string::npos) {
			die(client.error());
		}
	}
}

int cmdModules()
{
	for (const tc::Module &m : tc::modules()) {
		std::printf("%-10s", m.name.c_str());
		if (m.getMode != tc::noMode)
			std::printf("  get %u", m.getMode);
		if (m.setMode != tc::noMode)
			std::printf("  set %u", m.setMode);
		std::printf("\n");
	}
	return 0;
}

} /* namespace */

int main(int argc, char **argv)
{
	Options o = parse(argc, argv);
	if (o.args.empty()) {
		std::cerr << usage;
		return 1;
	}
	const std::string &cmd = o.args[0];
	if (cmd == "version")
		return cmdVersion(o);
	if (cmd == "get")
		return cmdGet(o);
	if (cmd == "set")
		return cmdSet(o);
	if (cmd == "raw")
		return cmdFile(o, tc::Raw);
	if (cmd == "nv12")
		return cmdFile(o, tc::Nv12);
	if (cmd == "iq")
		return cmdFile(o, tc::SensorBin);
	if (cmd == "watch")
		return cmdWatch(o);
	if (cmd == "modules")
		return cmdModules();
	die("unknown command " + cmd + "\n" + usage);
}
