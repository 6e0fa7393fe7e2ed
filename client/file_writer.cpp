/* SPDX-License-Identifier: MIT */
/* Files written whole or not at all (file_writer.h). */
#include "client/file_writer.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tc
{
namespace
{

std::atomic<unsigned> temporaries{ 0 };

std::string why(const std::string &path, const char *what = nullptr)
{
	return "cannot write " + path + ": " + (what ? what : std::strerror(errno));
}

} /* namespace */

FileWriter::~FileWriter()
{
	discard();
}

void FileWriter::discard()
{
	if (file_ && !stdout_)
		std::fclose(file_);
	file_ = nullptr;
	if (!temporary_.empty())
		::unlink(temporary_.c_str());
	temporary_.clear();
}

bool FileWriter::open(const std::string &path, std::string &error)
{
	discard();
	target_ = path;
	stdout_ = path == "-";
	if (stdout_) {
		file_ = stdout;
		return true;
	}
	/* A link is followed: the file it names is what is replaced. */
	std::string real = path;
	struct stat st {
	};
	if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
		std::unique_ptr<char, void (*)(void *)> resolved(realpath(path.c_str(), nullptr),
								 std::free);
		if (resolved)
			real = resolved.get();
	}
	const bool exists = ::stat(real.c_str(), &st) == 0;
	if (exists && S_ISDIR(st.st_mode)) {
		error = why(path, "a directory");
		return false;
	}
	if (exists && !S_ISREG(st.st_mode)) {
		/* A device or FIFO: no file to rename over it, so written in place. */
		file_ = std::fopen(real.c_str(), "wb");
		if (!file_) {
			error = why(path);
			return false;
		}
		return true;
	}
	if (exists && ::access(real.c_str(), W_OK) != 0) {
		error = why(path);
		return false;
	}
	for (int attempt = 0; attempt < 100; attempt++) {
		const std::string name = real + ".tmp." + std::to_string(getpid()) + "." +
					 std::to_string(temporaries++);
		/* 0666 less the umask, as a new file would be; an old file's mode is kept. */
		const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd < 0 && errno == EEXIST)
			continue;
		if (fd < 0) {
			error = why(path);
			return false;
		}
		temporary_ = name;
		if (exists)
			(void)::fchmod(fd, st.st_mode & 07777);
		file_ = ::fdopen(fd, "wb");
		if (!file_) {
			error = why(path);
			::close(fd);
			discard();
			return false;
		}
		target_ = real;
		return true;
	}
	error = why(path, "no free temporary name beside it");
	return false;
}

bool FileWriter::commit(std::string &error)
{
	if (!file_) {
		error = why(target_, "not open");
		return false;
	}
	if (stdout_) {
		const bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
		file_ = nullptr;
		if (!ok)
			error = why("the standard output");
		return ok;
	}
	bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
	int saved = errno;
	FILE *f = file_;
	file_ = nullptr;
	if (std::fclose(f) != 0 && ok) {
		ok = false;
		saved = errno;
	}
	if (ok && !temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
		ok = false;
		saved = errno;
	}
	if (!ok) {
		errno = saved ? saved : EIO;
		error = why(target_);
		discard();
		return false;
	}
	temporary_.clear();
	return true;
}

bool writeWholeFile(const std::string &path, const void *data, size_t size, std::string &error)
{
	FileWriter out;
	if (!out.open(path, error))
		return false;
	if (size && std::fwrite(data, 1, size, out.stream()) != size) {
		error = why(path == "-" ? "the standard output" : path);
		return false;
	}
	return out.commit(error);
}

} /* namespace tc */
