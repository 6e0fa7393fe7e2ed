/* SPDX-License-Identifier: MIT */
/*
 * A CSV file of the measured data read by the tests themselves, apart from
 * the library's table reader: wavelength (nm) -> the row's values.
 */
#ifndef TESTS_SPECTRAL_CSV_ROWS_H
#define TESTS_SPECTRAL_CSV_ROWS_H

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline std::map<int, std::vector<double>> csvRows(const std::string &path)
{
	std::ifstream in(path);
	std::string line;
	std::getline(in, line);
	std::map<int, std::vector<double>> out;
	while (std::getline(in, line)) {
		std::stringstream s(line);
		std::string word;
		std::getline(s, word, ',');
		const int nm = std::stoi(word);
		while (std::getline(s, word, ','))
			out[nm].push_back(std::stod(word));
	}
	return out;
}

#endif /* TESTS_SPECTRAL_CSV_ROWS_H */
