/* SPDX-License-Identifier: MIT */
/*
 * tuning-web: the tuning console in the browser.
 *
 *   tuning-web [--host BOARD[:PORT]] [--listen ADDRESS:PORT] [--profile FILE]
 *
 * Holds the one connection to the daemon on BOARD (default 127.0.0.1:9000,
 * or TUNING_HOST) and serves the console page on ADDRESS:PORT (default
 * 127.0.0.1:8900; port 0 picks a free one). It prints the page's URL, which
 * carries the random token that every request must show. The page lists
 * the modules with the sizes of the board profile (--profile, or the
 * default one tuning-cli uses); without a profile it asks for each size
 * once. SIGINT or SIGTERM ends it.
 *
 * While it runs, its console file (client/console_file.h: the address, the
 * token and the board, readable by its user alone) lets that user's
 * tuning-cli go through it without being told; it is removed at the end.
 *
 * What a peer can make it hold is bounded (http_server.h, console_server.h):
 * 32 KiB of request line and headers, a body of MAX_SET_BYTES, 256
 * connections, 10 s for a request head or body, 16 waiting state polls,
 * 64 MiB of frames and files on their way to clients.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <pthread.h>
#include <string>

#include "client/board_profile.h"
#include "client/console_file.h"
#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_server.h"
#include "client/web/http_server.h"
#include "client/web/request_guard.h"

namespace
{

const char usage[] =
	"usage: tuning-web [--host BOARD[:PORT]] [--listen ADDRESS:PORT] [--profile FILE]\n"
	"  --host     the daemon (default 127.0.0.1:9000, or TUNING_HOST)\n"
	"  --listen   where the console is served (default 127.0.0.1:8900; port 0: any free\n"
	"             port). With this machine's own address other machines can open the\n"
	"             console at http://ADDRESS:PORT/ with the token; 0.0.0.0 listens on every\n"
	"             address but accepts only loopback names in the Host header, so other\n"
	"             machines get 403.\n"
	"  --profile  the board profile: module sizes, frame geometry (default: the one\n"
	"             tuning-cli finds, e.g. $TUNING_PROFILE)\n";

[[noreturn]] void die(const std::string &message)
{
	std::fprintf(stderr, "tuning-web: %s\n", message.c_str());
	std::exit(2);
}

bool splitHostPort(const std::string &text, std::string &host, int &port)
{
	size_t colon = text.rfind(':');
	if (colon == std::string::npos || colon == 0)
		return false;
	host = text.substr(0, colon);
	char *end = nullptr;
	long p = std::strtol(text.c_str() + colon + 1, &end, 10);
	if (*end || end == text.c_str() + colon + 1 || p < 0 || p > 65535)
		return false;
	port = int(p);
	return true;
}

/* What the page needs of the board profile; without one, sizes are asked for. */
web::ConsoleConfig consoleConfig(const std::string &path)
{
	web::ConsoleConfig config;
	std::string error;
	std::optional<tc::BoardProfile> profile =
		path.empty() ? tc::loadDefaultProfile(error) : tc::loadProfile(path, error);
	if (!profile) {
		if (!path.empty())
			die(error);
		std::printf("tuning-web: no board profile (%s); the page asks for module sizes\n",
			    error.c_str());
		return config;
	}
	std::printf("tuning-web: board profile %s (%s)\n", profile->name.c_str(),
		    profile->path.c_str());
	config.boardName = profile->name;
	config.profilePath = profile->path;
	for (const tc::Module &m : tc::modules())
		if (auto size = profile->moduleSize(m.name))
			config.moduleSizes[m.name] = *size;
	auto frame = [](const tc::FrameGeometry &g, web::FrameSetup &f) {
		if (g.width && g.height) {
			f.width = g.width;
			f.height = g.height;
		}
		if (g.bits)
			f.bits = g.bits;
		if (!g.bayer.empty())
			f.bayer = g.bayer;
	};
	frame(profile->raw, config.raw);
	frame(profile->nv12, config.nv12);
	if (profile->iqBytes)
		config.iqBytes = profile->iqBytes;
	if (profile->iqTagBytes)
		config.iqTagBytes = profile->iqTagBytes;
	config.profile = std::move(profile);
	return config;
}

} /* namespace */

