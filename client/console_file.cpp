/* SPDX-License-Identifier: MIT */
/*
 * The console file (console_file.h): written whole with mode 0600 and
 * renamed into place, read only when it is its reader's alone.
 */
#include "client/console_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace tc
{

namespace
{

/* Makes dir (mode 0700) unless it is there. */
bool makeDir(const std::string &dir, std::string &error)
{
	if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST)
		return true;
	error = "cannot make " + dir + ": " + std::strerror(errno);
	return false;
}

std::string parentOf(const std::string &path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} /* namespace */

std::string consoleFilePath()
{
	if (const char *file = std::getenv("TUNING_CONSOLE_FILE"); file && *file)
		return file;
	if (const char *run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
		return std::string(run) + "/tuning-web/console";
	if (const char *home = std::getenv("HOME"); home && *home)
		return std::string(home) + "/.config/tuning-web/console";
	return "";
}

bool writeConsoleFile(const std::string &path, const ConsoleFile &file, std::string &error)
{
	const std::string dir = parentOf(path);
	/* ~/.config may be missing too; its parent (home, the runtime directory) is there. */
	if (!makeDir(parentOf(dir), error) || !makeDir(dir, error))
		return false;
	const std::string text = "address " + file.address + "\ntoken " + file.token + "\nboard " +
				 file.board + "\n";
	const std::string temporary = path + ".tmp." + std::to_string(getpid());
	UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
	if (!fd.isValid()) {
		error = "cannot write " + temporary + ": " + std::strerror(errno);
		return false;
	}
	const bool written = write(fd.get(), text.data(), text.size()) == ssize_t(text.size()) &&
			     fsync(fd.get()) == 0;
	const int closed = close(fd.release());
	if (!written || closed != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
		error = "cannot write " + path + ": " + std::strerror(errno);
		unlink(temporary.c_str());
		return false;
	}
	return true;
}

ConsoleFileRead readConsoleFile(const std::string &path, ConsoleFile &file, std::string &why)
{
	UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	if (!fd.isValid()) {
		if (errno == ENOENT)
			return ConsoleFileRead::Missing;
		why = "cannot read " + path + ": " + std::strerror(errno);
		return ConsoleFileRead::Refused;
	}
	struct stat st {
	};
	if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() ||
	    (st.st_mode & 077) || st.st_size > off_t(kMostConsoleFile)) {
		why = path + " is not a file of this user's alone (mode 0600) of at most " +
		      std::to_string(kMostConsoleFile) + " bytes: ignored";
		return ConsoleFileRead::Refused;
	}
	char text[kMostConsoleFile + 1];
	const ssize_t n = read(fd.get(), text, kMostConsoleFile);
	if (n < 0) {
		why = "cannot read " + path + ": " + std::strerror(errno);
		return ConsoleFileRead::Refused;
	}
	file = ConsoleFile{};
	std::string all(text, size_t(n));
	for (size_t at = 0; at < all.size();) {
		size_t end = all.find('\n', at);
		if (end == std::string::npos)
			end = all.size();
		const std::string line = all.substr(at, end - at);
		const size_t space = line.find(' ');
		const std::string key = line.substr(0, space);
		const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
		(key == "address" ? file.address
		 : key == "token" ? file.token
		 : key == "board" ? file.board
				  : why) = value;
		at = end + 1;
	}
	if (file.address.empty() || file.token.empty()) {
		why = path + " names no address and token: ignored";
		return ConsoleFileRead::Refused;
	}
	why.clear();
	return ConsoleFileRead::Ok;
}

void removeConsoleFile(const std::string &path, const std::string &token)
{
	ConsoleFile file;
	std::string why;
	if (readConsoleFile(path, file, why) == ConsoleFileRead::Ok && file.token == token)
		unlink(path.c_str());
}

} /* namespace tc */
