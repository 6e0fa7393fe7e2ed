/* SPDX-License-Identifier: MIT */
/*
 * verify --lights K,K,...: the chart under each light in turn, the board
 * finding the light itself (awb mode 2). --scene-cmd CMD is run as
 * "CMD light N chart" (N the light's index in --lights, from 0), K each
 * light's true temperature. Per light: the temperature the board used
 * (awb-info, and whether it estimated it), the chart's CIEDE2000 mean and
 * max and grey chroma (verify's), the 3x3 limit from a raw capture and the
 * mean's gap to it. The verdict holds every light to verify's bounds and to
 * --max-gap (the gap) and --kelvin-error (|estimated - true|), 0 none;
 * a light the board did not estimate (awb-info's source not 1) fails.
 * Each light's patches are printed with --verbose.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/calib/sensor_plot.h"
#include "client/cli/cli_calibrate.h"
#include "client/core/board_profile.h"

namespace cli
{

namespace
{

struct LightFigures {
	double kelvin = 0, estimated = 0;
	bool estimatedByBoard = false;
	tc::ChartCheck check;
	bool hasLimit = false;
	tc::ChartLimit limit;
	std::string failed; /* the bounds it misses, "" when none */
};

/* awb-info's kelvin and source after the last NV12 frame; false with status. */
bool awbDecision(Context &c, const Address &a, double &kelvin, double &source, int &status)
{
	const auto m = tc::findModule("awb-info");
	uint32_t size = 0;
	if (!m || !moduleSize(c, *m, size, status, false))
		return status = m ? status : complain(Usage, "no awb-info record"), false;
	auto block = readModule(c, *m, size, a, status);
	if (!block)
		return false;
	std::string error;
	std::vector<double> k, s;
	auto kRef = c.board()->resolve("awb-info", "kelvin", error);
	auto sRef = c.board()->resolve("awb-info", "source", error);
	if (!kRef || !sRef || !tc::decodeField(*kRef, *block, k, error) ||
	    !tc::decodeField(*sRef, *block, s, error) || k.size() != 1 || s.size() != 1) {
		status = complain(Usage, "awb-info: " + error);
		return false;
	}
	kelvin = k[0];
	source = s[0];
	return true;
}

void bound(LightFigures &l, const char *what, double value, double most)
{
	if (most > 0 && !(value <= most)) {
		char text[96];
		std::snprintf(text, sizeof(text), "%s%s %.2f > %.2f", l.failed.empty() ? "" : ", ",
			      what, value, most);
		l.failed += text;
	}
}

double number(const Context &c, const char *option, double fallback, bool &ok)
{
	auto text = c.o.value(option);
	if (!text)
		return fallback;
	char *end = nullptr;
	const double v = std::strtod(text->c_str(), &end);
	ok = ok && !text->empty() && !*end && v >= 0;
	return v;
}

} /* namespace */

