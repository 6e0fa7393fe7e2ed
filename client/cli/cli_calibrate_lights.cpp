/* SPDX-License-Identifier: MIT */
/*
 * calibrate lights: one calibration session under three to six lights, for
 * the board's tables per colour temperature (client/calib/lights_calibrate.h).
 *
 * The tool cannot change the light. --scene-cmd CMD is run as
 * "CMD light N dark", "CMD light N flat", "CMD light N chart" (N the light's
 * index in --lights, from 0; exit status 0 when the light and the scene are
 * in place); --lights K,K,K gives each light's temperature. One dark frame
 * (under light 0) gives the black level; under each light a flat frame and
 * a chart frame. Everything is computed before anything is set; --apply
 * then sets black, lsc, awb (mode 2), ccm and gamma at once, all or nothing.
 * Printed per light: the error of its own matrix and the error when the
 * light is left out of the fit (the others' matrices at its temperature),
 * CIEDE2000 mean / max over the chart's patches, against --reference's.
 */
#include <cstdio>
#include <cstdlib>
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
	tc::ChartCorners given;
	if (!frameRequest(c, true, raw, status) || !addressOptions(c, a, status) ||
	    !lightsOption(c, kelvins, 3, 6, status) ||
	    !referenceOption(c, options.reference, status) || !chartOption(c, raw, given, status))
		return status;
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
	if (!scenes.command)
		return complain(Usage, "calibrate lights switches the lights by --scene-cmd CMD "
				       "(run as 'CMD light N dark|flat|chart')");
	if (c.o.value("--black") || c.o.value("--roi") || c.o.value("--dark-raw") ||
	    c.o.value("--flat-raw") || c.o.value("--png"))
		return complain(Usage, "calibrate lights takes its frames by --scene-cmd and finds "
				       "the black level itself: no --black, --roi, --dark-raw, "
				       "--flat-raw or --png");
	const tc::StatsRequest geometry = statsRequest(c, true, raw);
	CalibrationSets sets(c, a, "calibrate lights");
	if (apply && !sets.keep({ "blc", "lsc", "awb", "ccm", "gamma" }, status))
		return status;

	auto frameOf = [&](unsigned i, const char *scene) {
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
		l.name = light(i);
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
