/* SPDX-License-Identifier: MIT */
/* The text and JSON of sensor_report.h. */
#include "client/calib/sensor_report.h"

#include <cstdarg>
#include <cstdio>

namespace tc
{

namespace
{

/* printf onto the end of out. */
__attribute__((format(printf, 2, 3))) void add(std::string &out, const char *format, ...)
{
	char line[512];
	va_list args;
	va_start(args, format);
	std::vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	out += line;
}

std::string quoted(const std::string &text)
{
	std::string out = "\"";
	for (char c : text) {
		if (c == '"' || c == '\\')
			out += '\\';
		if (static_cast<unsigned char>(c) < 0x20)
			add(out, "\\u%04x", unsigned(c));
		else
			out += c;
	}
	return out + "\"";
}

} /* namespace */

std::string sensorText(const SensorFigures &f)
{
	std::string out;
	if (!f.ok)
		return "sensor: refused: " + f.refusal + "\n";
	add(out, "conversion gain   %.4f DN/e- (%.3f e-/DN), over %u steps\n", f.gain,
	    f.electronsPerDn, f.fitSteps);
	add(out, "read noise        %.3f e- (%.3f DN; the fit's intercept %.3f DN^2)\n",
	    f.readNoiseE, f.readNoiseDn, f.fitReadVariance);
	add(out, "DSNU              %.3f DN (%.3f e-)\n", f.dsnuDn, f.dsnuE);
	add(out, "PRNU              %.3f%% (at step %u)\n", f.prnu, f.prnuStep + 1);
	add(out, "full well         %.0f e- (%.1f DN, step %u)\n", f.fullWellE, f.saturationDn,
	    f.saturationStep + 1);
	add(out, "dynamic range     %.1f dB (%.2f stops)\n", f.dynamicRangeDb, f.dynamicRangeStops);
	add(out, "linearity error   %.3f%%, over %u steps\n", f.linearityError, f.linearitySteps);
	add(out, "dark level        %.3f DN (offset %.3f), %zu sites (%zu defective left out)\n",
	    f.darkLevel, f.offset, f.sites, f.defects);
	add(out, "%4s %12s %12s %12s %12s %9s %9s %9s\n", "step", "exposure", "signal", "temporal",
	    "spatial", "snr", "model", "linear%");
	for (size_t i = 0; i < f.steps.size(); i++) {
		const StepFigures &s = f.steps[i];
		add(out, "%4zu %12.5g %12.3f %12.3f %12.3f %9.2f %9.2f %9.3f", i + 1, s.exposure,
		    s.signal, s.temporalVariance, s.spatialVariance, s.snr, s.snrModel,
		    s.linearityDeviation);
		out += std::string(s.inFit ? " fit" : "") + (s.inLinearity ? " linear" : "") +
		       (s.clipped ? " clipped" : "") + "\n";
	}
	return out;
}

std::string sensorJson(const SensorFigures &f)
{
	if (!f.ok)
		return "{\"ok\": false, \"refusal\": " + quoted(f.refusal) + "}\n";
	std::string out;
	add(out,
	    "{\"ok\": true, \"sites\": %zu, \"defective_sites\": %zu, \"dark_level\": %.6g, "
	    "\"offset\": %.6g, "
	    "\"conversion_gain\": %.6g, \"electrons_per_dn\": %.6g, \"fit_read_variance\": %.6g, "
	    "\"fit_steps\": %u,\n",
	    f.sites, f.defects, f.darkLevel, f.offset, f.gain, f.electronsPerDn, f.fitReadVariance,
	    f.fitSteps);
	add(out,
	    " \"read_noise_e\": %.6g, \"read_noise_dn\": %.6g, \"dsnu_dn\": %.6g, \"dsnu_e\": "
	    "%.6g, \"prnu_percent\": %.6g, \"prnu_step\": %u,\n",
	    f.readNoiseE, f.readNoiseDn, f.dsnuDn, f.dsnuE, f.prnu, f.prnuStep + 1);
	add(out,
	    " \"saturation_dn\": %.6g, \"full_well_e\": %.6g, \"saturation_step\": %u, "
	    "\"dynamic_range\": %.6g, \"dynamic_range_db\": %.6g, \"dynamic_range_stops\": %.6g, "
	    "\"linearity_error_percent\": %.6g, \"linearity_steps\": %u,\n \"steps\": [",
	    f.saturationDn, f.fullWellE, f.saturationStep + 1, f.dynamicRange, f.dynamicRangeDb,
	    f.dynamicRangeStops, f.linearityError, f.linearitySteps);
	for (size_t i = 0; i < f.steps.size(); i++) {
		const StepFigures &s = f.steps[i];
		add(out,
		    "%s\n  {\"exposure\": %.6g, \"signal\": %.6g, \"temporal_variance\": %.6g, "
		    "\"spatial_variance\": %.6g, \"snr\": %.6g, \"snr_model\": %.6g, "
		    "\"linearity_deviation_percent\": %.6g, \"clipped\": %zu, \"in_fit\": %s, "
		    "\"in_linearity\": %s}",
		    i ? "," : "", s.exposure, s.signal, s.temporalVariance, s.spatialVariance,
		    s.snr, s.snrModel, s.linearityDeviation, s.clipped, s.inFit ? "true" : "false",
		    s.inLinearity ? "true" : "false");
	}
	return out + "\n]}\n";
}

} /* namespace tc */
