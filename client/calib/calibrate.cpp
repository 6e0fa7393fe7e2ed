/* SPDX-License-Identifier: MIT */
/*
 * The white-balance and lens-shading calibrations (see calibrate.h): the
 * areas are measured with frame_stats' raw channel statistics, the results
 * encoded through the profile codec (and decoded back, so the values
 * reported are the ones a set writes).
 */
#include "client/calib/calibrate.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/calib/chart.h"

namespace tc
{

namespace
{

constexpr unsigned kBoxHalf = 8; /* the box around a grid point: 16 x 16 pixels */

/* The field's values rounded to its codes; false with error (no field, count, range). */
bool encodeInto(const BoardProfile *profile, const Calibration &c, std::vector<uint8_t> &block,
		std::string &error)
{
	if (!profile) {
		error = "no board profile: the " + c.module + " " + c.field + " field is not known";
		return false;
	}
	auto ref = profile->resolve(c.module, c.field, error);
	if (!ref)
		return false;
	if (ref->count != c.values.size()) {
		error = "the profile's " + c.module + " " + c.field + " has " +
			std::to_string(ref->count) + " elements, not " +
			std::to_string(c.values.size());
		return false;
	}
	if (block.size() < ref->field->end())
		block.resize(ref->field->end());
	return encodeField(*ref, c.values, block, error);
}

/*
 * The channel means (r, gr, gb, b) of a region over black, leaving out the
 * samples at 0 and at full scale (the sensor's dead and hot sites): false
 * with error. clipped: a channel has more than kClippedShare at full scale.
 */
bool regionMeans(const std::vector<uint8_t> &frame, const StatsRequest &g, const Region &region,
		 const double black[4], double means[4], bool &clipped, std::string &error)
{
	auto channels = rawStats(frame, g.width, g.height, g.bits, g.bayer, region, 0, error);
	if (channels.size() < 4)
		return false;
	clipped = false;
	for (int c = 0; c < 4; c++) {
		const ChannelStats &s = channels[c];
		const uint64_t kept = s.count - s.atZero - s.atFull;
		const double sum =
			s.mean * double(s.count) - double(s.fullScale) * double(s.atFull);
		means[c] = (kept ? sum / double(kept) : s.mean) - black[c];
		clipped |= s.fullShare() > kClippedShare;
	}
	return true;
}

/*
 * The levels (r, gr, gb, b) over black at pixel (px, py) of a flat field:
 * per channel a plane fitted to the samples of the 2 * kBoxHalf square box
 * about the point, moved inside the frame at its edges, and taken at the
 * point, so a box off centre does not bias the level towards the frame's
 * inside. The frame's geometry has been checked.
 */
void pointLevels(const std::vector<uint8_t> &frame, const StatsRequest &g, unsigned px, unsigned py,
		 const double black[4], double levels[4])
{
	const unsigned side = 2 * kBoxHalf;
	const unsigned x0 = std::min(px > kBoxHalf ? px - kBoxHalf : 0, g.width - side);
	const unsigned y0 = std::min(py > kBoxHalf ? py - kBoxHalf : 0, g.height - side);
	const auto planes = channelPlanes(frame, g, { x0, y0, side, side }, px, py);
	for (int c = 0; c < 4; c++)
		levels[c] = planes[size_t(c)].level - black[c];
}

} /* namespace */

std::array<ChannelPlane, 4> channelPlanes(const std::vector<uint8_t> &frame, const StatsRequest &g,
					  const Region &r, double cx, double cy)
{
	unsigned site[4];
	bayerChannels(g.bayer, site);
	const unsigned full = (1u << g.bits) - 1;
	const unsigned x1 = std::min(r.x + r.width, g.width),
		       y1 = std::min(r.y + r.height, g.height);
	/* Per channel the normal equations of the plane: sums of u u^T and u v, u = (1, dx, dy). */
	Eigen::Matrix3d n[4];
	Eigen::Vector3d v[4];
	std::array<ChannelPlane, 4> out;
	for (int c = 0; c < 4; c++) {
		n[c].setZero();
		v[c].setZero();
	}
	for (unsigned y = r.y; y < y1; y++)
		for (unsigned x = r.x; x < x1; x++) {
			const unsigned s = rawSample(frame, g.width, x, y);
			const unsigned c = site[(y & 1) * 2 + (x & 1)];
			out[c].atFull += s >= full;
			if (s == 0 || s >= full)
				continue;
			const Eigen::Vector3d u(1, x - cx, y - cy);
			n[c] += u * u.transpose();
			v[c] += u * double(s);
			out[c].count++;
		}
	for (int c = 0; c < 4; c++) {
		ChannelPlane &p = out[size_t(c)];
		if (std::fabs(n[c].determinant()) > 1e-9) {
			const Eigen::Vector3d plane = n[c].ldlt().solve(v[c]);
			p.level = plane(0);
			p.dx = plane(1);
			p.dy = plane(2);
		} else if (p.count)
			p.level = v[c](0) / double(p.count);
	}
	return out;
}

bool greyAreas(const std::optional<std::string> &chart, const std::optional<std::string> &roi,
	       unsigned width, unsigned height, std::vector<Region> &areas, std::string &error)
{
	areas.clear();
	if (bool(chart) == bool(roi)) {
		error = "give the chart's corners (--chart x0,y0,x1,y1) or a grey region "
			"(--roi x,y,w,h)";
		return false;
	}
	Region r;
	if (roi) {
		if (!parseRegion(*roi, r, error))
			return false;
		areas.push_back(r);
		return true;
	}
	ChartCorners corners;
	if (!parseChart(*chart, width, height, corners, error))
		return false;
	/* The bottom row of the 4 x 6 grid: the grey patches, white to black. */
	const auto patches = chartPatches(corners);
	areas.assign(patches.begin() + kFirstGrey, patches.end());
	return true;
}

bool blackOfBlock(const BoardProfile *profile, const std::vector<uint8_t> &block, double black[4],
		  std::string &error)
{
	if (!profile) {
		error = "no board profile: the blc level field is not known (give --black)";
		return false;
	}
	auto ref = profile->resolve("blc", "level", error);
	std::vector<double> values;
	if (!ref || !decodeField(*ref, block, values, error))
		return false;
	if (values.size() != 4) {
		error = "the profile's blc level has " + std::to_string(values.size()) +
			" elements, not one for each of r, gr, gb, b";
		return false;
	}
	std::copy(values.begin(), values.end(), black);
	return true;
}

double highestBlack(const BoardProfile *profile)
{
	const Field *level = profile ? profile->field("blc", "level") : nullptr;
	return level ? level->value(level->rawMax) : 0;
}

bool blackCalibration(const std::vector<uint8_t> &frame, const StatsRequest &geometry,
		      Calibration &result, std::string &error)
{
	result.module = "blc";
	result.field = "level";
	result.values.assign(4, 0);
	if (!blackLevels(frame, geometry, result.values.data(), error))
		return false;
	const double *l = result.values.data();
	char line[120];
	std::snprintf(line, sizeof(line), "blc level (r gr gb b): %g %g %g %g\n", l[0], l[1], l[2],
		      l[3]);
	result.text = line;
	return true;
}

bool whiteBalance(const BoardProfile *profile, const std::vector<uint8_t> &frame,
		  const StatsRequest &geometry, const std::vector<Region> &areas,
		  const double black[4], Calibration &result, std::string &error, bool *clipped)
{
	double sum[4] = {};
	unsigned used = 0;
	for (const Region &area : areas) {
		double means[4];
		bool areaClipped = false;
		if (!regionMeans(frame, geometry, area, black, means, areaClipped, error))
			return false;
		if (areaClipped)
			continue;
		for (int c = 0; c < 4; c++)
			sum[c] += means[c];
		used++;
	}
	const double g = (sum[1] + sum[2]) / 2;
	if (clipped)
		*clipped = !used;
	if (!used || sum[0] <= 0 || sum[3] <= 0 || g <= 0) {
		error = used ? "the grey areas hold no signal above the black level in every "
			       "channel"
			     : "every grey area reaches full scale: lower the exposure or the "
			       "light";
		return false;
	}
	result.module = "awb";
	result.field = "gain";
	result.values = { g / sum[0], 1, 1, g / sum[3] };
	if (!quantiseCalibration(profile, result, error))
		return false;
	char line[160];
	std::snprintf(line, sizeof(line),
		      "awb gain (r gr gb b): %.4f %.4f %.4f %.4f (from %u of %zu grey areas)\n",
		      result.values[0], result.values[1], result.values[2], result.values[3], used,
		      areas.size());
	result.text = line;
	return true;
}

bool lensShading(const BoardProfile *profile, const std::vector<uint8_t> &frame,
		 const StatsRequest &geometry, const double black[4], Calibration &result,
		 std::string &error)
{
	const unsigned w = geometry.width, h = geometry.height;
	if (w < 2 * kBoxHalf || h < 2 * kBoxHalf || geometry.bits < 1 || geometry.bits > 16) {
		error = "a " + std::to_string(w) + "x" + std::to_string(h) +
			" frame is too small for the shading grid";
		return false;
	}
	std::vector<double> mean(4 * kGridRows * kGridCols);
	double whole[4];
	bool clipped = false;
	if (!regionMeans(frame, geometry, {}, black, whole, clipped, error))
		return false;
	if (clipped) {
		error = "the flat field reaches full scale: lower the exposure or the light";
		return false;
	}
	for (unsigned row = 0; row < kGridRows; row++)
		for (unsigned col = 0; col < kGridCols; col++) {
			const unsigned px = gridX(col, w), py = gridY(row, h);
			double means[4];
			pointLevels(frame, geometry, px, py, black, means);
			for (unsigned c = 0; c < 4; c++)
				mean[(c * kGridRows + row) * kGridCols + col] = means[c];
		}
	result.module = "lsc";
	result.field = "gain";
	result.values.assign(mean.size(), 0);
	const Field *field = profile ? profile->field("lsc", "gain") : nullptr;
	const double top = field ? field->value(field->rawMax) : 1e9;
	for (unsigned c = 0; c < 4; c++) {
		const double centre =
			mean[(c * kGridRows + kGridRows / 2) * kGridCols + kGridCols / 2];
		if (centre <= 0) {
			error = "the flat field's centre holds no signal above the black level";
			return false;
		}
		for (unsigned i = 0; i < kGridRows * kGridCols; i++) {
			const double m = mean[c * kGridRows * kGridCols + i];
			result.values[c * kGridRows * kGridCols + i] =
				m > 0 ? std::min(top, centre / m) : top;
		}
	}
	if (!quantiseCalibration(profile, result, error))
		return false;
	char line[160];
	std::snprintf(line, sizeof(line),
		      "lsc gain (r gr gb b, 17 x 15 points): centre 1, top-left corner %.4f %.4f "
		      "%.4f %.4f\n",
		      result.values[0], result.values[kGridRows * kGridCols],
		      result.values[2 * kGridRows * kGridCols],
		      result.values[3 * kGridRows * kGridCols]);
	result.text = line;
	return true;
}

bool quantiseCalibration(const BoardProfile *profile, Calibration &c, std::string &error)
{
	std::vector<uint8_t> scratch;
	if (!encodeInto(profile, c, scratch, error))
		return false;
	auto ref = profile->resolve(c.module, c.field, error);
	return ref && decodeField(*ref, scratch, c.values, error);
}

bool applyCalibration(const BoardProfile *profile, const Calibration &calibration,
		      std::vector<uint8_t> &block, std::string &error)
{
	const size_t size = block.size();
	if (!encodeInto(profile, calibration, block, error))
		return false;
	if (block.size() != size) {
		error = "the " + calibration.module + " block read has " + std::to_string(size) +
			" bytes: too short for its " + calibration.field + " field";
		return false;
	}
	return true;
}

bool calibratedBlocks(const BoardProfile *profile, const BlockKeeper &keeper, const Where &at,
		      const std::vector<Calibration> &found, std::vector<CalibratedBlock> &blocks,
		      std::string &error)
{
	blocks.clear();
	for (const Calibration &c : found) {
		auto same = [&c](const CalibratedBlock &b) { return b.module.name == c.module; };
		auto it = std::find_if(blocks.begin(), blocks.end(), same);
		if (it == blocks.end()) {
			const std::optional<Module> m = findModule(c.module);
			const std::vector<uint8_t> *kept = m ? keeper.kept(*m, at) : nullptr;
			if (!kept) {
				error = "the " + c.module + " block was not read before the set";
				return false;
			}
			blocks.push_back({ *m, *kept });
			it = blocks.end() - 1;
		}
		if (!applyCalibration(profile, c, it->bytes, error))
			return false;
		/* Gains a calibration found are manual ones: the awb mode (if named) goes to
		 * manual. */
		if (c.module == "awb" && c.field == "gain" && profile->field("awb", "mode") &&
		    !applyCalibration(profile, { "awb", "mode", { 0 }, "" }, it->bytes, error))
			return false;
	}
	for (CalibratedBlock &b : blocks)
		if (!b.bytes.empty())
			b.bytes.back() = uint8_t(b.module.setMode);
	return true;
}

} /* namespace tc */
