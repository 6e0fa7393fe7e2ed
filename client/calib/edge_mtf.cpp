/* SPDX-License-Identifier: MIT */
/*
 * The slanted-edge measurement of edge_mtf.h. The region's samples are first
 * copied out (black subtracted; a near-horizontal edge transposed so that the
 * rest sees a near-vertical one), then:
 *
 *  1. the edge is located in each row by the centroid of the row's
 *     derivative (first weighted by its square, which finds the edge through
 *     noise; then twice by the derivative itself under a Hamming window
 *     centred on the line of the pass before), and a line x = a + b y is
 *     fitted through the centres;
 *  2. each sample goes into the bin of a quarter pixel of its distance from
 *     the line, across the edge (the edge spread function, ESF);
 *  3. the ESF's two-tap derivative [-0.5, 0.5] is the line spread function,
 *     which a Hamming window centred on its peak tapers;
 *  4. its Fourier transform (a direct sum, so that any frequency can be
 *     evaluated), normalised at 0, is divided by the two boxes of a bin the
 *     method itself put in: the derivative's and the binning's, each
 *     sinc(f / 4).
 */
#include "client/calib/edge_mtf.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tc
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kBins = 4;		  /* bins per pixel */
constexpr unsigned kMinRows = 16;	  /* along the edge */
constexpr double kWindowHalf = 16;	  /* pixels each side of the line, for the centroids */
constexpr double kMaxStray = 1.0;	  /* RMS pixels of the rows' centres from the line */
constexpr double kMaxEmptyBins = 0.05;	  /* share of the ESF's bins */
constexpr double kQuarter = 0.25;	  /* cycles per pixel */
constexpr double kHighestFrequency = 2.0; /* the bins' own Nyquist frequency */

/* The region's samples, black subtracted, with the sites that hold one. */
struct Samples {
	unsigned w = 0, h = 0;
	int parity = -1; /* as PlaneView::quincunx, in the region's coordinates */
	std::vector<double> v;
	unsigned step() const { return parity < 0 ? 1 : 2; }
	unsigned first(unsigned y) const { return parity < 0 ? 0 : (unsigned(parity) + y) % 2; }
	double at(unsigned x, unsigned y) const { return v[size_t(y) * w + x]; }
};

/* Copies the region out; counts the clipped samples. */
Samples gather(const PlaneView &p, const Region &r, size_t &clipped, size_t &count)
{
	Samples s;
	s.w = r.width;
	s.h = r.height;
	s.parity = p.quincunx < 0 ? -1 : int((unsigned(p.quincunx) + r.x + r.y) % 2);
	s.v.assign(size_t(s.w) * s.h, 0);
	clipped = count = 0;
	for (unsigned y = 0; y < s.h; y++)
		for (unsigned x = s.first(y); x < s.w; x += s.step()) {
			const double raw = sampleAt(p, size_t(r.y + y) * p.stride + r.x + x);
			clipped += raw <= p.clipLow || raw >= p.clipHigh;
			count++;
			s.v[size_t(y) * s.w + x] = raw - p.black;
		}
	return s;
}

Samples transpose(const Samples &s)
{
	Samples t;
	t.w = s.h;
	t.h = s.w;
	t.parity = s.parity; /* (x + y) % 2 does not change */
	t.v.resize(s.v.size());
	for (unsigned y = 0; y < s.h; y++)
		for (unsigned x = 0; x < s.w; x++)
			t.v[size_t(x) * t.w + y] = s.at(x, y);
	return t;
}

/* The q-quantile of v, which it reorders. */
double quantile(std::vector<double> &v, double q)
{
	if (v.empty())
		return 0;
	const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
	std::nth_element(v.begin(), v.begin() + long(k), v.end());
	return v[k];
}

/* Sums of absolute differences between neighbouring sites across x and across y. */
void gradients(const Samples &s, double &gx, double &gy)
{
	gx = gy = 0;
	const unsigned d = s.step();
	for (unsigned y = 0; y < s.h; y++)
		for (unsigned x = s.first(y); x < s.w; x += d) {
			if (x + d < s.w)
				gx += std::fabs(s.at(x + d, y) - s.at(x, y));
			if (y + d < s.h)
				gy += std::fabs(s.at(x, y + d) - s.at(x, y));
		}
}

