// SPDX-License-Identifier: MIT
/*
 * The spectral camera for the calibrations' tests: a camera of sim/spectral
 * under a light, its chart before and after white balance, the chart's D65
 * references and the 3x3 limit under that light.
 *
 * Lights by name: "BB3500" a blackbody, "DL7500" CIE daylight, else a
 * light of illuminants_cie.csv ("A", "FL11", ...). A light's temperature
 * is its CCT as sim/spectral works it out.
 */
#ifndef CLIENT_TEST_CHART_UNDER_LIGHT_H
#define CLIENT_TEST_CHART_UNDER_LIGHT_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/calib/light_fit.h"
#include "sim/spectral/light.h"
#include "sim/spectral/limit/colour_limit.h"
#include "sim/spectral/response.h"

namespace calib_test
{

struct Scene {
	std::string name;
	spectral::Spectrum light;
	double kelvin = 0;
	tc::ChartColours raw{};	     /* before white balance */
	tc::ChartColours balanced{}; /* on the light's perfect white */
};

class SpectralCamera
{
public:
	explicit SpectralCamera(const char *name)
	{
		std::string error;
		EXPECT_TRUE(spectral::loadSpectralData(spectral::defaultDataDir(), spectral::Grid(),
						       data_, error))
			<< error;
		camera_ = spectral::findCamera(data_, name);
		EXPECT_NE(camera_, nullptr) << name;
		const std::vector<spectral::Reference> refs = spectral::chartReferences(data_);
		for (unsigned p = 0; p < tc::kChartPatches; p++) {
			lab[p] = refs[p].lab;
			xyz_.push_back(refs[p].xyz);
		}
	}

	Scene scene(const std::string &name) const
	{
		Scene s;
		s.name = name;
		std::string error;
		if (name.rfind("BB", 0) == 0)
			spectral::blackbody(data_.grid, std::stod(name.substr(2)), s.light, error);
		else if (name.rfind("DL", 0) == 0)
			spectral::daylight(data_, std::stod(name.substr(2)), s.light, error);
		else
			spectral::namedLight(data_, name, s.light, error);
		EXPECT_EQ(error, "") << name;
		s.kelvin = spectral::whiteness(data_, s.light).cct;
		const std::vector<spectral::Vec3> raw =
			spectral::chartResponses(data_, *camera_, s.light);
		const std::vector<spectral::Vec3> balanced =
			spectral::balancedChart(data_, *camera_, s.light);
		std::copy(raw.begin(), raw.end(), s.raw.begin());
		std::copy(balanced.begin(), balanced.end(), s.balanced.begin());
		return s;
	}

	/* The least-squares matrix's error under the scene's light. */
	spectral::MatrixFit limit(const Scene &s) const
	{
		return spectral::fitLeastSquares({ s.balanced.begin(), s.balanced.end() }, xyz_);
	}

	tc::ChartColours lab{}; /* the references */

private:
	spectral::SpectralData data_;
	const spectral::Camera *camera_ = nullptr;
	std::vector<spectral::Vec3> xyz_;
};

} /* namespace calib_test */

#endif /* CLIENT_TEST_CHART_UNDER_LIGHT_H */
