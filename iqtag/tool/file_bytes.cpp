/* SPDX-License-Identifier: MIT */
/*
 * Whole-file reads and writes of the host tool, through stdio streams owned
 * by unique_ptr so that every way out closes them.
 */
#include "file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

struct FileCloser {
	void operator()(FILE *file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

void report(const char *what, const std::string &path)
{
	fprintf(stderr, "iqtag-tool: %s %s: %s\n", what, path.c_str(), strerror(errno));
}

} /* namespace */

std::optional<std::vector<unsigned char>> read_file_bytes(const std::string &path)
{
	FilePtr file(fopen(path.c_str(), "rb"));
	if (!file) {
		report("cannot open", path);
		return std::nullopt;
	}

	std::vector<unsigned char> bytes;
	unsigned char chunk[65536];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), file.get())) > 0)
		bytes.insert(bytes.end(), chunk, chunk + n);
	if (ferror(file.get())) {
		report("cannot read", path);
		return std::nullopt;
	}
	return bytes;
}

bool write_file_bytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
	FilePtr file(fopen(path.c_str(), "wb"));
	if (!file) {
		report("cannot create", path);
		return false;
	}
	if (fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
	    fclose(file.release()) != 0) {
		report("cannot write", path);
		return false;
	}
	return true;
}