/* The sigma of one sample from the differences along the edge (robust: the median). */
double noiseAlong(const Samples &s)
{
	std::vector<double> diffs;
	diffs.reserve(s.v.size());
	const unsigned d = s.step();
	for (unsigned y = 0; y + d < s.h; y++)
		for (unsigned x = s.first(y); x < s.w; x += d)
			diffs.push_back(std::fabs(s.at(x, y + d) - s.at(x, y)));
	return quantile(diffs, 0.5) / (0.6744897501960817 * std::sqrt(2.0));
}

struct Line {
	double a = 0, b = 0; /* x = a + b y */
	double stray = 0;    /* RMS distance of the fitted centres, pixels along a row */
	double x(double y) const { return a + b * y; }
};

/*
 * The edge's line from per-row centroids of the derivative (positive from
 * dark to light: sign is the edge's polarity along x). Without a line before,
 * the whole row weighted by the derivative's square; with one, a Hamming
 * window of kWindowHalf pixels around it. false when too few rows hold a centre.
 */
bool fitLine(const Samples &s, double sign, const Line *before, Line &line)
{
	const unsigned d = s.step();
	double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
	std::vector<double> ys, xs;
	for (unsigned y = 0; y < s.h; y++) {
		double sw = 0, swx = 0;
		for (unsigned x = s.first(y); x + d < s.w; x += d) {
			const double at = x + 0.5 * d;
			const double diff = sign * (s.at(x + d, y) - s.at(x, y));
			double weight = diff * diff;
			if (before) {
				const double off = at - before->x(y);
				if (std::fabs(off) > kWindowHalf)
					continue;
				weight = diff * (0.54 + 0.46 * std::cos(kPi * off / kWindowHalf));
			}
			sw += weight;
			swx += weight * at;
		}
		if (sw <= 0)
			continue;
		const double cx = swx / sw;
		ys.push_back(y);
		xs.push_back(cx);
		n++;
		sy += y;
		sx += cx;
		syy += double(y) * y;
		sxy += double(y) * cx;
	}
	const double det = n * syy - sy * sy;
	if (n < s.h / 2.0 || n < 3 || det <= 0)
		return false;
	line.b = (n * sxy - sy * sx) / det;
	line.a = (sx - line.b * sy) / n;
	double r2 = 0;
	for (size_t i = 0; i < xs.size(); i++)
		r2 += (xs[i] - line.x(ys[i])) * (xs[i] - line.x(ys[i]));
	line.stray = std::sqrt(r2 / n);
	return true;
}

double sinc(double x)
{
	return std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

/* The tapered line spread function, at its positions (pixels). */
struct Lsf {
	std::vector<double> value, at; /* at: a bin apart */
	double dc = 0;

	/* The MTF at f cycles per pixel, the bins' two boxes divided out. The
	 * points are evenly spaced, so each term's phase is the last one's turned
	 * by the same step. */
	double mtf(double f) const
	{
		if (value.empty())
			return 0;
		/* Written out: std::complex's product checks for infinities at each step. */
		const double tc = std::cos(2 * kPi * f / kBins),
			     ts = -std::sin(2 * kPi * f / kBins);
		double pc = std::cos(2 * kPi * f * at[0]), ps = -std::sin(2 * kPi * f * at[0]);
		double re = 0, im = 0;
		for (double v : value) {
			re += v * pc;
			im += v * ps;
			const double next = pc * tc - ps * ts;
			ps = pc * ts + ps * tc;
			pc = next;
		}
		const double box = sinc(f / kBins);
		return std::sqrt(re * re + im * im) / dc / (box * box);
	}
};

__attribute__((format(printf, 1, 2))) std::string fmt(const char *format, ...)
{
	char text[200];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof text, format, args);
	va_end(args);
	return text;
}

EdgeMtf refuse(EdgeMtf m, const std::string &why)
{
	m.ok = false;
	m.refusal = why;
	return m;
}

/* The mean of every bin within [from, to) pixels. */
double meanOver(const std::vector<double> &esf, double origin, double from, double to)
{
	double sum = 0;
	unsigned n = 0;
	for (size_t i = 0; i < esf.size(); i++) {
		const double at = (double(i) + 0.5) / kBins - origin;
		if (at >= from && at < to) {
			sum += esf[i];
			n++;
		}
	}
	return n ? sum / n : 0;
}

