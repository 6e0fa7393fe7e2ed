/* SPDX-License-Identifier: MIT */
/*
 * Files a tool writes, whole or not at all.
 *
 * FileWriter writes to a temporary file beside the target (NAME.tmp.PID.N in
 * the same directory), and commit() flushes it, checks every error of the
 * writes, the flush and the close, and renames it over the target: a write
 * that fails part of the way (a full file system, a quota) leaves the old
 * file as it was and no temporary file behind. A target that is not a
 * regular file (a device such as /dev/full, a FIFO) cannot be renamed over:
 * it is written in place, with the same checks. "-" is the standard output,
 * flushed and checked the same way. A symbolic link is followed: the file it
 * names is replaced, the link stays.
 */
#ifndef CLIENT_FILE_WRITER_H
#define CLIENT_FILE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tc
{

class FileWriter
{
public:
	FileWriter() = default;
	FileWriter(const FileWriter &) = delete;
	FileWriter &operator=(const FileWriter &) = delete;
	/* A writer that was not committed removes its temporary file. */
	~FileWriter();

	/* Opens the file that stands in for path; false with error ("cannot write PATH: why"). */
	bool open(const std::string &path, std::string &error);
	/* The stream to write to (null before open()). */
	FILE *stream() const { return file_; }
	/*
	 * Flushes and closes the stream, checking each step, and renames the
	 * temporary file over the target. false with error when any step failed
	 * (the target then is as it was, but for a device written in place).
	 */
	bool commit(std::string &error);

private:
	void discard();
	std::string target_, temporary_; /* temporary_ empty: written in place or stdout */
	FILE *file_ = nullptr;
	bool stdout_ = false;
};

/* bytes written to path (or "-") through a FileWriter; false with error. */
bool writeWholeFile(const std::string &path, const void *data, size_t size, std::string &error);
inline bool writeWholeFile(const std::string &path, const std::vector<uint8_t> &bytes,
			   std::string &error)
{
	return writeWholeFile(path, bytes.data(), bytes.size(), error);
}
inline bool writeWholeFile(const std::string &path, const std::string &text, std::string &error)
{
	return writeWholeFile(path, text.data(), text.size(), error);
}

} /* namespace tc */

#endif /* CLIENT_FILE_WRITER_H */
