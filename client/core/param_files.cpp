// SPDX-License-Identifier: MIT
/*
 * Byte helpers of tuning-cli (see param_files.h): plain loops over vectors,
 * no state.
 */
#include "client/core/param_files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tc
{

std::string hexDump(const std::vector<uint8_t> &bytes)
{
	std::string text;
	char cell[24];
	for (size_t i = 0; i < bytes.size(); i += 16) {
		std::snprintf(cell, sizeof(cell), "%08zx ", i);
		text += cell;
		std::string ascii;
		for (size_t j = i; j < i + 16; j++) {
			if (j == i + 8)
				text += ' ';
			if (j < bytes.size()) {
				std::snprintf(cell, sizeof(cell), " %02x", bytes[j]);
				text += cell;
				ascii += bytes[j] >= 0x20 && bytes[j] < 0x7f ? char(bytes[j]) : '.';
			} else {
				text += "   ";
			}
		}
		text += "  |" + ascii + "|\n";
	}
	return text;
}

std::vector<ByteRange> differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
				   size_t mergeGap)
{
	std::vector<ByteRange> ranges;
	const size_t n = std::min(a.size(), b.size());
	for (size_t i = 0; i < n; i++) {
		if (a[i] == b[i])
			continue;
		size_t end = i + 1; /* one past the last differing byte of this run */
		for (size_t j = end; j < n && j < end + mergeGap + 1; j++)
			if (a[j] != b[j])
				end = j + 1;
		ranges.push_back(
			{ i, std::vector<uint8_t>(a.begin() + long(i), a.begin() + long(end)),
			  std::vector<uint8_t>(b.begin() + long(i), b.begin() + long(end)) });
		i = end - 1;
	}
	return ranges;
}

bool parseHexBytes(const std::vector<std::string> &words, std::vector<uint8_t> &out,
		   std::string &error)
{
	out.clear();
	for (const std::string &word : words) {
		std::string digits;
		for (size_t i = 0; i < word.size(); i++) {
			char c = word[i];
			if (c == ':' || c == ',')
				continue;
			if (c == '0' && i + 1 < word.size() &&
			    (word[i + 1] == 'x' || word[i + 1] == 'X') && digits.empty()) {
				i++;
				continue;
			}
			digits += c;
		}
		bool hex = !digits.empty() && digits.size() % 2 == 0;
		for (char c : digits)
			hex = hex && std::isxdigit(static_cast<unsigned char>(c));
		if (!hex) {
			error = "\"" + word + "\" is not hex bytes (e.g. 0x1f, 1f2e or 1f:2e)";
			return false;
		}
		for (size_t i = 0; i < digits.size(); i += 2)
			out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
	}
	if (out.empty()) {
		error = "no bytes given";
		return false;
	}
	return true;
}

std::string hexBytes(const std::vector<uint8_t> &bytes, size_t max)
{
	std::string text;
	char cell[4];
	for (size_t i = 0; i < bytes.size() && i < max; i++) {
		std::snprintf(cell, sizeof(cell), i ? " %02x" : "%02x", bytes[i]);
		text += cell;
	}
	if (bytes.size() > max)
		text += " ...";
	return text;
}

FileRead readRegularFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &reason,
			 size_t max)
{
	/* Not blocking: opening a FIFO would wait for a writer. */
	int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		reason = std::strerror(errno);
		return errno == ENOENT ? FileRead::Missing : FileRead::Refused;
	}
	struct stat st {
	};
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		::close(fd);
		reason = "not a regular file";
		return FileRead::Refused;
	}
	if (uint64_t(st.st_size) > max) {
		::close(fd);
		reason = std::to_string(uint64_t(st.st_size)) + " bytes, more than the " +
			 std::to_string(max >> 20) + " MiB a tool reads of a file";
		return FileRead::Refused;
	}
	bytes.clear();
	bytes.reserve(size_t(st.st_size));
	uint8_t chunk[65536];
	for (;;) {
		ssize_t n = ::read(fd, chunk, sizeof(chunk));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			reason = std::strerror(errno);
			::close(fd);
			return FileRead::Refused;
		}
		if (n == 0)
			break;
		if (bytes.size() + size_t(n) > max) { /* grown since fstat */
			::close(fd);
			reason = "more than the " + std::to_string(max >> 20) +
				 " MiB a tool reads of a file";
			return FileRead::Refused;
		}
		bytes.insert(bytes.end(), chunk, chunk + n);
	}
	::close(fd);
	return FileRead::Ok;
}

std::string escapeText(const std::string &text)
{
	std::string out;
	for (const char ch : text) {
		const unsigned char b = static_cast<unsigned char>(ch);
		if (b == '\\') {
			out += "\\\\";
		} else if (b >= 0x20 && b < 0x7f) {
			out += ch;
		} else {
			char hex[8];
			std::snprintf(hex, sizeof(hex), "\\x%02x", b);
			out += hex;
		}
	}
	return out;
}

std::string unescapeText(const std::string &text)
{
	auto hex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
	std::string out;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
			out += '\\';
			i++;
		} else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
			   hex(text[i + 2]) && hex(text[i + 3])) {
			out += char(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
			i += 3;
		} else {
			out += text[i];
		}
	}
	return out;
}

} /* namespace tc */
