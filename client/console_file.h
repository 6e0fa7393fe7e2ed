/* SPDX-License-Identifier: MIT */
/*
 * The console file: where a running tuning-web says, to its own user's
 * tools alone, at which address it listens and with which token, so that
 * tuning-cli goes through it by itself instead of waiting for the daemon's
 * one connection.
 *
 * The file is $TUNING_CONSOLE_FILE, else $XDG_RUNTIME_DIR/tuning-web/console,
 * else ~/.config/tuning-web/console. It is made in a directory of mode 0700,
 * with mode 0600, written whole to a temporary file beside it and renamed
 * over, and removed when its tuning-web ends. Its lines:
 *
 *	address 127.0.0.1:8900
 *	token 00112233445566778899aabbccddeeff
 *	board 127.0.0.1:9000
 *
 * A reader takes it only when it is a regular file of the reader's own user,
 * readable by no one else, of at most kMostConsoleFile bytes.
 */
#ifndef CLIENT_CONSOLE_FILE_H
#define CLIENT_CONSOLE_FILE_H

#include <cstddef>
#include <string>

namespace tc
{

struct ConsoleFile {
	std::string address; /* HOST:PORT, as a tool reaches it */
	std::string token;
	std::string board; /* the daemon the console holds, as it was given */
};

constexpr size_t kMostConsoleFile = 4096;

/* The file's path; "" when neither variable nor a home says where. */
std::string consoleFilePath();

/* Writes file at path (its directory made, 0700); false with error. */
bool writeConsoleFile(const std::string &path, const ConsoleFile &file, std::string &error);

enum class ConsoleFileRead {
	Ok,
	Missing, /* no file: no console is running */
	Refused, /* not this user's alone, too large or malformed: why says */
};
ConsoleFileRead readConsoleFile(const std::string &path, ConsoleFile &file, std::string &why);

/* Removes the file at path when it still holds token (a later console's stays). */
void removeConsoleFile(const std::string &path, const std::string &token);

} /* namespace tc */

#endif /* CLIENT_CONSOLE_FILE_H */
