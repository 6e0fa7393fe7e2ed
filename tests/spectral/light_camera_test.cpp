// SPDX-License-Identifier: MIT
/*
 * The spectral model: CSV faults, lights and their CCT and Duv, a patch's
 * response against an integral written out here from the CSV files, the
 * chart's D65 references against the published values, and the 3x3 limits
 * against the data README's table.
 */
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/calib/chart.h"
#include "client/calib/colour.h"
#include "sim/spectral/light.h"
#include "sim/spectral/limit/colour_limit.h"
#include "sim/spectral/response.h"
#include "tests/spectral/csv_rows.h"

namespace
{

using namespace spectral;

const std::string kData = SPECTRAL_TEST_DATA;

SpectralData load(const Grid &grid = Grid())
{
	SpectralData data;
	std::string error;
	EXPECT_TRUE(loadSpectralData(kData, grid, data, error)) << error;
	return data;
}

Spectrum named(const SpectralData &data, const std::string &name)
{
	Spectrum s;
	std::string error;
	EXPECT_TRUE(namedLight(data, name, s, error)) << error;
	return s;
}

std::string scratch(const std::string &name, const std::string &text)
{
	const std::string path = testing::TempDir() + "spectral_" + name;
	std::ofstream(path) << text;
	return path;
}

/* A CSV file of the data read here by itself: wavelength -> the row's values. */
std::map<int, std::vector<double>> rows(const std::string &file)
{
	return csvRows(kData + "/" + file);
}

TEST(SpectralCsv, FaultsGiveOneLineNamingTheFileAndLine)
{
	const struct {
		std::string text, error;
	} cases[] = {
		{ "", "t:0: no header" },
		{ "wl,a\n400,1\n410,2\n", "t:1: the header must be nm" },
		{ "nm\n400\n410\n", "t:1: the header must be nm" },
		{ "nm,a\n400,1\n", "t:2: fewer than two rows" },
		{ "nm,a\n400,1\n410\n", "t:3: 1 values, the header has 2" },
		{ "nm,a\n400,1\n410,1,2\n", "t:3: 3 values" },
		{ "nm,a\n400,1\n410,x\n", "t:3: \"x\" is not a number" },
		{ "nm,a\n400,1\n410,nan\n", "t:3: \"nan\" is not a number" },
		{ "nm,a\n400,1\n410,1e999\n", "t:3: \"1e999\" is not a number" },
		{ "nm,a\n400,1\n410,\n", "t:3: \"\" is not a number" },
		{ "nm,a\n400,1\n400,2\n", "t:3: the wavelengths must be positive and increase" },
		{ "nm,a\n-5,1\n400,2\n", "t:2: the wavelengths must be positive" },
		{ std::string(kMaxTableBytes + 1, ' '), "t:0: larger than 1048576 bytes" },
	};
	for (const auto &c : cases) {
		Table t;
		std::string error;
		EXPECT_FALSE(parseTable(c.text, "t", t, error)) << c.error;
		EXPECT_EQ(error.substr(0, c.error.size()), c.error);
	}
	std::string many = "nm,a\n";
	for (unsigned i = 1; i <= kMaxTableRows + 1; i++)
		many += std::to_string(i) + ",1\n";
	Table t;
	std::string error;
	EXPECT_FALSE(parseTable(many, "t", t, error));
	EXPECT_EQ(error, "t:4098: more than 4096 rows");
	EXPECT_TRUE(parseTable("nm, a ,b\r\n400,1,2\r\n\r\n410,3,4\r\n", "t", t, error)) << error;
	EXPECT_EQ(t.names, (std::vector<std::string>{ "a", "b" }));
	EXPECT_EQ(t.columns[1], (std::vector<double>{ 2, 4 }));

	/* Linear between the rows; beyond them zero, or the end value held. */
	ASSERT_TRUE(parseTable("nm,a\n400,1\n420,3\n425,2\n", "t", t, error));
	const Grid grid{ 390, 5, 9 }; /* 390..430 */
	EXPECT_EQ(resample(t, 0, grid, Beyond::Zero), (Spectrum{ 0, 0, 1, 1.5, 2, 2.5, 3, 2, 0 }));
	EXPECT_EQ(resample(t, 0, grid, Beyond::Hold), (Spectrum{ 1, 1, 1, 1.5, 2, 2.5, 3, 2, 2 }));

	Spectrum light;
	Camera camera;
	const struct {
		bool camera;
		std::string text, error;
	} files[] = {
		{ false, "nm,a,b\n400,1,2\n410,1,2\n", "a light is nm,power" },
		{ false, "nm,p\n400,1\n410,-1\n", "the power is negative at 410" },
		{ false, "nm,p\n900,1\n910,1\n", "the light has no power on 380..780 nm" },
		{ true, "nm,r,g\n400,1,2\n410,1,2\n", "a camera is nm,r,g,b" },
		{ true, "nm,r,g,b\n400,1,2,3\n410,1,-2,3\n", "g is negative at 410" },
	};
	for (const auto &f : files) {
		const std::string path = scratch("bad.csv", f.text);
		EXPECT_FALSE(f.camera ? readCamera(path, Grid(), camera, error)
				      : readLight(path, Grid(), light, error));
		EXPECT_NE(error.find(f.error), std::string::npos) << error;
	}
	EXPECT_FALSE(readLight(kData + "/none.csv", Grid(), light, error));
	EXPECT_EQ(error, kData + "/none.csv: cannot open (No such file or directory)");
	SpectralData data;
	EXPECT_FALSE(loadSpectralData("/nonexistent", Grid(), data, error));
	EXPECT_EQ(error,
		  "/nonexistent/cie1931_2deg_cmfs.csv: cannot open (No such file or directory)");
}

TEST(SpectralLight, CctAndDuvOfEachKindOfLight)
{
	const SpectralData data = load();
	std::string error;
	/* The CIE's tabulated chromaticities (CIE 15): D65 6504 K, FL11 4000 K. */
	double u, v;
	uvOfXy(0.3805, 0.3769, u, v);
	const Whiteness fl11Table = whitenessOfUv(data, u, v);
	const struct {
		const char *light;
		double cct, cctTolerance, duv, duvTolerance;
	} lights[] = {
		{ "D65", 6504, 3, 0.0032, 0.0002 },
		{ "A", 2856, 1, 0, 0.00005 },
		{ "FL11", 4000, 5, fl11Table.duv, 0.0001 },
		{ "LED-V1", 2724, 10, -0.0019, 0.0002 },
	};
	for (const auto &l : lights) {
		const Whiteness w = whiteness(data, named(data, l.light));
		EXPECT_NEAR(w.cct, l.cct, l.cctTolerance) << l.light;
		EXPECT_NEAR(w.duv, l.duv, l.duvTolerance) << l.light;
	}
	for (double k : { 1500.0, 2700.0, 5000.0, 10000.0, 20000.0 }) {
		Spectrum s;
		ASSERT_TRUE(blackbody(data.grid, k, s, error));
		const Whiteness w = whiteness(data, s);
		EXPECT_NEAR(w.cct, k, 0.01) << k;
		EXPECT_NEAR(w.duv, 0, 1e-7) << k;
	}
	/*
	 * Daylight from the basis: its CCT as asked within 0.15 mired (6 K at
	 * 6500 K; 25000 K gives 25066 K, the spectra starting at 380 nm).
	 */
	for (double k : { 4000.0, 5000.0, 6504.0, 7500.0, 10000.0, 25000.0 }) {
		Spectrum s;
		ASSERT_TRUE(spectral::daylight(data, k, s, error));
		const Whiteness w = whiteness(data, s);
		EXPECT_NEAR(1e6 / w.cct, 1e6 / k, 0.15) << k;
		EXPECT_NEAR(w.duv, 0.003, 0.0006) << k;
	}
	Spectrum s;
	EXPECT_FALSE(blackbody(data.grid, 1400, s, error));
	EXPECT_EQ(error, "blackbody 1400 K: the range is 1500 to 20000 K");
	EXPECT_FALSE(blackbody(data.grid, 20001, s, error));
	EXPECT_FALSE(spectral::daylight(data, 3999, s, error));
	EXPECT_EQ(error, "daylight 3999 K: the range is 4000 to 25000 K");
	EXPECT_FALSE(spectral::daylight(data, 25001, s, error));
	EXPECT_FALSE(namedLight(data, "F2", s, error));
	EXPECT_NE(error.find("(A, D50, D65, D75, FL2, FL7, FL11, LED-B1"), std::string::npos);

	/* A light from a user's file: D65's own column gives D65's whiteness. */
	std::string csv = "nm,power\n";
	for (const auto &row : rows("illuminants_cie.csv"))
		csv += std::to_string(row.first) + "," + std::to_string(row.second[2]) + "\n";
	ASSERT_TRUE(readLight(scratch("d65.csv", csv), data.grid, s, error)) << error;
	EXPECT_NEAR(whiteness(data, s).cct, whiteness(data, named(data, "D65")).cct, 0.01);
}

/*
 * A grey patch's camera white beside that of a blackbody at the light's CCT:
 * daylight, above the locus, is greener (r/g and b/g lower) to the camera as
 * to the eye, LED-V1 below it is pinker. FL11 lies on the eye's locus (Duv
 * about 0) yet off the camera's: its mercury lines put the D5100's b/g 6%
 * below the blackbody's, which no CCT of a blackbody gives.
 */
TEST(SpectralLight, GreyUnderALightLiesOffTheCamerasBlackbodyLocus)
{
	const SpectralData data = load();
	const Camera &camera = *findCamera(data, "D5100");
	const struct {
		const char *light;
		double rg, bg; /* the relative change of r/g and b/g from the blackbody's */
	} cases[] = {
		{ "D65", -0.026, -0.016 },
		{ "D50", -0.020, -0.024 },
		{ "LED-V1", 0.012, 0.038 },
		{ "FL11", -0.009, -0.057 },
	};
	for (const auto &c : cases) {
		const Spectrum light = named(data, c.light);
		const Whiteness w = whiteness(data, light);
		const Vec3 grey = flatResponse(data.grid, camera, light, 0.18);
		const Vec3 locus = flatResponse(data.grid, camera, planck(data.grid, w.cct), 0.18);
		const double rg = (grey[0] / grey[1]) / (locus[0] / locus[1]) - 1;
		const double bg = (grey[2] / grey[1]) / (locus[2] / locus[1]) - 1;
		EXPECT_NEAR(rg, c.rg, 0.003) << c.light;
		EXPECT_NEAR(bg, c.bg, 0.003) << c.light;
		if (std::fabs(w.duv) > 0.001) {
			EXPECT_EQ(rg<0, w.duv> 0) << c.light;
			EXPECT_EQ(bg<0, w.duv> 0) << c.light;
		}
	}
}

/* On a 10 nm grid every table has samples of its own: no interpolation. */
TEST(SpectralResponse, PatchResponseIsTheIntegralOfTheCsvFiles)
{
	const Grid grid{ 380, 10, 36 }; /* 380..730 nm, the chart's range */
	const SpectralData data = load(grid);
	const auto chart = rows("colorchecker24_babelcolor_average.csv");
	const auto lights = rows("illuminants_cie.csv"); /* nm,A,D50,D65,... */
	const auto cam = rows("camera_nikon_d5100_npl.csv");
	const auto cmf = rows("cie1931_2deg_cmfs.csv");
	const Spectrum fl11 = named(data, "FL11");
	for (unsigned patch : { 0u, 6u, 13u, 21u }) {
		double r = 0, g = 0, b = 0, y = 0, white = 0;
		for (int nm = 380; nm <= 730; nm += 10) {
			const double e = lights.at(nm)[6] * chart.at(nm)[patch] * 10;
			r += cam.at(nm)[0] * e;
			g += cam.at(nm)[1] * e;
			b += cam.at(nm)[2] * e;
			y += cmf.at(nm)[1] * e;
			white += cmf.at(nm)[1] * lights.at(nm)[6] * 10;
		}
		const Vec3 got = chartResponses(data, *findCamera(data, "D5100"), fl11)[patch];
		EXPECT_NEAR(got[0], r, 1e-12 * r);
		EXPECT_NEAR(got[1], g, 1e-12 * g);
		EXPECT_NEAR(got[2], b, 1e-12 * b);
		EXPECT_NEAR(chartXyz(data, fl11)[patch][1], y / white, 1e-12);
	}
	/* A flat neutral is the perfect white scaled. */
	const Vec3 grey = flatResponse(grid, *findCamera(data, "D5100"), fl11, 0.25);
	const Vec3 white = flatResponse(grid, *findCamera(data, "D5100"), fl11, 1.0);
	for (unsigned k = 0; k < 3; k++)
		EXPECT_NEAR(grey[k], 0.25 * white[k], 1e-12 * white[k]);
	/* A camera from a user's file is the same camera. */
	std::string csv = "nm,r,g,b\n";
	for (const auto &row : cam)
		csv += std::to_string(row.first) + "," + std::to_string(row.second[0]) + "," +
		       std::to_string(row.second[1]) + "," + std::to_string(row.second[2]) + "\n";
	Camera user;
	std::string error;
	ASSERT_TRUE(readCamera(scratch("cam.csv", csv), grid, user, error)) << error;
	const Vec3 again = chartResponses(data, user, fl11)[6];
	const Vec3 builtin = chartResponses(data, *findCamera(data, "D5100"), fl11)[6];
	for (unsigned k = 0; k < 3; k++)
		EXPECT_NEAR(again[k], builtin[k], 1e-6 * builtin[k]);
}

TEST(SpectralReference, ChartUnderD65MatchesThePublishedValues)
{
	const std::vector<Reference> refs = chartReferences(load());
	double sum = 0, max = 0;
	for (unsigned i = 0; i < kPatches; i++) {
		const double e = tc::deltaE2000(refs[i].lab, tc::chartLab(i));
		EXPECT_LE(e, 3.0) << tc::kChart[i].name;
		sum += e;
		max = std::max(max, e);
	}
	EXPECT_LE(sum / kPatches, 1.5);
	std::printf("spectral D65 references against the published sRGB: mean %.2f, max %.2f\n",
		    sum / kPatches, max);
	/* A perfect white is L 100, neutral; the white patch's 8-bit value near 243. */
	const Vec3 lab = tc::xyzToLab(lightXyz(load(), named(load(), "D65")));
	EXPECT_NEAR(lab[0], 100, 0.01);
	EXPECT_NEAR(tc::chroma(lab), 0, 0.01);
	EXPECT_NEAR(refs[18].srgb[1], 243, 3);
}

/*
 * The data README's table (10 nm steps; each light's XYZ taken to D65 by
 * Bradford; least squares): its own matrix, and the D65 one, mean / max.
 */
TEST(SpectralLimit, LeastSquaresLimitsMatchTheDataReadme)
{
	const SpectralData data = load(Grid{ 380, 10, 41 });
	const struct {
		const char *camera, *light;
		double own[2], d65[2];
	} cases[] = {
		{ "D5100", "A", { 1.05, 3.18 }, { 2.99, 8.14 } },
		{ "D5100", "D50", { 1.00, 2.46 }, { 1.24, 3.07 } },
		{ "D5100", "D65", { 1.01, 2.51 }, { 1.01, 2.51 } },
		{ "D5100", "FL2", { 0.95, 2.96 }, { 2.25, 7.91 } },
		{ "D5100", "FL11", { 0.80, 2.57 }, { 2.39, 8.78 } },
		{ "D5100", "LED-B3", { 0.84, 2.36 }, { 1.89, 6.82 } },
		{ "SD Merrill", "A", { 2.20, 6.55 }, { 7.67, 14.96 } },
		{ "SD Merrill", "FL11", { 1.30, 4.78 }, { 6.32, 11.70 } },
	};
	for (const auto &c : cases) {
		const Camera &camera = *findCamera(data, c.camera);
		const Spectrum d65 = named(data, "D65"), light = named(data, c.light);
		const Mat3 m65 =
			fitLeastSquares(balancedChart(data, camera, d65), adaptedXyz(data, d65)).m;
		const std::vector<Vec3> rgb = balancedChart(data, camera, light);
		const std::vector<Vec3> target = adaptedXyz(data, light);
		const MatrixFit own = fitLeastSquares(rgb, target),
				other = assess(m65, rgb, target);
		EXPECT_NEAR(own.mean, c.own[0], 0.1) << c.camera << " " << c.light;
		EXPECT_NEAR(own.max, c.own[1], 0.1) << c.camera << " " << c.light;
		EXPECT_NEAR(other.mean, c.d65[0], 0.1) << c.camera << " " << c.light;
		EXPECT_NEAR(other.max, c.d65[1], 0.1) << c.camera << " " << c.light;
	}
}

/*
 * Against the D65 references themselves (5 nm): the CIEDE2000 fit does no
 * worse than least squares, and a perfect white goes to white.
 */
TEST(SpectralLimit, Ciede2000FitImprovesOnLeastSquares)
{
	const SpectralData data = load();
	std::vector<Vec3> reference;
	for (const Reference &r : chartReferences(data))
		reference.push_back(r.xyz);
	for (const char *name : { "D65", "A", "FL11" }) {
		const std::vector<Vec3> rgb =
			balancedChart(data, *findCamera(data, "D5100"), named(data, name));
		const Limit limit = colourLimit(rgb, reference);
		EXPECT_LT(limit.deltaE.mean, limit.leastSquares.mean - 0.1) << name;
		const MatrixFit again = assess(limit.deltaE.m, rgb, reference);
		EXPECT_DOUBLE_EQ(again.mean, limit.deltaE.mean);
	}
	const std::vector<Vec3> rgb =
		balancedChart(data, *findCamera(data, "D5100"), named(data, "D65"));
	const MatrixFit fit = fitLeastSquares(rgb, reference);
	EXPECT_NEAR(fit.mean, 1.00, 0.02);
	const Vec3 white =
		tc::xyzToLab({ fit.m[0] + fit.m[1] + fit.m[2], fit.m[3] + fit.m[4] + fit.m[5],
			       fit.m[6] + fit.m[7] + fit.m[8] });
	EXPECT_NEAR(white[0], 100, 1.5);
	EXPECT_LT(tc::chroma(white), 1.5);
}

} /* namespace */
