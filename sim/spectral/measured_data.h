/* SPDX-License-Identifier: MIT */
/*
 * The measured spectral data of sim/spectral/data/ (its README names each
 * file's source and licence) on one wavelength grid: the CIE 1931 2-degree
 * observer, the CIE daylight basis S0, S1, S2, the CIE illuminants, the
 * 24 patches of the colour chart and the cameras' sensitivities.
 *
 * Beyond a table's range a reflectance holds its end value; an observer,
 * a light or a sensitivity is zero.
 */
#ifndef SIM_SPECTRAL_MEASURED_DATA_H
#define SIM_SPECTRAL_MEASURED_DATA_H

#include <string>
#include <vector>

#include "sim/spectral/table.h"

namespace spectral
{

/* A camera: its relative spectral sensitivities. */
struct Camera {
	std::string name;
	Spectrum r, g, b;
};

struct NamedSpectrum {
	std::string name;
	Spectrum values;
};

struct SpectralData {
	Grid grid;
	Spectrum x, y, z;		    /* the CIE 1931 2-degree observer */
	Spectrum s0, s1, s2;		    /* the CIE daylight basis */
	std::vector<NamedSpectrum> lights;  /* illuminants_cie.csv: A, D50, ... LED-V1 */
	std::vector<NamedSpectrum> patches; /* the chart, dark skin ... black 2 */
	std::vector<Camera> cameras;	    /* "D5100", "SD Merrill" */
};

constexpr unsigned kPatches = 24;

/* The directory of the data in the source tree (set by the build). */
const char *defaultDataDir();

/* Reads every table of dir onto grid; false with one error line. */
bool loadSpectralData(const std::string &dir, const Grid &grid, SpectralData &data,
		      std::string &error);

/* A CSV of nm,r,g,b (a camera) resampled onto grid; false with one error line. */
bool readCamera(const std::string &path, const Grid &grid, Camera &camera, std::string &error);

/* The camera of that name ("D5100", "SD Merrill"), or null. */
const Camera *findCamera(const SpectralData &data, const std::string &name);

} /* namespace spectral */

#endif /* SIM_SPECTRAL_MEASURED_DATA_H */
