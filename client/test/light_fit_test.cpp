// SPDX-License-Identifier: MIT
/*
 * Colour matrices across lights, on the spectral camera (prototype).
 */
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/calib/light_fit.h"
#include "sim/spectral/light.h"
#include "sim/spectral/limit/colour_limit.h"
#include "sim/spectral/response.h"

namespace
{

struct Scene {
	std::string name;
	spectral::Spectrum light;
	double kelvin;
	tc::ChartColours balanced;
	spectral::Limit limit;
};

struct Camera {
	spectral::SpectralData data;
	const spectral::Camera *camera = nullptr;
	tc::ChartColours lab{};
	std::vector<spectral::Vec3> xyz;

	explicit Camera(const char *name)
	{
		std::string error;
		EXPECT_TRUE(spectral::loadSpectralData(spectral::defaultDataDir(), spectral::Grid(),
						       data, error))
			<< error;
		camera = spectral::findCamera(data, name);
		const std::vector<spectral::Reference> refs = spectral::chartReferences(data);
		for (unsigned p = 0; p < tc::kChartPatches; p++) {
			lab[p] = refs[p].lab;
			xyz.push_back(refs[p].xyz);
		}
	}

	Scene scene(const std::string &name)
	{
		Scene s;
		s.name = name;
		std::string error;
		if (name.rfind("BB", 0) == 0)
			spectral::blackbody(data.grid, std::stod(name.substr(2)), s.light, error);
		else if (name.rfind("DL", 0) == 0)
			spectral::daylight(data, std::stod(name.substr(2)), s.light, error);
		else
			spectral::namedLight(data, name, s.light, error);
		EXPECT_EQ(error, "");
		s.kelvin = spectral::whiteness(data, s.light).cct;
		const std::vector<spectral::Vec3> b = spectral::balancedChart(data, *camera, s.light);
		std::copy(b.begin(), b.end(), s.balanced.begin());
		s.limit = spectral::colourLimit(b, xyz);
		return s;
	}
};

TEST(LightFit, Prototype)
{
	Camera cam("D5100");
	std::vector<Scene> cal = { cam.scene("A"), cam.scene("FL11"), cam.scene("D65") };
	std::vector<tc::LightChart> charts;
	for (const Scene &s : cal)
		charts.push_back({ s.kelvin, s.balanced });
	for (double smoothing : { 0.0, 0.1, 0.3, 1.0, 3.0 }) {
		tc::MatrixOptions options;
		options.smoothing = smoothing;
		tc::MatrixCalibration result;
		std::string error;
		ASSERT_TRUE(tc::calibrateMatrices(charts, cam.lab, options, result, error)) << error;
		std::printf("smoothing %.2f\n", smoothing);
		for (std::size_t i = 0; i < cal.size(); i++)
			std::printf("  %s %.0f K fitted %.2f/%.2f left out %.2f/%.2f limit LS %.2f/%.2f dE %.2f/%.2f\n",
				    cal[i].name.c_str(), cal[i].kelvin, result.lights[i].fitted.mean,
				    result.lights[i].fitted.max, result.lights[i].leftOut.mean,
				    result.lights[i].leftOut.max, cal[i].limit.leastSquares.mean,
				    cal[i].limit.leastSquares.max, cal[i].limit.deltaE.mean,
				    cal[i].limit.deltaE.max);
		double worst = 0;
		for (double k = 2000; k < 8000; k += 10) {
			const tc::Matrix3 a = tc::matrixAt(result.matrices, k), b = tc::matrixAt(result.matrices, k + 100);
			for (unsigned e = 0; e < 9; e++)
				worst = std::max(worst, std::fabs(a[e] - b[e]));
		}
		std::printf("  worst change per 100 K %.4f\n", worst);
		for (const char *name : { "BB3500", "D50", "FL2", "LED-B3", "DL7500" }) {
			Scene s = cam.scene(name);
			tc::ChartError e = tc::chartError(tc::matrixAt(result.matrices, s.kelvin), s.balanced, cam.lab);
			std::printf("  unseen %s %.0f K %.2f/%.2f limit %.2f/%.2f\n", name, s.kelvin, e.mean, e.max,
				    s.limit.leastSquares.mean, s.limit.leastSquares.max);
		}
		for (const auto &t : result.matrices) {
			std::printf("  %.0f:", t.kelvin);
			for (double v : t.m)
				std::printf(" %.3f", v);
			std::printf("\n");
		}
	}
}

} /* namespace */
