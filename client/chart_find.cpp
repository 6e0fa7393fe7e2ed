/* SPDX-License-Identifier: MIT */
/*
 * Finding the chart in a frame (see chart_find.h): a binned picture, its
 * uniform areas, the lattice of patches among them, and the homography of
 * the chart's grid fitted to their centres.
 */
#include "client/chart_find.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include <Eigen/Dense>

#include "client/frame_stats.h"

namespace tc
{

namespace
{

/* The picture searched is at most this wide. */
constexpr unsigned kMaxWidth = 1000;

/*
 * An RGB picture of floats; scale frame pixels a picture pixel, the centre of
 * its pixel x at x * scale + offset in the frame (from the frame's left edge).
 */
struct Image {
	unsigned width = 0, height = 0;
	double scale = 1, offset = 0.5;
	std::vector<float> rgb;

	float *at(unsigned x, unsigned y) { return &rgb[(size_t(y) * width + x) * 3]; }
	const float *at(unsigned x, unsigned y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

/* A uniform area of the picture: its size, centre, compactness and mean colour. */
struct Area {
	double area = 0, cx = 0, cy = 0, compactness = 0;
};

using Point = Eigen::Vector2d;

/* A picture of at most kMaxWidth pixels a line: k x k pixels of full into one. */
Image binned(Image full)
{
	const unsigned k = std::max(1u, (full.width + kMaxWidth - 1) / kMaxWidth);
	if (k == 1)
		return full;
	Image out;
	out.width = full.width / k;
	out.height = full.height / k;
	out.scale = full.scale * k;
	out.offset = full.offset + (k - 1) / 2.0;
	out.rgb.assign(size_t(out.width) * out.height * 3, 0);
	for (unsigned y = 0; y < out.height * k; y++)
		for (unsigned x = 0; x < out.width * k; x++)
			for (int c = 0; c < 3; c++)
				out.at(x / k, y / k)[c] += full.at(x, y)[c] / float(k * k);
	return out;
}

/* The value at share q (0..1) of values (reordered). */
float quantile(std::vector<float> &values, double q)
{
	if (values.empty())
		return 0;
	auto at = values.begin() + std::ptrdiff_t(q * double(values.size() - 1));
	std::nth_element(values.begin(), at, values.end());
	return *at;
}

/*
 * Levels from 0 (the darkest, per channel) to 1 (the brightest), smoothed
 * over 3 x 3 pixels; false when the picture holds too little signal
 * (a range below minRange) for any chart.
 */
bool normalised(Image &p, float minRange)
{
	std::vector<float> sample[3], top;
	for (size_t i = 0; i < size_t(p.width) * p.height; i += 5) {
		for (int c = 0; c < 3; c++)
			sample[c].push_back(p.rgb[3 * i + c]);
		top.push_back(std::max({ p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2] }));
	}
	float low[3];
	for (int c = 0; c < 3; c++)
		low[c] = quantile(sample[c], 0.002);
	const float high = quantile(top, 0.995) - std::min({ low[0], low[1], low[2] });
	if (!(high > minRange))
		return false;
	Image s = p;
	for (unsigned y = 0; y < p.height; y++)
		for (unsigned x = 0; x < p.width; x++)
			for (int c = 0; c < 3; c++) {
				float sum = 0;
				int n = 0;
				for (unsigned yy = y ? y - 1 : 0; yy <= y + 1 && yy < p.height;
				     yy++)
					for (unsigned xx = x ? x - 1 : 0;
					     xx <= x + 1 && xx < p.width; xx++, n++)
						sum += p.at(xx, yy)[c];
				s.at(x, y)[c] = (sum / float(n) - low[c]) / high;
			}
	p = std::move(s);
	return true;
}

/* The uniform areas: pixels whose gradient is below a few times the picture's typical one. */
std::vector<Area> uniformAreas(const Image &p)
{
	const unsigned w = p.width, h = p.height;
	std::vector<float> grad(size_t(w) * h, 1e9f);
	for (unsigned y = 1; y + 1 < h; y++)
		for (unsigned x = 1; x + 1 < w; x++) {
			float g = 0;
			for (int c = 0; c < 3; c++)
				g = std::max(g, std::fabs(p.at(x + 1, y)[c] - p.at(x - 1, y)[c]) +
							std::fabs(p.at(x, y + 1)[c] -
								  p.at(x, y - 1)[c]));
			grad[size_t(y) * w + x] = g;
		}
	std::vector<float> sample;
	for (size_t i = 0; i < grad.size(); i += 3)
		if (grad[i] < 1e8f)
			sample.push_back(grad[i]);
	const float level = std::max(0.012f, 3 * quantile(sample, 0.5));

	std::vector<uint8_t> seen(grad.size(), 0);
	std::vector<size_t> stack;
	std::vector<Area> areas;
	for (size_t start = 0; start < grad.size(); start++) {
		if (seen[start] || grad[start] >= level)
			continue;
		double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
		bool edge = false;
		seen[start] = 1;
		stack.assign(1, start);
		while (!stack.empty()) {
			const size_t i = stack.back();
			stack.pop_back();
			const unsigned x = unsigned(i % w), y = unsigned(i / w);
			n++;
			sx += x;
			sy += y;
			sxx += double(x) * x;
			syy += double(y) * y;
			edge |= x <= 1 || y <= 1 || x + 2 >= w || y + 2 >= h;
			const size_t next[4] = { i - 1, i + 1, i - w, i + w };
			for (size_t j : next)
				if (!seen[j] && grad[j] < level) {
					seen[j] = 1;
					stack.push_back(j);
				}
		}
		if (edge || n < 6)
			continue;
		Area a;
		a.area = n;
		a.cx = sx / n;
		a.cy = sy / n;
		/* The second moment about the centre over the area squared: 1/6 for a square. */
		a.compactness = (sxx - sx * sx / n + syy - sy * sy / n) / (n * n);
		if (a.compactness > 0.135 && a.compactness < 0.21)
			areas.push_back(a);
	}
	return areas;
}

/* A homography fitted (least squares, points normalised) to from -> to; nullopt with fewer than 4.
 */
std::optional<Eigen::Matrix3d> fitHomography(const std::vector<Point> &from,
					     const std::vector<Point> &to)
{
	const size_t n = from.size();
	if (n < 4)
		return std::nullopt;
	auto normaliser = [](const std::vector<Point> &pts) {
		Point mean = Point::Zero();
		for (auto &p : pts)
			mean += p;
		mean /= double(pts.size());
		double spread = 0;
		for (auto &p : pts)
			spread += (p - mean).norm();
		const double s = std::sqrt(2.0) * double(pts.size()) / std::max(spread, 1e-9);
		Eigen::Matrix3d t;
		t << s, 0, -s * mean(0), 0, s, -s * mean(1), 0, 0, 1;
		return t;
	};
	const Eigen::Matrix3d tf = normaliser(from), tt = normaliser(to);
	Eigen::MatrixXd a(2 * n, 9);
	for (size_t i = 0; i < n; i++) {
		const Eigen::Vector3d p = tf * Eigen::Vector3d(from[i](0), from[i](1), 1);
		const Eigen::Vector3d q = tt * Eigen::Vector3d(to[i](0), to[i](1), 1);
		const double u = p(0), v = p(1), x = q(0), y = q(1);
		a.row(Eigen::Index(2 * i)) << u, v, 1, 0, 0, 0, -x * u, -x * v, -x;
		a.row(Eigen::Index(2 * i + 1)) << 0, 0, 0, u, v, 1, -y * u, -y * v, -y;
	}
	Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
	const Eigen::VectorXd h = svd.matrixV().col(8);
	Eigen::Matrix3d m;
	m << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
	m = tt.inverse() * m * tf;
	if (!std::isfinite(m(2, 2)) || std::fabs(m(2, 2)) < 1e-12)
		return std::nullopt;
	return m / m(2, 2);
}

Point apply(const Eigen::Matrix3d &h, const Point &p)
{
	const Eigen::Vector3d q = h * Eigen::Vector3d(p(0), p(1), 1);
	return Point(q(0) / q(2), q(1) / q(2));
}

/* Lattice points (col, row) and the area on each. */
using Lattice = std::map<std::pair<int, int>, size_t>;

/*
 * The areas (of about the anchor's size) on the lattice that toLattice
 * maps the picture to, within a third of a cell of its points.
 */
Lattice onLattice(const std::vector<Area> &areas, double size,
		  const std::function<Point(const Point &)> &toLattice)
{
	Lattice members;
	std::map<std::pair<int, int>, double> off;
	for (size_t j = 0; j < areas.size(); j++) {
		const double ratio = areas[j].area / size;
		if (ratio < 0.6 || ratio > 1.67)
			continue;
		const Point l = toLattice(Point(areas[j].cx, areas[j].cy));
		if (!std::isfinite(l(0)) || !std::isfinite(l(1)) || std::fabs(l(0)) > 40 ||
		    std::fabs(l(1)) > 40)
			continue;
		const std::pair<int, int> key{ int(std::lround(l(0))), int(std::lround(l(1))) };
		const double d = std::hypot(l(0) - key.first, l(1) - key.second);
		if (d > 0.3)
			continue;
		auto was = off.find(key);
		if (was == off.end() || d < was->second) {
			off[key] = d;
			members[key] = j;
		}
	}
	return members;
}

/* The lattice through anchor k and its nearest neighbours (a along the rows, b down), if any. */
std::optional<Lattice> latticeAt(const std::vector<Area> &areas, size_t k)
{
	const Area &o = areas[k];
	double nearest = 1e30;
	for (size_t j = 0; j < areas.size(); j++) {
		const double ratio = areas[j].area / o.area;
		if (j != k && ratio > 0.6 && ratio < 1.67)
			nearest = std::min(nearest,
					   std::hypot(areas[j].cx - o.cx, areas[j].cy - o.cy));
	}
	const double side = std::sqrt(o.area);
	if (nearest < 1.05 * side || nearest > 3 * side)
		return std::nullopt;
	std::optional<Point> a, b;
	for (size_t j = 0; j < areas.size(); j++) {
		const double ratio = areas[j].area / o.area;
		Point d(areas[j].cx - o.cx, areas[j].cy - o.cy);
		if (j == k || ratio < 0.6 || ratio > 1.67 || d.norm() > 1.6 * nearest)
			continue;
		if (std::fabs(d(1)) < 0.58 * std::fabs(d(0))) {
			if (d(0) < 0)
				d = -d;
			if (!a || d.norm() < a->norm())
				a = d;
		} else if (std::fabs(d(0)) < 0.58 * std::fabs(d(1))) {
			if (d(1) < 0)
				d = -d;
			if (!b || d.norm() < b->norm())
				b = d;
		}
	}
	if (!a || !b)
		return std::nullopt;
	Eigen::Matrix2d m;
	m << (*a)(0), (*b)(0), (*a)(1), (*b)(1);
	if (std::fabs(m.determinant()) < 1e-6)
		return std::nullopt;
	const Eigen::Matrix2d inv = m.inverse();
	const Point origin(o.cx, o.cy);
	return onLattice(areas, o.area, [&](const Point &p) { return Point(inv * (p - origin)); });
}

/* The mean colour of the picture within radius of p. */
Eigen::Vector3d colourAt(const Image &p, const Point &at, double radius)
{
	Eigen::Vector3d sum = Eigen::Vector3d::Zero();
	int n = 0;
	const int r = std::max(1, int(radius));
	for (int dy = -r; dy <= r; dy++)
		for (int dx = -r; dx <= r; dx++) {
			const long x = std::lround(at(0)) + dx, y = std::lround(at(1)) + dy;
			if (x < 0 || y < 0 || x >= long(p.width) || y >= long(p.height))
				continue;
			const float *c = p.at(unsigned(x), unsigned(y));
			sum += Eigen::Vector3d(c[0], c[1], c[2]);
			n++;
		}
	return n ? Eigen::Vector3d(sum / n) : sum;
}

/* The bottom row is six greys from light to dark: none lighter than the one before, the last well
 * below the first. */
bool greysInOrder(const Image &p, const Eigen::Matrix3d &grid, double radius)
{
	double level[6];
	for (int i = 0; i < 6; i++)
		level[i] = colourAt(p, apply(grid, Point(i + 0.5, 3.5)), radius).sum();
	for (int i = 0; i + 1 < 6; i++)
		if (level[i + 1] > level[i] + 0.03)
			return false;
	return level[0] - level[5] > 0.6;
}

ChartFind find(Image p, float minRange)
{
	ChartFind out;
	if (p.width < 16 || p.height < 16 || !normalised(p, minRange))
		return out;
	const std::vector<Area> areas = uniformAreas(p);

	Lattice best;
	size_t anchor = 0;
	for (size_t k = 0; k < areas.size(); k++) {
		auto l = latticeAt(areas, k);
		if (l && l->size() > best.size()) {
			best = std::move(*l);
			anchor = k;
		}
	}
	if (best.size() < 8)
		return out;

	/* Refined twice: the homography of the members takes in the areas it predicts. */
	Eigen::Matrix3d toPicture;
	for (int round = 0; round < 3; round++) {
		std::vector<Point> from, to;
		for (auto &[key, j] : best) {
			from.emplace_back(key.first, key.second);
			to.emplace_back(areas[j].cx, areas[j].cy);
		}
		auto h = fitHomography(from, to);
		if (!h)
			return out;
		toPicture = *h;
		if (round == 2)
			break;
		const Eigen::Matrix3d toLattice = toPicture.inverse();
		Lattice again = onLattice(areas, areas[anchor].area,
					  [&](const Point &q) { return apply(toLattice, q); });
		if (again.size() < best.size())
			break;
		best = std::move(again);
	}

	/* The 6 x 4 window of the lattice holding the most members is the chart. */
	int c0 = 1 << 20, c1 = -(1 << 20), r0 = 1 << 20, r1 = -(1 << 20);
	for (auto &m : best) {
		c0 = std::min(c0, m.first.first);
		c1 = std::max(c1, m.first.first);
		r0 = std::min(r0, m.first.second);
		r1 = std::max(r1, m.first.second);
	}
	if (c1 - c0 < int(kChartColumns) - 1 || r1 - r0 < int(kChartRows) - 1)
		return out;
	unsigned most = 0;
	int left = c0, top = r0;
	for (int c = c0; c + int(kChartColumns) - 1 <= c1; c++)
		for (int r = r0; r + int(kChartRows) - 1 <= r1; r++) {
			unsigned n = 0;
			for (auto &m : best)
				n += m.first.first >= c && m.first.first < c + int(kChartColumns) &&
				     m.first.second >= r && m.first.second < r + int(kChartRows);
			if (n > most) {
				most = n;
				left = c;
				top = r;
			}
		}

	/* The grid of cells (0..6, 0..4) to the picture, fitted to the patch centres. */
	std::vector<Point> from, to;
	for (auto &[key, j] : best)
		if (key.first >= left && key.first < left + int(kChartColumns) &&
		    key.second >= top && key.second < top + int(kChartRows)) {
			from.emplace_back(key.first - left + 0.5, key.second - top + 0.5);
			to.emplace_back(areas[j].cx, areas[j].cy);
		}
	auto grid = fitHomography(from, to);
	if (!grid)
		return out;
	double residual = 0;
	for (size_t i = 0; i < from.size(); i++)
		residual += (apply(*grid, from[i]) - to[i]).squaredNorm();
	const double pitch = (apply(*grid, Point(6, 2)) - apply(*grid, Point(0, 2))).norm() / 6;
	const double rms = std::sqrt(residual / double(from.size())) / std::max(pitch, 1e-9);

	const Point corner[4] = { { 0, 0 }, { 6, 0 }, { 6, 4 }, { 0, 4 } };
	for (int i = 0; i < 4; i++) {
		const Point q = apply(*grid, corner[i]);
		out.corners[size_t(2 * i)] = q(0) * p.scale + p.offset;
		out.corners[size_t(2 * i + 1)] = q(1) * p.scale + p.offset;
	}
	out.patches = unsigned(from.size());
	out.confidence = double(out.patches) / kChartPatches * std::clamp(1 - rms / 0.1, 0.0, 1.0) *
			 (greysInOrder(p, *grid, pitch / 6) ? 1 : 0.5);
	out.found = out.confidence >= kChartConfidence;
	return out;
}

std::string point(double x, double y)
{
	char text[64];
	std::snprintf(text, sizeof(text), "%.1f,%.1f", x, y);
	return text;
}

std::string cornersText(const std::array<double, 8> &c)
{
	return point(c[0], c[1]) + " " + point(c[2], c[3]) + " " + point(c[4], c[5]) + " " +
	       point(c[6], c[7]);
}

} /* namespace */

ChartFind findChartRaw(const std::vector<uint8_t> &frame, unsigned width, unsigned height,
		       unsigned bits, const std::string &bayer)
{
	unsigned site[4];
	if (!bayerChannels(bayer, site) || bits < 1 || bits > 16 || width < 4 || height < 4 ||
	    frame.size() < size_t(width) * height * 2)
		return ChartFind();
	/* Each pixel the 2 x 2 sites from it, one of each colour: its centre on their corner. */
	Image full;
	full.width = width - 1;
	full.height = height - 1;
	full.offset = 1;
	full.rgb.resize(size_t(full.width) * full.height * 3);
	for (unsigned y = 0; y < full.height; y++)
		for (unsigned x = 0; x < full.width; x++) {
			float v[4] = {};
			for (unsigned s = 0; s < 4; s++) {
				const unsigned sx = x + s % 2, sy = y + s / 2;
				const size_t at = 2 * (size_t(sy) * width + sx);
				v[site[(sy & 1) * 2 + (sx & 1)]] =
					float(frame[at] | frame[at + 1] << 8);
			}
			float *o = full.at(x, y);
			o[0] = v[0];
			o[1] = (v[1] + v[2]) / 2;
			o[2] = v[3];
		}
	return find(binned(std::move(full)), 0.02f * float((1u << bits) - 1));
}

ChartFind findChartNv12(const std::vector<uint8_t> &frame, unsigned width, unsigned height)
{
	if (width < 4 || height < 4 || width % 2 || height % 2 ||
	    frame.size() < size_t(width) * height * 3 / 2)
		return ChartFind();
	Image full;
	full.width = width;
	full.height = height;
	full.rgb.resize(size_t(width) * height * 3);
	const uint8_t *uv = frame.data() + size_t(width) * height;
	for (unsigned y = 0; y < height; y++)
		for (unsigned x = 0; x < width; x++) {
			const float luma = float(frame[size_t(y) * width + x]) - 16;
			const size_t at = size_t(y / 2) * width + (x & ~1u);
			const float u = float(uv[at]) - 128, v = float(uv[at + 1]) - 128;
			float *o = full.at(x, y);
			o[0] = 1.164f * luma + 1.596f * v;
			o[1] = 1.164f * luma - 0.392f * u - 0.813f * v;
			o[2] = 1.164f * luma + 2.017f * u;
		}
	return find(binned(std::move(full)), 0.02f * 255);
}

std::string chartFindText(const ChartFind &f)
{
	char tail[96];
	std::snprintf(tail, sizeof(tail),
		      " (top left, top right, bottom right, bottom left; "
		      "confidence %.2f, %u of %u patches)",
		      f.confidence, f.patches, kChartPatches);
	return "the chart found at " + cornersText(f.corners) + tail;
}

std::string noChartText(const ChartFind &f)
{
	char text[64];
	std::snprintf(text, sizeof(text), "no chart found (confidence %.2f)", f.confidence);
	return text;
}

bool checkChart(const ChartCorners &given, const std::string &option, const ChartFind &find,
		std::string &error)
{
	if (!find.found) {
		error = option + ": " + noChartText(find) + " in the frame";
		return false;
	}
	const std::array<double, 8> g = chartCornerPoints(given);
	const double width =
		std::hypot(find.corners[2] - find.corners[0], find.corners[3] - find.corners[1]);
	double worst = 0;
	for (int i = 0; i < 4; i++)
		worst = std::max(
			worst, std::hypot(g[size_t(2 * i)] - find.corners[size_t(2 * i)],
					  g[size_t(2 * i + 1)] - find.corners[size_t(2 * i + 1)]));
	if (worst <= kChartCornerTolerance * width)
		return true;
	char off[64];
	std::snprintf(off, sizeof(off), " (%.0f px off)", worst);
	error = option + " does not hold the chart: its corners are " + cornersText(g) + ", " +
		chartFindText(find) + off;
	return false;
}

} /* namespace tc */
