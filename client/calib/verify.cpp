/* SPDX-License-Identifier: MIT */
/*
 * Picture verification (see verify.h): the frame is decoded once as
 * picture.cpp decodes it (the conversion frame_stats' R, G, B use), and each
 * area's mean taken from that; the colour science is colour.h's.
 */
#include "client/calib/verify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "client/calib/frame_checks.h"

namespace tc
{

namespace
{

/* The darkest centre a flat field may have: a tenth of the studio range above black. */
constexpr double kFlatDarkest = 16 + 22;

/* An NV12 frame's picture (decoded once) and its luma plane. */
struct Picture {
	Rgb rgb;
	const std::vector<uint8_t> *nv12 = nullptr;

	bool decode(const std::vector<uint8_t> &frame, unsigned width, unsigned height,
		    std::string &error)
	{
		nv12 = &frame;
		rgb = nv12ToRgb(frame, width, height, error);
		return !rgb.pixels.empty();
	}

	/* The mean sRGB (0..255) and Y of a region inside the frame; false with error. */
	bool mean(const Region &r, Vec3 &srgb, double &y, std::string &error) const
	{
		if (!r.width || !r.height || r.x + r.width > rgb.width ||
		    r.y + r.height > rgb.height) {
			error = "a measured area lies outside the " + std::to_string(rgb.width) +
				"x" + std::to_string(rgb.height) + " frame";
			return false;
		}
		double sum[4] = {};
		for (unsigned row = r.y; row < r.y + r.height; row++)
			for (unsigned x = r.x; x < r.x + r.width; x++) {
				const size_t at = size_t(row) * rgb.width + x;
				for (int c = 0; c < 3; c++)
					sum[c] += rgb.pixels[3 * at + size_t(c)];
				sum[3] += (*nv12)[at];
			}
		const double n = double(r.width) * r.height;
		srgb = { sum[0] / n, sum[1] / n, sum[2] / n };
		y = sum[3] / n;
		return true;
	}
};

void put(Rgb &image, unsigned x, unsigned y, const uint8_t rgb[3])
{
	if (x >= image.width || y >= image.height)
		return;
	std::copy(rgb, rgb + 3, &image.pixels[(size_t(y) * image.width + x) * 3]);
}

std::string vec(const Vec3 &v)
{
	char text[96];
	std::snprintf(text, sizeof(text), "[%.3f, %.3f, %.3f]", v[0], v[1], v[2]);
	return text;
}

} /* namespace */

bool verifyChart(const std::vector<uint8_t> &nv12, unsigned width, unsigned height,
		 const ChartCorners &chart, ChartReference reference, ChartCheck &check,
		 std::string &error)
{
	check = ChartCheck();
	check.reference = reference;
	Picture picture;
	StatsRequest geometry;
	geometry.raw = false;
	geometry.width = width;
	geometry.height = height;
	if (!picture.decode(nv12, width, height, error) ||
	    !checkChartPatches(nv12, geometry, chart, nullptr, error))
		return false;
	const auto patches = chartPatches(chart);
	double sum = 0, chromaSum = 0;
	for (unsigned i = 0; i < kChartPatches; i++) {
		PatchCheck &p = check.patches[i];
		double y = 0;
		if (!picture.mean(patches[i], p.srgb, y, error))
			return false;
		p.lab = srgbToLab(p.srgb);
		p.reference = referenceLab(i, reference);
		p.deltaE = deltaE2000(p.lab, p.reference);
		sum += p.deltaE;
		check.maxDeltaE = std::max(check.maxDeltaE, p.deltaE);
		if (isGrey(i)) {
			/* How far the grey's colour lies from its reference's (which is
			 * not neutral: a real chart's greys are not spectrally flat). */
			const double cast =
				std::hypot(p.lab[1] - p.reference[1], p.lab[2] - p.reference[2]);
			chromaSum += cast;
			check.maxGreyChroma = std::max(check.maxGreyChroma, cast);
		}
	}
	check.meanDeltaE = sum / kChartPatches;
	check.meanGreyChroma = chromaSum / (kChartPatches - kFirstGrey);
	return true;
}

bool verifyFlat(const std::vector<uint8_t> &nv12, unsigned width, unsigned height, FlatCheck &check,
		std::string &error)
{
	check = FlatCheck();
	if (width < 20 || height < 20) {
		error = "a flat field needs a frame of at least 20 x 20 pixels";
		return false;
	}
	StatsRequest geometry;
	geometry.raw = false;
	geometry.width = width;
	geometry.height = height;
	if (!checkPicture(nv12, geometry, error))
		return false;
	const unsigned bw = width / 10, bh = height / 10;
	const Region centre{ (width - bw) / 2, (height - bh) / 2, bw, bh };
	const Region corners[4] = { { 0, 0, bw, bh },
				    { width - bw, 0, bw, bh },
				    { 0, height - bh, bw, bh },
				    { width - bw, height - bh, bw, bh } };
	Vec3 srgb;
	Picture picture;
	if (!picture.decode(nv12, width, height, error) ||
	    !picture.mean(centre, srgb, check.centreY, error))
		return false;
	if (check.centreY < kFlatDarkest) {
		error = "the flat field's centre is too dark to judge (Y " +
			std::to_string(int(check.centreY)) + "): is the scene lit?";
		return false;
	}
	const Vec3 mid = srgbToLab(srgb);
	check.minRatio = 1e9;
	for (int k = 0; k < 4; k++) {
		double y = 0;
		if (!picture.mean(corners[k], srgb, y, error))
			return false;
		const Vec3 lab = srgbToLab(srgb);
		/* Y above the studio range's black. */
		check.cornerRatio[size_t(k)] = (y - 16) / (check.centreY - 16);
		check.colourShift[size_t(k)] = std::hypot(lab[1] - mid[1], lab[2] - mid[2]);
		check.minRatio = std::min(check.minRatio, check.cornerRatio[size_t(k)]);
		check.maxColourShift = std::max(check.maxColourShift, check.colourShift[size_t(k)]);
	}
	return true;
}

void markChart(Rgb &image, const ChartCorners &chart, ChartReference reference)
{
	const auto patches = chartPatches(chart);
	const uint8_t white[3] = { 255, 255, 255 }, black[3] = { 0, 0, 0 };
	for (unsigned i = 0; i < kChartPatches; i++) {
		const Region &r = patches[i];
		/* The outline in the colour that stands out from the patch. */
		const uint8_t *line = kChart[i].srgb[1] > 128 ? black : white;
		for (unsigned x = r.x; x < r.x + r.width; x++) {
			put(image, x, r.y, line);
			put(image, x, r.y + r.height - 1, line);
		}
		for (unsigned y = r.y; y < r.y + r.height; y++) {
			put(image, r.x, y, line);
			put(image, r.x + r.width - 1, y, line);
		}
		const Vec3 srgb = referenceSrgb(i, reference);
		uint8_t fill[3];
		for (unsigned k = 0; k < 3; k++)
			fill[k] = uint8_t(std::lround(std::clamp(srgb[k], 0.0, 255.0)));
		const unsigned w = std::max(1u, r.width / 2), h = std::max(1u, r.height / 2);
		for (unsigned y = r.y + (r.height - h) / 2; y < r.y + (r.height - h) / 2 + h; y++)
			for (unsigned x = r.x + (r.width - w) / 2; x < r.x + (r.width - w) / 2 + w;
			     x++)
				put(image, x, y, fill);
	}
}

std::string chartCheckText(const ChartCheck &c)
{
	char line[200];
	std::snprintf(line, sizeof(line),
		      "references: %s\npatch                Lab measured            Lab reference "
		      "         dE2000\n",
		      c.reference == ChartReference::Published
			      ? "published (the chart's published sRGB values)"
			      : "measured (the chart's spectra under D65)");
	std::string out = line;
	for (unsigned i = 0; i < kChartPatches; i++) {
		const PatchCheck &p = c.patches[i];
		std::snprintf(line, sizeof(line),
			      "%2u %-16s %6.2f %7.2f %7.2f   %6.2f %7.2f %7.2f   %6.2f\n", i + 1,
			      kChart[i].name, p.lab[0], p.lab[1], p.lab[2], p.reference[0],
			      p.reference[1], p.reference[2], p.deltaE);
		out += line;
	}
	std::snprintf(line, sizeof(line),
		      "dE2000: mean %.2f, max %.2f; grey chroma: mean %.2f, max %.2f\n",
		      c.meanDeltaE, c.maxDeltaE, c.meanGreyChroma, c.maxGreyChroma);
	return out + line;
}

std::string chartCheckJson(const ChartCheck &c, const VerifyLimits *limits, const ChartLimit *limit)
{
	std::string out = std::string("{\"reference\": \"") + chartReferenceName(c.reference) +
			  "\", \"patches\": [";
	char line[200];
	for (unsigned i = 0; i < kChartPatches; i++) {
		const PatchCheck &p = c.patches[i];
		std::snprintf(line, sizeof(line), "%s\n  {\"patch\": %u, \"name\": \"%s\", ",
			      i ? "," : "", i + 1, kChart[i].name);
		out += line + std::string("\"srgb\": ") + vec(p.srgb) + ", \"lab\": " + vec(p.lab) +
		       ", \"reference\": " + vec(p.reference);
		std::snprintf(line, sizeof(line), ", \"de2000\": %.4f}", p.deltaE);
		out += line;
	}
	std::snprintf(line, sizeof(line),
		      "\n], \"mean_de2000\": %.4f, \"max_de2000\": %.4f, \"mean_grey_chroma\": "
		      "%.4f, \"max_grey_chroma\": %.4f",
		      c.meanDeltaE, c.maxDeltaE, c.meanGreyChroma, c.maxGreyChroma);
	return out + line + (limits ? ", " + chartVerdictJson(c, *limits) : std::string()) +
	       (limit ? ", \"limit\": " + chartLimitJson(*limit, c.meanDeltaE) : std::string()) +
	       "}\n";
}

std::string flatCheckText(const FlatCheck &c)
{
	static const char *const names[4] = { "top left", "top right", "bottom left",
					      "bottom right" };
	char line[160];
	std::snprintf(line, sizeof(line), "flat field: centre Y %.1f\n", c.centreY);
	std::string out = line;
	for (int k = 0; k < 4; k++) {
		std::snprintf(line, sizeof(line), "  %-12s Y / centre %.3f, colour shift %.2f\n",
			      names[k], c.cornerRatio[size_t(k)], c.colourShift[size_t(k)]);
		out += line;
	}
	std::snprintf(line, sizeof(line), "corner / centre: min %.3f; colour shift: max %.2f\n",
		      c.minRatio, c.maxColourShift);
	return out + line;
}

std::string flatCheckJson(const FlatCheck &c)
{
	char line[400];
	std::snprintf(line, sizeof(line),
		      "{\"centre_y\": %.4f, \"corner_ratio\": [%.4f, %.4f, %.4f, %.4f], "
		      "\"colour_shift\": [%.4f, %.4f, %.4f, %.4f], \"min_ratio\": %.4f, "
		      "\"max_colour_shift\": %.4f}\n",
		      c.centreY, c.cornerRatio[0], c.cornerRatio[1], c.cornerRatio[2],
		      c.cornerRatio[3], c.colourShift[0], c.colourShift[1], c.colourShift[2],
		      c.colourShift[3], c.minRatio, c.maxColourShift);
	return line;
}

namespace
{

/* The figures a verdict judges, each with its bound and its name in JSON. */
struct Judged {
	const char *name, *json;
	double figure, bound;
};

std::array<Judged, 3> judged(const ChartCheck &check, const VerifyLimits &limits)
{
	return { { { "mean dE2000", "mean_de2000", check.meanDeltaE, limits.maxMean },
		   { "max dE2000", "max_de2000", check.maxDeltaE, limits.max },
		   { "grey chroma max", "max_grey_chroma", check.maxGreyChroma,
		     limits.maxGreyChroma } } };
}

bool over(const Judged &f)
{
	return f.bound > 0 && !(f.figure <= f.bound);
}

} /* namespace */

bool judgeChart(const ChartCheck &check, const VerifyLimits &limits, std::string &verdict)
{
	std::string held, failed;
	for (const auto &f : judged(check, limits)) {
		if (f.bound <= 0)
			continue;
		char part[96];
		std::snprintf(part, sizeof(part), "%s %.2f %s %g", f.name, f.figure,
			      over(f) ? ">" : "<=", f.bound);
		std::string &to = over(f) ? failed : held;
		to += (to.empty() ? "" : ", ") + std::string(part);
	}
	verdict = failed.empty() ? "pass" + (held.empty() ? " (no bounds)" : " (" + held + ")")
				 : "fail: " + failed;
	return failed.empty();
}

std::string chartVerdictJson(const ChartCheck &check, const VerifyLimits &limits)
{
	std::string bounds, failed;
	char part[120];
	for (const auto &f : judged(check, limits)) {
		if (f.bound <= 0)
			continue;
		std::snprintf(part, sizeof(part), "%s\"%s\": %g", bounds.empty() ? "" : ", ",
			      f.json, f.bound);
		bounds += part;
		if (over(f)) {
			std::snprintf(part, sizeof(part),
				      "%s{\"figure\": \"%s\", \"value\": %.4f, "
				      "\"bound\": %g}",
				      failed.empty() ? "" : ", ", f.json, f.figure, f.bound);
			failed += part;
		}
	}
	return std::string("\"verdict\": \"") + (failed.empty() ? "pass" : "fail") +
	       "\", \"bounds\": {" + bounds + "}, \"failed\": [" + failed + "]";
}

} /* namespace tc */
