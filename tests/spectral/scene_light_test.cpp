// SPDX-License-Identifier: MIT
/*
 * The console's light and camera (SceneLight): where a palette's white lies
 * against the blackbody's at the light's CCT (as Duv says, for a camera that
 * is the eye; not so for the D5100), a light or camera from a CSV file, and
 * choices refused without changing anything.
 */
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/spectral/limit/scene_limit.h"
#include "sim/spectral/scene_light.h"
#include "tests/spectral/csv_rows.h"

namespace
{

using namespace spectral;

const std::string kData = SPECTRAL_TEST_DATA;

/* A CSV file of the data read here by itself: wavelength -> the row's values. */
std::map<int, std::vector<double>> rows(const std::string &file)
{
	return csvRows(kData + "/" + file);
}

/* A CSV of header and one row per wavelength of what columns gives (empty: no row). */
std::string csv(const std::string &name, const std::string &header,
		const std::map<int, std::vector<double>> &table)
{
	std::ostringstream text;
	text.precision(17);
	text << header << "\n";
	for (const auto &row : table) {
		text << row.first;
		for (double v : row.second)
			text << "," << v;
		text << "\n";
	}
	const std::string path = testing::TempDir() + "scene_light_" + name;
	std::ofstream(path) << text.str();
	return path;
}

void choose(SceneLight &scene, const std::vector<std::string> &light)
{
	std::string error;
	ASSERT_TRUE(scene.chooseLight(light, error)) << light[0] << ": " << error;
}

/* CIE 1960 u, v of a palette's white taken as X, Y, Z (a camera that is the observer). */
void uvOfWhite(const visp_palette &p, double &u, double &v)
{
	const double d = p.white[0] + 15.0 * p.white[1] + 3.0 * p.white[2];
	u = 4 * p.white[0] / d;
	v = 6 * p.white[1] / d;
}

/*
 * A camera whose sensitivities are the CIE 1931 observer sees a light's white
 * where the eye does: off the blackbody's white at the light's CCT by Duv,
 * above the locus for Duv > 0, below for Duv < 0. The D5100 does not: FL11
 * lies on the eye's locus, yet its mercury lines put the camera's b/g well
 * below the blackbody's; A, a blackbody itself, is the control.
 */
TEST(SceneLight, PaletteWhiteLiesOffTheBlackbodyAsDuvSays)
{
	SceneLight eye;
	ASSERT_NE(eye.data(), nullptr);
	std::string error;
	ASSERT_TRUE(eye.chooseCamera(
		{ "file", csv("observer.csv", "nm,r,g,b", rows("cie1931_2deg_cmfs.csv")) }, error))
		<< error;
	const std::vector<std::vector<std::string>> lights = {
		{ "FL11" }, { "D65" }, { "LED-V1" }, { "LED-RGB1" }, { "daylight", "5000" },
		{ "A" },
	};
	for (const auto &light : lights) {
		choose(eye, light);
		const Whiteness w = eye.whiteness();
		double u, v, lu, lv;
		uvOfWhite(eye.palette(), u, v);
		choose(eye, { "blackbody", std::to_string(w.cct) });
		uvOfWhite(eye.palette(), lu, lv);
		/* Q12 ratios: u, v within 5e-5. */
		EXPECT_NEAR(std::hypot(u - lu, v - lv), std::fabs(w.duv), 1e-4) << light[0];
		if (std::fabs(w.duv) > 5e-4) {
			EXPECT_EQ(v > lv, w.duv > 0) << light[0];
		}
	}

	SceneLight d5100;
	auto ratios = [&](const std::vector<std::string> &light, double &rg, double &bg) {
		choose(d5100, light);
		const visp_palette &p = d5100.palette();
		rg = double(p.white[0]) / p.white[1];
		bg = double(p.white[2]) / p.white[1];
	};
	double rg, bg, brg, bbg;
	ratios({ "FL11" }, rg, bg);
	EXPECT_LT(std::fabs(d5100.whiteness().duv), 1e-4);
	ratios({ "blackbody", std::to_string(d5100.whiteness().cct) }, brg, bbg);
	EXPECT_NEAR(rg / brg, 1, 0.02);
	EXPECT_LT(bg / bbg, 0.96);

	choose(d5100, { "A" });
	const visp_palette a = d5100.palette();
	choose(d5100, { "blackbody", std::to_string(d5100.whiteness().cct) });
	const visp_palette bb = d5100.palette();
	for (unsigned c = 0; c < 3; c++) {
		EXPECT_NEAR(a.white[c], bb.white[c], 2) << c;
		for (unsigned n = 0; n < VISP_PATCHES; n++)
			EXPECT_NEAR(a.patch[n][c], bb.patch[n][c], 2) << n << " " << c;
	}
}

/*
 * A light from a CSV file: a copy of A's column is A; power only from 590 nm
 * up leaves the camera's green and blue of white at what its sensitivities
 * there give, a small part of its red.
 */
TEST(SceneLight, LightFromAFileChangesThePaletteAsItsSpectrumSays)
{
	const auto lights = rows("illuminants_cie.csv"); /* nm,A,D50,... */
	std::map<int, std::vector<double>> a, red;
	for (const auto &row : lights) {
		a[row.first] = { row.second[0] };
		red[row.first] = { row.first >= 590 ? 1.0 : 0.0 };
	}
	SceneLight scene;
	choose(scene, { "A" });
	const visp_palette named = scene.palette();
	const double cct = scene.whiteness().cct;
	const std::string path = csv("a.csv", "nm,power", a);
	choose(scene, { "file", path });
	EXPECT_EQ(std::memcmp(&named, &scene.palette(), sizeof named), 0);
	EXPECT_EQ(scene.lightName(), path);
	EXPECT_DOUBLE_EQ(scene.whiteness().cct, cct);

	choose(scene, { "file", csv("red.csv", "nm,power", red) });
	double r = 0, g = 0, b = 0;
	for (const auto &row : rows("camera_nikon_d5100_npl.csv"))
		if (row.first >= 590 && row.first <= 780) {
			r += row.second[0];
			g += row.second[1];
			b += row.second[2];
		}
	const visp_palette &p = scene.palette();
	ASSERT_EQ(p.white[1], VISP_PALETTE_ONE);
	/* White's green is 4096 by definition; red is r/g of it. */
	EXPECT_NEAR(p.white[0] / 4096.0, r / g, r / g * 1e-3);
	EXPECT_NEAR(p.white[2] / 4096.0, b / g, 1e-3);
	EXPECT_LT(g / r, 0.2); /* under A: about 0.5 */
	EXPECT_LT(b / r, 0.05);
}

/* Refused choices leave the light, the camera and the palette as they were. */
TEST(SceneLight, RefusedChoicesChangeNothing)
{
	std::map<int, std::vector<double>> blind, deepRed;
	for (int nm = 380; nm <= 780; nm += 5) {
		blind[nm] = { 1, 0, 1 };
		deepRed[nm] = { nm >= 600 ? 1.0 : 0.0 };
	}
	const std::string blindPath = csv("blind.csv", "nm,r,g,b", blind);
	const std::string deepRedPath = csv("deep.csv", "nm,power", deepRed);
	const std::string twoColumns =
		csv("two.csv", "nm,p,q", { { 400, { 1, 2 } }, { 410, { 1, 2 } } });
	const std::string negative = csv("neg.csv", "nm,p", { { 400, { 1 } }, { 410, { -1 } } });
	const struct {
		bool camera;
		std::vector<std::string> words;
		std::string error;
	} cases[] = {
		{ false, {}, "say KELVIN, blackbody K, daylight K, file PATH or a light's name" },
		{ false, { "1499" }, "blackbody 1499 K: the range is 1500 to 20000 K" },
		{ false,
		  { "blackbody", "20001" },
		  "blackbody 20001 K: the range is 1500 to 20000 K" },
		{ false, { "daylight", "3999" }, "daylight 3999 K: the range is 4000 to 25000 K" },
		{ false, { "daylight", "5000K" }, "bad K \"5000K\" (a temperature in kelvin)" },
		{ false, { "blackbody", "nan" }, "bad K \"nan\" (a temperature in kelvin)" },
		{ false,
		  { "daylight" },
		  "say KELVIN, blackbody K, daylight K, file PATH or a light's name" },
		{ false,
		  { "D65", "x" },
		  "say KELVIN, blackbody K, daylight K, file PATH or a light's name" },
		{ false,
		  { "F2" },
		  "no light \"F2\": say KELVIN, blackbody K, daylight K, file PATH or a "
		  "light's name (A, D50, D65, D75, FL2, FL7, FL11, LED-B1" },
		{ false,
		  { "file", twoColumns },
		  twoColumns + ":1: a light is nm,power, not 2 columns" },
		{ false, { "file", negative }, negative + ":3: the power is negative at 410 nm" },
		{ false,
		  { "file", "/nonexistent.csv" },
		  "/nonexistent.csv: cannot open (No such file or directory)" },
		{ true, {}, "say D5100, SD-Merrill or file PATH" },
		{ true, { "Nikon" }, "no camera \"Nikon\": say D5100, SD-Merrill or file PATH" },
		{ true,
		  { "file", blindPath },
		  "the camera " + blindPath + " sees nothing of D65 in green" },
		/* more red than the renderer draws: 8.2 times the green */
		{ false,
		  { "file", deepRedPath },
		  "the camera D5100's red sees 8.2 times its green (at most 8.0) of " +
			  deepRedPath },
	};
	SceneLight scene;
	const visp_palette before = scene.palette();
	for (const auto &c : cases) {
		std::string error;
		EXPECT_FALSE(c.camera ? scene.chooseCamera(c.words, error)
				      : scene.chooseLight(c.words, error));
		EXPECT_EQ(error.substr(0, c.error.size()), c.error);
		EXPECT_EQ(error.find('\n'), std::string::npos) << error;
		EXPECT_EQ(scene.lightText(), "D65: CCT 6504 K, Duv +0.0032");
		EXPECT_EQ(scene.camera().name, "D5100");
		EXPECT_EQ(std::memcmp(&before, &scene.palette(), sizeof before), 0);
	}
	/* SD-Merrill and "SD Merrill" name the one camera; the limit names both choices. */
	std::string error;
	ASSERT_TRUE(scene.chooseCamera({ "SD", "Merrill" }, error)) << error;
	ASSERT_TRUE(scene.chooseCamera({ "SD-Merrill" }, error)) << error;
	choose(scene, { "FL11" });
	const Limit limit = limitUnder(*scene.data(), scene.camera(), scene.light());
	EXPECT_NEAR(limit.leastSquares.mean, 1.45, 0.01);
	EXPECT_EQ(limitText(scene).substr(0, 52),
		  "limit SD Merrill under FL11: least squares mean 1.45");
}

} /* namespace */
