/* SPDX-License-Identifier: MIT */
/*
 * verify --sharpness [--edge x,y,w,h]: how sharp the camera is, from one
 * slanted edge measured twice, in the green plane of a raw capture and in
 * the Y of an NV12 one (edge_mtf.h): MTF50 and the MTF at a quarter of the
 * sampling frequency (cycles per pixel), the overshoot and the edge's angle
 * for each. The region is --edge's, else the left side of the simulated
 * scene's slanted-edge square, whose place is fixed in 64ths of the frame.
 * A region the measurement refuses (no edge, one too steep or too flat, a
 * clipped one) fails in one line. --json prints the figures, --png FILE
 * plots both curves.
 */
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/calib/edge_mtf.h"
#include "client/calib/sensor_plot.h"
#include "client/cli/cli_calibrate.h"
#include "client/core/picture.h"

namespace cli
{

namespace
{

/*
 * The simulated scene's slanted edge in a width x height frame: the square
 * (5/8 of the shorter side of its ground, 43..61 x 6..24 64ths, centred and
 * turned 5 degrees) seen across its left side, over the middle three
 * quarters of that side (clear of the corners), as far again either side.
 */
tc::Region sceneEdge(unsigned width, unsigned height)
{
	const unsigned gx = width * 43 / 64, gy = height * 6 / 64;
	const unsigned gw = width * 61 / 64 - gx, gh = height * 24 / 64 - gy;
	const unsigned side = std::min(gw, gh) * 5 / 8;
	const unsigned sx = gx + (gw - side) / 2, sy = gy + (gh - side) / 2;
	tc::Region r;
	r.x = sx - side / 4;
	r.y = sy + side / 8;
	r.width = side / 2;
	r.height = side * 3 / 4;
	return r;
}

nlohmann::json edgeJson(const tc::EdgeMtf &m)
{
	return { { "mtf50", m.mtf50 },	       { "mtf_quarter", m.mtfQuarter },
		 { "overshoot", m.overshoot }, { "undershoot", m.undershoot },
		 { "angle", m.angle },	       { "vertical", m.vertical } };
}

} /* namespace */

int verifySharpness(Context &c)
{
	if (c.o.has("--flat") || c.o.value("--chart") || c.o.value("--lights"))
		return complain(Usage, "verify --sharpness measures an edge: no --flat, --chart or "
				       "--lights");
	Frames raw, nv12;
	Address a;
	int status = Ok;
	double black[4];
	if (!frameRequest(c, true, raw, status) || !frameRequest(c, false, nv12, status) ||
	    !addressOptions(c, a, status))
		return status;
	tc::Region region = sceneEdge(nv12.width, nv12.height);
	std::string why;
	const auto edge = c.o.value("--edge");
	if (edge && !tc::parseRegion(*edge, region, why))
		return complain(Usage, "--edge: " + why);
	if (!edge && region.height < 16) /* a width of 0 would be the whole frame */
		return complain(Usage,
				"a " + std::to_string(nv12.width) + "x" +
					std::to_string(nv12.height) +
					" frame is too small for the scene's edge: give --edge");
	if (!calibrationBlack(c, raw, a, black, status))
		return status;

	auto rawFrame = capture(c, true, raw, status);
	if (!rawFrame)
		return status;
	auto yFrame = capture(c, false, nv12, status);
	if (!yFrame)
		return status;
	tc::PlaneView green, luma;
	if (!tc::greenPlane(*rawFrame, raw.width, raw.height, raw.bits, raw.bayer,
			    unsigned((black[1] + black[2]) / 2 + 0.5), green, why) ||
	    !tc::lumaPlane(*yFrame, nv12.width, nv12.height, luma, why))
		return complain(Failed, "verify --sharpness: " + why);

	const struct {
		const char *name, *key;
		const tc::PlaneView &view;
	} planes[] = { { "raw green", "raw_green", green }, { "Y", "y", luma } };
	std::vector<tc::EdgeMtf> found;
	for (const auto &p : planes) {
		found.push_back(tc::measureEdge(p.view, region));
		if (!found.back().ok)
			return complain(Failed, std::string("verify --sharpness: ") + p.name +
							" at " + std::to_string(region.x) + "," +
							std::to_string(region.y) + "," +
							std::to_string(region.width) + "," +
							std::to_string(region.height) + ": " +
							found.back().refusal);
	}

	if (c.o.has("--json")) {
		nlohmann::json out = { { "region",
					 { { "x", region.x },
					   { "y", region.y },
					   { "width", region.width },
					   { "height", region.height } } },
				       { "from", edge ? "--edge" : "scene" } };
		for (size_t i = 0; i < found.size(); i++)
			out[planes[i].key] = edgeJson(found[i]);
		std::printf("%s\n", out.dump(2).c_str());
	} else {
		std::fprintf(c.info,
			     "sharpness of the edge at %u,%u,%u,%u (%s)\n"
			     "plane | MTF50 (c/px) | MTF(0.25) | overshoot | angle (deg)\n",
			     region.x, region.y, region.width, region.height,
			     edge ? "--edge" : "the scene's");
		for (size_t i = 0; i < found.size(); i++)
			std::fprintf(c.info, "%s | %.4f | %.4f | %.1f%% | %+.2f\n", planes[i].name,
				     found[i].mtf50, found[i].mtfQuarter, found[i].overshoot * 100,
				     found[i].angle);
	}
	if (auto png = c.o.value("--png")) {
		if (!tc::writePng(*png, tc::mtfPlot(found), why))
			return complain(Failed, why);
	}
	return Ok;
}

} /* namespace cli */
