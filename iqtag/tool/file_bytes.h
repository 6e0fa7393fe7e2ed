/* SPDX-License-Identifier: MIT */
/*
 * Whole-file reads and writes of the host tool.
 *
 * Failures are reported on standard error with the file name and the
 * system's error text; the callers only decide the exit status.
 */
#ifndef IQTAG_TOOL_FILE_BYTES_H
#define IQTAG_TOOL_FILE_BYTES_H

#include <optional>
#include <string>
#include <vector>

std::optional<std::vector<unsigned char>> read_file_bytes(const std::string &path);
bool write_file_bytes(const std::string &path, const std::vector<unsigned char> &bytes);

#endif /* IQTAG_TOOL_FILE_BYTES_H */
