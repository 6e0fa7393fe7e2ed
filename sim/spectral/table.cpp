/* SPDX-License-Identifier: MIT */
/*
 * Reading spectral CSV tables and resampling them (see table.h).
 */
#include "sim/spectral/table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace spectral
{

namespace
{

struct FileCloser {
	void operator()(std::FILE *f) const { std::fclose(f); }
};

std::string trim(const std::string &s)
{
	const std::size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
	return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<std::string> split(const std::string &line)
{
	std::vector<std::string> words;
	std::size_t from = 0;
	for (;;) {
		const std::size_t comma = line.find(',', from);
		words.push_back(trim(line.substr(from, comma - from)));
		if (comma == std::string::npos)
			return words;
		from = comma + 1;
	}
}

bool number(const std::string &word, double &value)
{
	if (word.empty())
		return false;
	char *end = nullptr;
	errno = 0;
	value = std::strtod(word.c_str(), &end);
	return errno == 0 && *end == '\0' && std::isfinite(value);
}

} /* namespace */

int Table::column(const std::string &name) const
{
	for (std::size_t i = 0; i < names.size(); i++)
		if (names[i] == name)
			return int(i);
	return -1;
}

bool parseTable(const std::string &text, const std::string &origin, Table &table,
		std::string &error)
{
	table = Table();
	auto fail = [&](unsigned line, const std::string &what) {
		error = origin + ":" + std::to_string(line) + ": " + what;
		return false;
	};
	if (text.size() > kMaxTableBytes)
		return fail(0, "larger than " + std::to_string(kMaxTableBytes) + " bytes");
	std::size_t from = 0;
	unsigned line = 0;
	bool header = false;
	while (from < text.size()) {
		std::size_t end = text.find('\n', from);
		if (end == std::string::npos)
			end = text.size();
		const std::string row = trim(text.substr(from, end - from));
		from = end + 1;
		line++;
		if (row.empty())
			continue;
		std::vector<std::string> words = split(row);
		if (!header) {
			if (words[0] != "nm" || words.size() < 2)
				return fail(line, "the header must be nm and at least one column");
			if (words.size() - 1 > kMaxTableColumns)
				return fail(line, "more than " + std::to_string(kMaxTableColumns) +
							  " columns");
			table.names.assign(words.begin() + 1, words.end());
			table.headerLine = line;
			table.columns.resize(table.names.size());
			header = true;
			continue;
		}
		if (words.size() != table.names.size() + 1)
			return fail(line, std::to_string(words.size()) +
						  " values, the header has " +
						  std::to_string(table.names.size() + 1));
		if (table.nm.size() == kMaxTableRows)
			return fail(line, "more than " + std::to_string(kMaxTableRows) + " rows");
		double v[kMaxTableColumns + 1];
		for (std::size_t i = 0; i < words.size(); i++)
			if (!number(words[i], v[i]))
				return fail(line, "\"" + words[i] + "\" is not a number");
		if (v[0] <= 0 || (!table.nm.empty() && v[0] <= table.nm.back()))
			return fail(line, "the wavelengths must be positive and increase");
		table.nm.push_back(v[0]);
		table.lines.push_back(line);
		for (std::size_t i = 1; i < words.size(); i++)
			table.columns[i - 1].push_back(v[i]);
	}
	if (!header)
		return fail(line, "no header");
	if (table.nm.size() < 2)
		return fail(line, "fewer than two rows");
	return true;
}

bool readTable(const std::string &path, Table &table, std::string &error)
{
	std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
	if (!file) {
		error = path + ": cannot open (" + std::strerror(errno) + ")";
		return false;
	}
	std::string text;
	char buffer[8192];
	std::size_t got;
	while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
		text.append(buffer, got);
		if (text.size() > kMaxTableBytes) {
			error = path + ":0: larger than " + std::to_string(kMaxTableBytes) +
				" bytes";
			return false;
		}
	}
	if (std::ferror(file.get())) {
		error = path + ": cannot read";
		return false;
	}
	return parseTable(text, path, table, error);
}

Spectrum resample(const Table &table, unsigned column, const Grid &grid, Beyond beyond)
{
	const std::vector<double> &nm = table.nm, &v = table.columns.at(column);
	Spectrum out(grid.count);
	std::size_t j = 0;
	for (unsigned i = 0; i < grid.count; i++) {
		const double l = grid.nm(i);
		if (l < nm.front() || l > nm.back()) {
			out[i] = beyond == Beyond::Zero ? 0 : l < nm.front() ? v.front() : v.back();
			continue;
		}
		while (j + 2 < nm.size() && nm[j + 1] < l)
			j++;
		while (j > 0 && nm[j] > l)
			j--;
		const double t = (l - nm[j]) / (nm[j + 1] - nm[j]);
		out[i] = v[j] + t * (v[j + 1] - v[j]);
	}
	return out;
}

double integrate(const Grid &grid, const Spectrum &a, const Spectrum &b, const Spectrum &c)
{
	double sum = 0;
	for (unsigned i = 0; i < grid.count; i++)
		sum += a[i] * b[i] * c[i];
	return sum * grid.step;
}

} /* namespace spectral */
