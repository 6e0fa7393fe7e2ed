/* SPDX-License-Identifier: MIT */
/*
 * Spectral tables as CSV files, and their samples on one wavelength grid.
 *
 * A table is a header line whose first name is "nm" and then one row per
 * wavelength: the wavelength in nanometres (strictly increasing) and one
 * number per further column. A file is read whole up to kMaxTableBytes; a
 * table holds at most kMaxTableRows rows and kMaxTableColumns columns. Any
 * fault (a missing or bad header, a row of the wrong width, a word that is
 * not a finite number, a wavelength out of order, a table too large or with
 * fewer than two rows) gives false and one error line "FILE:LINE: what".
 *
 * Every spectrum of this library is a list of samples on a Grid, resampled
 * from its table by linear interpolation.
 */
#ifndef SIM_SPECTRAL_TABLE_H
#define SIM_SPECTRAL_TABLE_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace spectral
{

using Vec3 = std::array<double, 3>;
using Spectrum = std::vector<double>; /* samples on a Grid */

constexpr std::size_t kMaxTableBytes = 1u << 20, kMaxTableRows = 4096, kMaxTableColumns = 64;

/* count wavelengths from start nm, step nm apart (default 380..780 nm by 5). */
struct Grid {
	double start = 380, step = 5;
	unsigned count = 81;
	double nm(unsigned i) const { return start + step * i; }
};

struct Table {
	std::vector<std::string> names; /* the columns after nm */
	std::vector<double> nm;		/* each row's wavelength */
	std::vector<unsigned> lines;	/* each row's line in the text (from 1) */
	unsigned headerLine = 0;
	std::vector<std::vector<double>> columns; /* columns[c][row] */
	/* The index of the column of that name, or -1. */
	int column(const std::string &name) const;
};

/* origin names the text in error lines. */
bool parseTable(const std::string &text, const std::string &origin, Table &table,
		std::string &error);
bool readTable(const std::string &path, Table &table, std::string &error);

/* What a spectrum is taken to be beyond its table's range. */
enum class Beyond {
	Zero, /* nothing (a light, a sensitivity) */
	Hold  /* its end value (a reflectance) */
};

/* Column c of the table on the grid, linearly interpolated. */
Spectrum resample(const Table &table, unsigned column, const Grid &grid, Beyond beyond);

/* The sum over the grid of a(l) b(l) c(l) dl. */
double integrate(const Grid &grid, const Spectrum &a, const Spectrum &b, const Spectrum &c);

} /* namespace spectral */

#endif /* SIM_SPECTRAL_TABLE_H */