int verifyAcrossLights(Context &c)
{
	Frames f;
	Address a;
	tc::VerifyLimits limits;
	tc::ChartReference reference;
	tc::ChartCorners chart;
	std::vector<double> kelvins;
	int status = Ok;
	std::string why;
	const bool json = c.o.has("--json");
	if (json) /* stdout holds the JSON alone */
		c.info = stderr;
	if (c.o.has("--flat") || c.o.has("--no-limit"))
		return complain(Usage, "verify --lights checks the chart with its limit: no --flat "
				       "or --no-limit");
	if (!frameRequest(c, false, f, status) || !addressOptions(c, a, status) ||
	    !chartOption(c, f, chart, status) || !verdictOptions(c, limits, status) ||
	    !referenceOption(c, reference, status) || !lightsOption(c, kelvins, 1, 32, status))
		return status;
	bool ok = true;
	const double maxGap = number(c, "--max-gap", 0, ok);
	const double maxKelvin = number(c, "--kelvin-error", 0, ok);
	if (!ok)
		return complain(Usage, "--max-gap and --kelvin-error are numbers, 0 or more");
	if (!c.board())
		return complain(Usage, c.profileError);
	Scenes scenes;
	scenes.command = c.o.value("--scene-cmd");
	if (!scenes.command)
		return complain(Usage,
				"verify --lights switches the lights by --scene-cmd CMD (run "
				"as 'CMD light N chart')");

	std::vector<LightFigures> lights;
	for (unsigned i = 0; i < kelvins.size(); i++) {
		LightFigures l;
		l.kelvin = kelvins[i];
		double source = 0;
		if (!scenes.bring("light " + std::to_string(i) + " chart", status))
			return status;
		{
			/* Each light's patches and where its chart was found: with --verbose. */
			FILE *const info = c.info;
			std::unique_ptr<FILE, int (*)(FILE *)> quiet(
				c.o.has("--verbose") ? nullptr : std::fopen("/dev/null", "w"),
				std::fclose);
			if (quiet)
				c.info = quiet.get();
			status = verifyStep(c, f, &chart, reference, &l.check, std::nullopt, why);
			c.info = info;
		}
		if (status != Ok)
			return complain(status, "verify: light " + std::to_string(i) + ": " + why);
		if (!awbDecision(c, a, l.estimated, source, status))
			return status;
		l.estimatedByBoard = source == 1;
		const int measured = measureLimit(c, a, f, chart, reference, l.limit);
		if (measured > Ok)
			return measured;
		l.hasLimit = measured == Ok;
		if (!l.estimatedByBoard)
			l.failed = "the board did not estimate the light (awb mode 2?)";
		bound(l, "mean dE2000", l.check.meanDeltaE, limits.maxMean);
		bound(l, "max dE2000", l.check.maxDeltaE, limits.max);
		bound(l, "grey chroma max", l.check.maxGreyChroma, limits.maxGreyChroma);
		if (l.hasLimit)
			bound(l, "gap", l.check.meanDeltaE - l.limit.fits.leastSquares.mean,
			      maxGap);
		bound(l, "kelvin error", std::fabs(l.estimated - l.kelvin), maxKelvin);
		lights.push_back(l);
	}

	unsigned failed = 0;
	std::string out = json ? "{\"reference\": \"" +
					  std::string(tc::chartReferenceName(reference)) +
					  "\", \"lights\": ["
			       : "light | true K | estimated K | mean / max dE2000 | grey chroma "
				 "max | limit mean / max | gap | verdict\n";
	for (size_t i = 0; i < lights.size(); i++) {
		const LightFigures &l = lights[i];
		const tc::MatrixFit &ls = l.limit.fits.leastSquares;
		char line[512];
		if (json)
			std::snprintf(
				line, sizeof(line),
				"%s\n{\"light\": %zu, \"kelvin\": %.0f, \"estimated_kelvin\": "
				"%.0f, \"estimated\": %s, \"mean_de2000\": %.4f, "
				"\"max_de2000\": %.4f, \"max_grey_chroma\": %.4f, "
				"\"limit_mean\": %s, \"limit_max\": %s, \"gap_mean\": %s, "
				"\"pass\": %s}",
				i ? "," : "", i, l.kelvin, l.estimated,
				l.estimatedByBoard ? "true" : "false", l.check.meanDeltaE,
				l.check.maxDeltaE, l.check.maxGreyChroma,
				l.hasLimit ? std::to_string(ls.mean).c_str() : "null",
				l.hasLimit ? std::to_string(ls.max).c_str() : "null",
				l.hasLimit ? std::to_string(l.check.meanDeltaE - ls.mean).c_str()
					   : "null",
				l.failed.empty() ? "true" : "false");
		else
			std::snprintf(
				line, sizeof(line),
				"%zu | %.0f | %.0f%s | %.2f / %.2f | %.2f | %.2f / %.2f | %+.2f | "
				"%s\n",
				i, l.kelvin, l.estimated,
				l.estimatedByBoard ? "" : " (not estimated)", l.check.meanDeltaE,
				l.check.maxDeltaE, l.check.maxGreyChroma,
				l.hasLimit ? ls.mean : NAN, l.hasLimit ? ls.max : NAN,
				l.hasLimit ? l.check.meanDeltaE - ls.mean : NAN,
				l.failed.empty() ? "pass" : ("fail: " + l.failed).c_str());
		out += line;
		failed += !l.failed.empty();
	}
	const bool pass = failed == 0;
	out += json ? std::string("\n], \"verdict\": \"") + (pass ? "pass" : "fail") + "\"}\n" : "";
	std::fputs(out.c_str(), json ? stdout : c.info);
	if (pass)
		std::fprintf(c.info, "pass (%zu lights)\n", lights.size());
	else
		std::fprintf(c.info, "fail (%u of %zu lights)\n", failed, lights.size());
	if (auto png = c.o.value("--png")) {
		std::vector<tc::LightPoint> points;
		for (const LightFigures &l : lights)
			points.push_back({ l.kelvin, l.check.meanDeltaE, l.check.maxDeltaE,
					   l.hasLimit ? l.limit.fits.leastSquares.mean : -1 });
		if (!tc::writePng(*png, tc::lightsPlot(points), why))
			return complain(Failed, why);
	}
	return pass ? Ok : Failed;
}

} /* namespace cli */