/*
 * The ESF's extreme on one side of the edge (side 1: its highest value
 * beyond the edge; -1: minus its lowest before it), on the ESF smoothed by
 * [1, 2, 1] / 4 against the noise, between bins by the parabola through the
 * highest three.
 */
double peakOf(const std::vector<double> &esf, double origin, double side)
{
	std::vector<double> smooth(esf.size(), -1e300);
	size_t at = 0;
	for (size_t i = 1; i + 1 < esf.size(); i++) {
		const double centre = (double(i) + 0.5) / kBins - origin;
		if ((side > 0) != (centre > 0))
			continue;
		smooth[i] = side * (esf[i - 1] + 2 * esf[i] + esf[i + 1]) / 4;
		if (!at || smooth[i] > smooth[at])
			at = i;
	}
	if (!at)
		return 0;
	const double l = smooth[at - 1], c = smooth[at], r = smooth[at + 1];
	const double curve = l - 2 * c + r;
	if (l < -1e299 || r < -1e299 || curve >= 0)
		return c;
	return c - (r - l) * (r - l) / (8 * curve);
}

} /* namespace */

double sampleAt(const PlaneView &p, size_t i)
{
	switch (p.type) {
	case SampleType::F64:
		return static_cast<const double *>(p.data)[i];
	case SampleType::U16:
		return static_cast<const uint16_t *>(p.data)[i];
	case SampleType::Le16: {
		const uint8_t *b = static_cast<const uint8_t *>(p.data) + 2 * i;
		return double(unsigned(b[0]) | unsigned(b[1]) << 8);
	}
	case SampleType::U8:
		return static_cast<const uint8_t *>(p.data)[i];
	}
	return 0;
}

PlaneView doublePlane(const std::vector<double> &samples, unsigned width, unsigned height)
{
	PlaneView v;
	v.data = samples.data();
	v.type = SampleType::F64;
	v.width = width;
	v.height = height;
	v.stride = width;
	return v;
}

bool greenPlane(const std::vector<uint8_t> &frame, unsigned width, unsigned height, unsigned bits,
		const std::string &bayer, unsigned black, PlaneView &view, std::string &error)
{
	unsigned channel[4];
	if (!bayerChannels(bayer, channel)) {
		error = "unknown Bayer order \"" + bayer + "\"";
		return false;
	}
	if (width < 2 || height < 2 || bits < 1 || bits > 16 ||
	    frame.size() < size_t(width) * height * 2) {
		error = "the raw frame is not " + std::to_string(width) + "x" +
			std::to_string(height) + " samples of " + std::to_string(bits) + " bits";
		return false;
	}
	/* The greens (1 gr, 2 gb) sit on the diagonal or the anti-diagonal of the cell. */
	const bool diagonal = channel[0] == 1 || channel[0] == 2;
	view = PlaneView();
	view.data = frame.data();
	view.type = SampleType::Le16;
	view.width = width;
	view.height = height;
	view.stride = width;
	view.black = black;
	view.clipLow = 0;
	view.clipHigh = double((1u << bits) - 1);
	view.quincunx = diagonal ? 0 : 1;
	return true;
}

bool lumaPlane(const std::vector<uint8_t> &frame, unsigned width, unsigned height, PlaneView &view,
	       std::string &error)
{
	if (width < 2 || height < 2 || width % 2 || height % 2 ||
	    frame.size() < size_t(width) * height * 3 / 2) {
		error = "the NV12 frame is not " + std::to_string(width) + "x" +
			std::to_string(height);
		return false;
	}
	view = PlaneView();
	view.data = frame.data();
	view.type = SampleType::U8;
	view.width = width;
	view.height = height;
	view.stride = width;
	view.clipLow = 0;
	view.clipHigh = 255;
	return true;
}

