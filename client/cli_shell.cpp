/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli shell: one connection for many commands, read from the
 * terminal or a script, with day/night notifications printed as they
 * arrive (between commands and while the prompt waits). A script stops at
 * its first failing line, with that line's exit status; a session at the
 * terminal ends with 0, or with 1 when the connection to the server was
 * lost on the way (even when it was made again). Through a running console
 * (cli_console.h) every line goes there, without notifications.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/cli_context.h"

namespace cli
{

namespace
{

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
 * printing notifications that arrive meanwhile on client (none: the shell
 * goes through a console). 1: a line; 0: time is up; -1: the input ended;
 * -2: the connection failed (the server closed it, or sent bytes out of
 * step) and is closed.
 */
int nextLine(tc::Client *client, FILE *in, std::string &line, int ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
	for (;;) {
		/* A whole line may already wait in the stream's buffer. */
		pollfd fds[2] = { { client ? client->fd() : -1, POLLIN, 0 },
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
			if (!client->takePendingNotifications()) {
				complain(Failed, client->error());
				client->close();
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

} /* namespace */

int cmdShell(Context &c)
{
	const bool script = c.o.args.size() > 1;
	std::unique_ptr<FILE, int (*)(FILE *)> file(
		script ? std::fopen(c.o.args[1].c_str(), "r") : nullptr, std::fclose);
	if (script && !file)
		return complain(Usage, "cannot read " + c.o.args[1]);
	struct stat st {
	};
	/* A script is read line by line; a file past the tools' bound is none. */
	if (script && fstat(fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode) &&
	    uint64_t(st.st_size) > tc::kMaxFileBytes)
		return complain(Usage, "cannot read " + c.o.args[1] + ": " +
					       std::to_string(uint64_t(st.st_size)) +
					       " bytes, more than the " +
					       std::to_string(tc::kMaxFileBytes >> 20) +
					       " MiB a tool reads of a file");
	FILE *in = script ? file.get() : stdin;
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
	/*
	 * Through a running console (--via, or the one found) the shell's lines go
	 * there too, without the notifications, which come on the daemon's own
	 * connection alone.
	 */
	if (c.throughConsole()) {
		shell.console = c.console;
		std::printf("through the console at %s; commands as on the command line ('help', "
			    "'quit'); no day/night notifications here ('tuning-cli --direct shell' "
			    "takes them once tuning-web has stopped)\n",
			    shell.console->url().c_str());
	}
	tc::Client *client = shell.console ? nullptr : shell.connection();
	if (!client && !shell.console)
		return shell.connectStatus;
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
	if (client) {
		client->onNotification(notice);
		std::printf("connected to %s; commands as on the command line ('help', 'quit')\n",
			    c.o.host.c_str());
	}

	unsigned number = 0;
	bool lost = false; /* the server closed the connection or could not be reached again */
	for (;;) {
		if (prompt)
			std::printf("tuning> ");
		std::fflush(stdout);
		atPrompt = prompt;
		/* A connection that broke is made again; a server that is gone ends the shell. */
		if (client && !client->connected() && !shell.connection()) {
			status = Failed;
			lost = true;
			break;
		}
		std::string line;
		int got = nextLine(client, in, line, -1);
		atPrompt = false;
		if (got == -2) {
			std::printf("the connection is closed\n"); /* the line above says why */
			status = Failed;
			lost = true;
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
				if (nextLine(client, in, line, int(seconds * 1000)) == -2)
					status = Failed;
			}
		} else {
			status = runCommand(shell, words);
			if (client)
				client->onNotification(notice); /* watch puts its own */
		}
		std::fflush(stdout);
		if (client && !client->connected())
			lost = true;
		if (status != Ok && script) {
			std::fprintf(stderr, "tuning-cli: %s:%u: stopped (exit status %d)\n",
				     c.o.args[1].c_str(), number, status);
			break;
		}
	}
	if (script)
		return status;
	return lost ? int(Failed) : int(Ok);
}

} /* namespace cli */
