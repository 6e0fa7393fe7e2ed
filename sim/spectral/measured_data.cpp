/* SPDX-License-Identifier: MIT */
/*
 * Loading the measured spectral data (see measured_data.h).
 */
#include "sim/spectral/measured_data.h"

#include <cstdio>

namespace spectral
{

namespace
{

/* The index of each named column; false with an error line if one is missing. */
bool need(const Table &table, const std::string &origin, const std::vector<std::string> &names,
	  std::vector<unsigned> &index, std::string &error)
{
	index.clear();
	for (const std::string &name : names) {
		const int c = table.column(name);
		if (c < 0) {
			error = origin + ": no column \"" + name + "\"";
			return false;
		}
		index.push_back(unsigned(c));
	}
	return true;
}

bool nonNegative(const Table &table, const std::string &origin, std::string &error)
{
	for (std::size_t c = 0; c < table.columns.size(); c++)
		for (std::size_t r = 0; r < table.nm.size(); r++)
			if (table.columns[c][r] < 0) {
				char nm[32];
				std::snprintf(nm, sizeof nm, "%g nm", table.nm[r]);
				error = origin + ":" + std::to_string(table.lines[r]) + ": " +
					table.names[c] + " is negative at " + nm;
				return false;
			}
	return true;
}

bool cameraOf(const Table &table, const std::string &origin, const std::string &name,
	      const Grid &grid, Camera &camera, std::string &error)
{
	if (table.names.size() != 3) {
		error = origin + ":" + std::to_string(table.headerLine) +
			": a camera is nm,r,g,b, not " + std::to_string(table.names.size()) +
			" columns";
		return false;
	}
	if (!nonNegative(table, origin, error))
		return false;
	camera.name = name;
	camera.r = resample(table, 0, grid, Beyond::Zero);
	camera.g = resample(table, 1, grid, Beyond::Zero);
	camera.b = resample(table, 2, grid, Beyond::Zero);
	return true;
}

} /* namespace */

const char *defaultDataDir()
{
	return SPECTRAL_DATA_DIR;
}

bool readCamera(const std::string &path, const Grid &grid, Camera &camera, std::string &error)
{
	Table table;
	return readTable(path, table, error) && cameraOf(table, path, path, grid, camera, error);
}

const Camera *findCamera(const SpectralData &data, const std::string &name)
{
	for (const Camera &c : data.cameras)
		if (c.name == name)
			return &c;
	return nullptr;
}

bool loadSpectralData(const std::string &dir, const Grid &grid, SpectralData &data,
		      std::string &error)
{
	data = SpectralData();
	data.grid = grid;
	Table t;
	std::vector<unsigned> c;
	std::string path = dir + "/cie1931_2deg_cmfs.csv";
	if (!readTable(path, t, error) || !need(t, path, { "x", "y", "z" }, c, error))
		return false;
	data.x = resample(t, c[0], grid, Beyond::Zero);
	data.y = resample(t, c[1], grid, Beyond::Zero);
	data.z = resample(t, c[2], grid, Beyond::Zero);

	path = dir + "/cie_d_series_basis.csv";
	if (!readTable(path, t, error) || !need(t, path, { "S0", "S1", "S2" }, c, error))
		return false;
	data.s0 = resample(t, c[0], grid, Beyond::Zero);
	data.s1 = resample(t, c[1], grid, Beyond::Zero);
	data.s2 = resample(t, c[2], grid, Beyond::Zero);

	path = dir + "/illuminants_cie.csv";
	if (!readTable(path, t, error) || !nonNegative(t, path, error))
		return false;
	for (unsigned i = 0; i < t.names.size(); i++)
		data.lights.push_back({ t.names[i], resample(t, i, grid, Beyond::Zero) });

	path = dir + "/colorchecker24_babelcolor_average.csv";
	if (!readTable(path, t, error) || !nonNegative(t, path, error))
		return false;
	if (t.names.size() != kPatches) {
		error = path + ": the chart has " + std::to_string(kPatches) + " patches";
		return false;
	}
	for (unsigned i = 0; i < t.names.size(); i++)
		data.patches.push_back({ t.names[i], resample(t, i, grid, Beyond::Hold) });

	const struct {
		const char *file, *name;
	} cameras[] = { { "camera_nikon_d5100_npl.csv", "D5100" },
			{ "camera_sigma_sdmerrill_npl.csv", "SD Merrill" } };
	for (const auto &cam : cameras) {
		path = dir + "/" + cam.file;
		Camera camera;
		if (!readTable(path, t, error) || !cameraOf(t, path, cam.name, grid, camera, error))
			return false;
		data.cameras.push_back(camera);
	}
	return true;
}

} /* namespace spectral */