EdgeMtf measureEdge(const PlaneView &view, const Region &region, const EdgeOptions &options)
{
	EdgeMtf m;
	m.region = region;
	if (!m.region.width || !m.region.height)
		m.region = Region{ 0, 0, view.width, view.height };
	const Region &r = m.region;
	if (!view.data || view.stride < view.width)
		return refuse(m, "the plane holds no rows of its width");
	if (size_t(r.x) + r.width > view.width || size_t(r.y) + r.height > view.height)
		return refuse(m, "the region " + std::to_string(r.x) + "," + std::to_string(r.y) +
					 "," + std::to_string(r.width) + "," +
					 std::to_string(r.height) + " is not inside the " +
					 std::to_string(view.width) + "x" +
					 std::to_string(view.height) + " plane");

	size_t clipped = 0, count = 0;
	Samples s = gather(view, r, clipped, count);
	if (!count)
		return refuse(m, "the region holds no samples");
	if (double(clipped) > options.maxClippedShare * double(count))
		return refuse(m, fmt("clipped: %.1f%% of the region's samples are at a limit",
				     100.0 * double(clipped) / double(count)));

	std::vector<double> held;
	held.reserve(count);
	for (unsigned y = 0; y < s.h; y++)
		for (unsigned x = s.first(y); x < s.w; x += s.step())
			held.push_back(s.at(x, y));
	const double spread = quantile(held, 0.95) - quantile(held, 0.05);
	double gx, gy;
	gradients(s, gx, gy);
	m.vertical = gx >= gy;
	if (!m.vertical)
		s = transpose(s);
	m.noise = noiseAlong(s);
	if (spread <= 1e-9 * (1 + std::fabs(quantile(held, 0.5))) ||
	    spread < options.minContrastToNoise * m.noise)
		return refuse(m, fmt("no edge: the contrast (%.3g) is under %.0f times the noise "
				     "(%.3g)",
				     spread, options.minContrastToNoise, m.noise));
	if (s.h < kMinRows || s.w < 2 * options.minHalfWidth + 2)
		return refuse(m, "the region is too small: " + std::to_string(kMinRows) +
					 " samples along the edge and " +
					 std::to_string(2 * options.minHalfWidth + 2) +
					 " across it at least");

	/* Polarity: the mean rise from the left side to the right. */
	double rise = 0;
	for (unsigned y = 0; y < s.h; y++) {
		const unsigned x0 = s.first(y);
		const unsigned x1 = x0 + (s.w - 1 - x0) / s.step() * s.step();
		rise += s.at(x1, y) - s.at(x0, y);
	}
	const double sign = rise >= 0 ? 1 : -1;
	Line line;
	if (!fitLine(s, sign, nullptr, line))
		return refuse(m, "no edge: too few rows show one");
	for (int pass = 0; pass < 2; pass++) {
		const Line before = line;
		if (!fitLine(s, sign, &before, line))
			return refuse(m, "no edge: too few rows show one");
	}
	m.angle = std::atan(line.b) * 180 / kPi;
	if (std::fabs(m.angle) < options.minAngle || std::fabs(m.angle) > options.maxAngle)
		return refuse(m, fmt("the edge is %.2f degrees from the axis, not within %.0f .. "
				     "%.0f",
				     std::fabs(m.angle), options.minAngle, options.maxAngle));
	if (line.stray > kMaxStray)
		return refuse(m, fmt("the edge is not straight: the rows' centres stray %.2f "
				     "pixels from its line",
				     line.stray));

	/* The ESF across the edge, as far as every row reaches on both sides. */
	const double cosine = 1 / std::sqrt(1 + line.b * line.b);
	double reach = 1e300;
	for (unsigned y = 0; y < s.h; y++)
		reach = std::min(reach, std::min(line.x(y), (s.w - 1) - line.x(y)) * cosine);
	if (reach < options.minHalfWidth)
		return refuse(m, fmt("the edge is too near the region's side: %.1f pixels of "
				     "profile, %.0f needed",
				     std::max(reach, 0.0), double(options.minHalfWidth)));
	const size_t half = size_t(reach * kBins), bins = 2 * half;
	std::vector<double> sum(bins, 0), n(bins, 0);
	for (unsigned y = 0; y < s.h; y++)
		for (unsigned x = s.first(y); x < s.w; x += s.step()) {
			const double across = sign * (x - line.x(y)) * cosine;
			const double bin = std::floor(across * kBins) + double(half);
			if (bin < 0 || bin >= double(bins))
				continue;
			sum[size_t(bin)] += s.at(x, y);
			n[size_t(bin)]++;
		}
	/* Empty bins take the line between their filled neighbours (or the nearer one). */
	std::vector<long> filled;
	for (size_t i = 0; i < bins; i++)
		if (n[i])
			filled.push_back(long(i));
	const size_t empty = bins - filled.size();
	if (filled.empty())
		return refuse(m, "no edge: the profile is empty");
	m.esf.assign(bins, 0);
	size_t next = 0; /* the first filled bin at or after i */
	for (size_t i = 0; i < bins; i++) {
		while (next < filled.size() && filled[next] < long(i))
			next++;
		if (n[i]) {
			m.esf[i] = sum[i] / n[i];
			continue;
		}
		const long l = next > 0 ? filled[next - 1] : -1;
		const long h = next < filled.size() ? filled[next] : -1;
		const double vl = l >= 0 ? sum[size_t(l)] / n[size_t(l)] : 0;
		const double vh = h >= 0 ? sum[size_t(h)] / n[size_t(h)] : 0;
		if (l < 0 || h < 0)
			m.esf[i] = l < 0 ? vh : vl;
		else
			m.esf[i] = vl + (vh - vl) * double(long(i) - l) / double(h - l);
	}
	if (double(empty) > kMaxEmptyBins * double(bins))
		return refuse(m, fmt("too few rows for the oversampling: %.0f%% of the profile's "
				     "bins are empty",
				     100.0 * double(empty) / double(bins)));

	/* Plateaus from the outer halves; the peaks beyond them. */
	const double origin = double(half) / kBins;
	m.low = meanOver(m.esf, origin, -reach, -reach / 2);
	m.high = meanOver(m.esf, origin, reach / 2, reach);
	const double stepHeight = m.high - m.low;
	if (stepHeight < options.minContrastToNoise * m.noise || stepHeight <= 0)
		return refuse(m,
			      fmt("no edge: the step (%.3g) is under %.0f times the noise (%.3g)",
				  stepHeight, options.minContrastToNoise, m.noise));
	m.overshoot = std::max(0.0, peakOf(m.esf, origin, 1) - m.high) / stepHeight;
	m.undershoot = std::max(0.0, m.low + peakOf(m.esf, origin, -1)) / stepHeight;

	/* The LSF, its peak, the window centred there, and the transform. */
	Lsf lsf;
	std::vector<double> raw(bins - 1);
	size_t top = 0;
	for (size_t i = 0; i + 1 < bins; i++) {
		raw[i] = m.esf[i + 1] - m.esf[i];
		if (raw[i] > raw[top])
			top = i;
	}
	const double reachOut = std::max(double(top), double(bins - 2 - top)) + 1;
	for (size_t i = 0; i + 1 < bins; i++) {
		const double off = double(i) - double(top);
		const double w = 0.54 + 0.46 * std::cos(kPi * off / reachOut);
		lsf.value.push_back(raw[i] * w);
		lsf.at.push_back(double(i + 1) / kBins - origin);
		lsf.dc += raw[i] * w;
	}
	if (lsf.dc <= 0)
		return refuse(m, "no edge: the line spread sums to nothing");

	const double step = options.curveStep > 1e-4 ? options.curveStep : 0.01;
	const double end = std::min(options.curveEnd, kHighestFrequency);
	for (unsigned i = 0; i * step <= end + 1e-9; i++) {
		m.frequency.push_back(i * step);
		m.mtf.push_back(lsf.mtf(i * step));
	}
	m.mtfQuarter = lsf.mtf(kQuarter);
	/* MTF50: the first fall through 0.5 on a grid, then bisection. */
	const double grid = 1.0 / 64;
	double below = 0, above = 0;
	for (double f = grid; f <= kHighestFrequency + 1e-9; f += grid)
		if (lsf.mtf(f) < 0.5) {
			below = f;
			above = f - grid;
			break;
		}
	if (below > 0) {
		for (int i = 0; i < 24; i++) { /* to a millionth of the grid */
			const double mid = 0.5 * (below + above);
			(lsf.mtf(mid) < 0.5 ? below : above) = mid;
		}
		m.mtf50 = 0.5 * (below + above);
	}
	m.ok = true;
	return m;
}

std::vector<EdgeMtf> measureZones(const PlaneView &view, const std::vector<Region> &zones,
				  const EdgeOptions &options)
{
	std::vector<EdgeMtf> out;
	out.reserve(zones.size());
	for (const Region &zone : zones)
		out.push_back(measureEdge(view, zone, options));
	return out;
}

} /* namespace tc */
