/* SPDX-License-Identifier: MIT */
/*
 * calibrate lights: one calibration session under three to six lights, for
 * the board's tables per colour temperature (client/calib/lights_calibrate.h).
 *
 * The tool cannot change the light. --scene-cmd CMD is run as
 * "CMD light N dark", "CMD light N flat", "CMD light N chart" (N the light's
 * index in --lights, from 0; exit status 0 when the light and the scene are
 * in place); --lights K,K,K gives each light's temperature. Or the frames
 * saved earlier ('raw -o'): --lights-file FILE, a line per light
 * "NAME KELVIN CHART.raw FLAT.raw" (paths relative to the file's directory;
 * '#' starts a comment), and --dark-raw FILE. One dark frame (under light 0)
 * gives the black level; under each light a flat frame and a chart frame. Everything is computed
 * before anything is set; --apply then sets black, lsc, awb (mode 2), ccm and gamma at once, all or
 * nothing. Printed per light: the error of its own matrix and the error when the light is left out
 * of the fit (the others' matrices at its temperature), CIEDE2000 mean / max over the chart's
 * patches, against --reference's.
 */
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "client/calib/frame_checks.h"
#include "client/calib/lights_calibrate.h"
#include "client/cli/cli_calibrate.h"

namespace cli
{

namespace
{

std::string light(unsigned i)
{
	return "light " + std::to_string(i);
}

/* A light of --lights-file: its name, temperature and saved frames. */
struct SavedLight {
	std::string name, chart, flat;
	double kelvin = 0;
};

/* --lights-file's lights (3 to 6); false with status. */
bool lightsFile(const std::string &path, std::vector<SavedLight> &lights, int &status)
{
	std::vector<uint8_t> bytes;
	std::string error;
	if (readFile(path, bytes, error) != tc::FileRead::Ok) {
		status = complain(Usage, "--lights-file: " + error);
		return false;
	}
	const size_t slash = path.rfind('/');
	const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
	std::istringstream in(std::string(bytes.begin(), bytes.end()));
	unsigned number = 0;
	for (std::string line; std::getline(in, line);) {
		number++;
		line = line.substr(0, line.find('#'));
		std::istringstream words(line);
		SavedLight l;
		std::string extra;
		if (!(words >> l.name))
			continue;
		char *end = nullptr;
		std::string kelvin;
		words >> kelvin >> l.chart >> l.flat;
		l.kelvin = std::strtod(kelvin.c_str(), &end);
		if (l.flat.empty() || (words >> extra) || kelvin.empty() || *end ||
		    !(l.kelvin >= 1000 && l.kelvin <= 20000)) {
			status = complain(Usage,
					  path + ":" + std::to_string(number) +
						  ": a light is NAME KELVIN CHART.raw FLAT.raw "
						  "(1000 to 20000 K)");
			return false;
		}
		for (std::string *file : { &l.chart, &l.flat })
			if (file->front() != '/')
				*file = dir + *file;
		lights.push_back(l);
		if (lights.size() > 6)
			break;
	}
	if (lights.size() < 3 || lights.size() > 6) {
		status = complain(
			Usage,
			path + ": 3 to 6 lights, not " +
				(lights.size() > 6 ? "more" : std::to_string(lights.size())));
		return false;
	}
	return true;
}

} /* namespace */

/* --lights K,K,...: temperatures in kelvin, 1000 to 20000; false with status. */
bool lightsOption(Context &c, std::vector<double> &kelvins, unsigned fewest, unsigned most,
		  int &status)
{
	const auto text = c.o.value("--lights");
	if (!text) {
		status = complain(Usage, "--lights K,K,...: each light's temperature in kelvin, "
					 "in the order --scene-cmd numbers them");
		return false;
	}
	size_t from = 0;
	for (;;) {
		const size_t comma = text->find(',', from);
		const std::string item = text->substr(from, comma - from);
		char *end = nullptr;
		const double k = std::strtod(item.c_str(), &end);
		if (item.empty() || *end || !(k >= 1000 && k <= 20000)) {
			status = complain(Usage,
					  "--lights: \"" + item +
						  "\" is not a temperature of 1000 to 20000 K");
			return false;
		}
		kelvins.push_back(k);
		if (comma == std::string::npos)
			break;
		from = comma + 1;
	}
	if (kelvins.size() < fewest || kelvins.size() > most) {
		status = complain(Usage, "--lights: " + std::to_string(fewest) + " to " +
						 std::to_string(most) + " lights, not " +
						 std::to_string(kelvins.size()));
		return false;
	}
	return true;
}

int calibrateAcrossLights(Context &c)
{
	Frames raw;
	Address a;
	int status = Ok;
	std::string why;
	const bool apply = c.o.has("--apply");
	tc::LightsOptions options;
	std::vector<double> kelvins;
	std::vector<SavedLight> saved;
	tc::ChartCorners given;
	const auto listFile = c.o.value("--lights-file");
	if (listFile &&
	    (c.o.value("--lights") || c.o.value("--scene-cmd") || !c.o.value("--dark-raw")))
		return complain(Usage,
				"--lights-file takes the frames saved: with --dark-raw FILE, "
				"without --lights or --scene-cmd");
	if (!frameRequest(c, true, raw, status) || !addressOptions(c, a, status) ||
	    !(listFile ? lightsFile(*listFile, saved, status)
		       : lightsOption(c, kelvins, 3, 6, status)) ||
	    !referenceOption(c, options.reference, status) || !chartOption(c, raw, given, status))
		return status;
	for (const SavedLight &l : saved)
		kelvins.push_back(l.kelvin);
	if (!c.board())
		return complain(Usage, c.profileError);
	if (auto s = c.o.value("--smoothing")) {
		char *end = nullptr;
		options.smoothing = std::strtod(s->c_str(), &end);
		if (s->empty() || *end || !(options.smoothing >= 0 && options.smoothing <= 1000))
			return complain(Usage, "--smoothing: \"" + *s + "\" is not 0 to 1000");
	}
	Scenes scenes;
	scenes.command = c.o.value("--scene-cmd");
	if (!scenes.command && !listFile)
		return complain(Usage,
				"calibrate lights switches the lights by --scene-cmd CMD "
				"(run as 'CMD light N dark|flat|chart'), or takes saved frames "
				"(--lights-file FILE --dark-raw FILE)");
	if (c.o.value("--black") || c.o.value("--roi") || c.o.value("--flat-raw") ||
	    c.o.value("--png") || (!listFile && c.o.value("--dark-raw")))
		return complain(Usage, "calibrate lights finds the black level itself and takes "
				       "every frame by --scene-cmd or --lights-file: no --black, "
				       "--roi, --flat-raw or --png, nor --dark-raw without "
				       "--lights-file");
	const tc::StatsRequest geometry = statsRequest(c, true, raw);
	CalibrationSets sets(c, a, "calibrate lights");
	if (apply && !sets.keep({ "blc", "lsc", "awb", "ccm", "gamma" }, status))
		return status;

	auto frameOf = [&](unsigned i,
			   const std::string &scene) -> std::optional<std::vector<uint8_t>> {
		if (listFile)
			return savedRaw(scene == "dark"	  ? *c.o.value("--dark-raw")
					: scene == "flat" ? saved[i].flat
							  : saved[i].chart,
					raw, status);
		return scenes.bring(light(i) + " " + scene, status) ? capture(c, true, raw, status)
								    : std::nullopt;
	};
	tc::Calibration black;
	auto dark = frameOf(0, "dark");
	if (!dark)
		return sets.fail("black", "no dark frame", status);
	if (!tc::checkDark(*dark, geometry, why, tc::highestBlack(c.board())) ||
	    !tc::blackCalibration(*dark, geometry, black, why))
		return sets.fail("black", why, Failed);
	std::fprintf(c.info, "== black\n%s", black.text.c_str());
	double level[4];
	std::copy(black.values.begin(), black.values.end(), level);

	std::vector<tc::LightCapture> captures;
	for (unsigned i = 0; i < kelvins.size(); i++) {
		tc::LightCapture l;
		l.name = listFile ? saved[i].name : light(i);
		l.kelvin = kelvins[i];
		l.corners = given;
		auto flat = frameOf(i, "flat");
		if (!flat)
			return sets.fail(l.name, "no flat frame", status);
		auto chart = frameOf(i, "chart");
		if (!chart)
			return sets.fail(l.name, "no chart frame", status);
		if (!tc::checkPicture(*chart, geometry, why) ||
		    !chartFound(c, raw, true, *chart, l.corners, why))
			return sets.fail(l.name, why, Failed);
		l.flat = std::move(*flat);
		l.chart = std::move(*chart);
		captures.push_back(std::move(l));
	}
	tc::LightsCalibration found;
	if (!tc::calibrateLights(c.board(), captures, geometry, level, options, found, why))
		return sets.fail("fit", why, Failed);
	std::fprintf(c.info, "== lights\n%s", found.text.c_str());
	std::fprintf(c.info,
		     "dE2000 (%s references): light, K, fitted mean / max, left out "
		     "mean / max\n",
		     tc::chartReferenceName(options.reference));
	for (size_t i = 0; i < found.matrices.lights.size(); i++) {
		const tc::LightReport &r = found.matrices.lights[i];
		std::fprintf(c.info, "%s %.0f K: fitted %.2f / %.2f, left out %.2f / %.2f\n",
			     found.names[i].c_str(), r.kelvin, r.fitted.mean, r.fitted.max,
			     r.leftOut.mean, r.leftOut.max);
	}
	if (!apply) {
		std::fputs("nothing set (--apply sets every table at once)\n", c.info);
		return Ok;
	}
	std::vector<tc::Calibration> all = { black };
	all.insert(all.end(), found.fields.begin(), found.fields.end());
	std::fputs("== set\n", c.info);
	if ((status = sets.set(all, why)) != Ok)
		return sets.fail("set", why, status);
	std::fputs("set: blc, lsc, awb (mode 2), ccm, gamma\n", c.info);
	return Ok;
}

} /* namespace cli */