int main(int argc, char **argv)
{
	std::string board = "127.0.0.1:9000";
	if (const char *env = std::getenv("TUNING_HOST"))
		board = env;
	std::string listenAt = "127.0.0.1:8900";
	std::string profilePath;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "-h" || a == "--help") {
			std::fputs(usage, stdout);
			return 0;
		}
		if ((a == "--host" || a == "--listen" || a == "--profile") && i + 1 < argc) {
			(a == "--host"	   ? board
			 : a == "--listen" ? listenAt
					   : profilePath) = argv[++i];
			continue;
		}
		std::fputs(usage, stderr);
		return 2;
	}
	std::string address;
	int port = 0;
	if (!splitHostPort(listenAt, address, port))
		die("--listen wants ADDRESS:PORT, not \"" + listenAt + "\"");

	web::ConsoleConfig config = consoleConfig(profilePath);
	/*
	 * Frames of several MiB pass through the server's many threads: a fixed
	 * mmap threshold gives each one back when its response is sent, instead
	 * of leaving it in the arena of the thread that freed it.
	 */
	mallopt(M_MMAP_THRESHOLD, 1 << 20);

	std::string token = web::randomToken();
	if (token.empty())
		die("no random token: getrandom failed");

	/* Signals go to one thread, which stops the server; the others never see them. */
	sigset_t stopSignals;
	sigemptyset(&stopSignals);
	sigaddset(&stopSignals, SIGINT);
	sigaddset(&stopSignals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
	std::signal(SIGPIPE, SIG_IGN);

	web::HttpLimits limits;
	limits.maxBody = web::MAX_SET_BYTES;
	web::HttpServer server(limits);
	port = server.bind(address, uint16_t(port));
	if (port <= 0)
		die("cannot listen on " + listenAt + ": " + std::strerror(errno));

	web::BoardLink link(board, {});
	web::RequestGuard guard(token, address, uint16_t(port));
	web::installConsole(server, link, guard, config);

	std::string shown = address == "0.0.0.0" ? "127.0.0.1" : address;
	/* The request guard takes the loopback names and the listening address as Host. */
	if (address == "0.0.0.0")
		std::printf("tuning-web: listening on every address, but only loopback names are "
			    "accepted as Host: other machines get 403 (--listen with this "
			    "machine's address lets them in, with the token)\n");
	else if (address.rfind("127.", 0) != 0 && address != "localhost")
		std::printf("tuning-web: listening on %s: other machines can reach the console at "
			    "http://%s:%d/ (they still need the token)\n",
			    address.c_str(), address.c_str(), port);
	std::printf("tuning-web: board %s\n", board.c_str());
	std::printf("tuning-web: open http://%s:%d/?token=%s\n", shown.c_str(), port,
		    token.c_str());
	std::fflush(stdout);
	if (!server.start())
		die("cannot serve on " + listenAt + ": " + std::strerror(errno));
	/* IPv6 addresses in brackets, as a URL has them. */
	const std::string reach =
		(shown.find(':') != std::string::npos && shown[0] != '[' ? "[" + shown + "]"
									 : shown) +
		":" + std::to_string(port);
	const std::string consoleFile = tc::consoleFilePath();
	std::string fileError;
	if (consoleFile.empty())
		std::printf(
			"tuning-web: no console file (no $XDG_RUNTIME_DIR or $HOME): tuning-cli "
			"needs --via\n");
	else if (tc::writeConsoleFile(consoleFile, { reach, token, board }, fileError))
		std::printf("tuning-web: tuning-cli finds the console in %s\n",
			    consoleFile.c_str());
	else
		std::printf("tuning-web: %s: tuning-cli needs --via\n", fileError.c_str());
	std::fflush(stdout);
	int sig = 0;
	sigwait(&stopSignals, &sig);
	if (!consoleFile.empty())
		tc::removeConsoleFile(consoleFile, token);
	link.stop(); /* long polls and waiting requests return first */
	server.stop();
	std::printf("tuning-web: stopped\n");
	return 0;
}
