/* SPDX-License-Identifier: MIT */
/* The picture of sensor_plot.h: three panels, each an axis box of its own scale. */
#include "client/calib/sensor_plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace tc
{

namespace
{

constexpr unsigned kPanel = 360, kHeight = 300;
constexpr int kLeft = 44, kRight = 12, kTop = 14, kBottom = 22; /* the box within its panel */
constexpr int kScale = 2;					/* of the 3x5 digits */

using Colour = std::array<uint8_t, 3>;
const Colour kChannel[4] = { { 200, 30, 30 }, { 30, 150, 30 }, { 20, 110, 130 }, { 30, 60, 200 } };
const Colour kGrid = { 220, 220, 220 }, kFrame = { 120, 120, 120 }, kText = { 60, 60, 60 };

/* The glyphs of a number as %g writes it, 3x5, a row of three bits each (top first). */
struct Glyph {
	char c;
	uint8_t rows[5];
};
const Glyph kGlyphs[] = {
	{ '0', { 7, 5, 5, 5, 7 } }, { '1', { 2, 6, 2, 2, 7 } }, { '2', { 7, 1, 7, 4, 7 } },
	{ '3', { 7, 1, 7, 1, 7 } }, { '4', { 5, 5, 7, 1, 1 } }, { '5', { 7, 4, 7, 1, 7 } },
	{ '6', { 7, 4, 7, 5, 7 } }, { '7', { 7, 1, 1, 1, 1 } }, { '8', { 7, 5, 7, 5, 7 } },
	{ '9', { 7, 5, 7, 1, 7 } }, { '.', { 0, 0, 0, 0, 2 } }, { '-', { 0, 0, 7, 0, 0 } },
	{ '+', { 0, 2, 7, 2, 0 } }, { 'e', { 0, 7, 7, 4, 7 } },
};

/* One axis: linear or log10 between lo and hi, a grid line every step (a decade: 1). */
struct Axis {
	bool log = false;
	double lo = 0, hi = 1, step = 1;
	double at(double v) const
	{
		const double x = log ? std::log10(std::max(v, 1e-300)) : v;
		return (x - lo) / (hi - lo);
	}
};

/* An axis over the values: a log one to whole decades, a linear one from 0 to a round step. */
Axis axisOver(const std::vector<double> &values, bool log)
{
	Axis a;
	a.log = log;
	double lo = 1e300, hi = -1e300;
	for (double v : values)
		if (std::isfinite(v) && (!log || v > 0)) {
			const double x = log ? std::log10(v) : v;
			lo = std::min(lo, x);
			hi = std::max(hi, x);
		}
	if (lo > hi)
		lo = 0, hi = 1;
	if (log) {
		a.lo = std::floor(lo);
		a.hi = std::max(std::ceil(hi), a.lo + 1);
	} else {
		/* 1, 2 or 5 times a power of ten, about a fifth of the top. */
		const double top = hi > 0 ? hi : 1,
			     unit = std::pow(10, std::floor(std::log10(top / 5)));
		a.step = unit * (top / 5 / unit > 5   ? 10
				 : top / 5 / unit > 2 ? 5
				 : top / 5 / unit > 1 ? 2
						      : 1);
		a.lo = 0;
		a.hi = a.step * std::ceil(top * 1.02 / a.step);
	}
	return a;
}

class Canvas
{
public:
	explicit Canvas(Rgb &image) : image_(image) {}

	void dot(int x, int y, const Colour &c, int r = 1)
	{
		for (int dy = -r; dy <= r; dy++)
			for (int dx = -r; dx <= r; dx++)
				put(x + dx, y + dy, c);
	}
	void line(int x0, int y0, int x1, int y1, const Colour &c)
	{
		const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
		const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
		for (int err = dx + dy;;) {
			put(x0, y0, c);
			if (x0 == x1 && y0 == y1)
				return;
			const int e2 = 2 * err;
			if (e2 >= dy)
				err += dy, x0 += sx;
			if (e2 <= dx)
				err += dx, y0 += sy;
		}
	}

	/* text (a number) with its top left corner at x, y. */
	void text(int x, int y, const std::string &text)
	{
		for (char ch : text) {
			for (const Glyph &g : kGlyphs)
				if (g.c == ch)
					for (int r = 0; r < 5; r++)
						for (int b = 0; b < 3; b++)
							if (g.rows[r] >> (2 - b) & 1)
								block(x + b * kScale,
								      y + r * kScale);
			x += 4 * kScale;
		}
	}
	static int textWidth(const std::string &text) { return int(text.size()) * 4 * kScale; }

private:
	void block(int x, int y)
	{
		for (int dy = 0; dy < kScale; dy++)
			for (int dx = 0; dx < kScale; dx++)
				put(x + dx, y + dy, kText);
	}
	void put(int x, int y, const Colour &c)
	{
		if (x < 0 || y < 0 || unsigned(x) >= image_.width || unsigned(y) >= image_.height)
			return;
		uint8_t *p = &image_.pixels[(size_t(y) * image_.width + unsigned(x)) * 3];
		std::copy(c.begin(), c.end(), p);
	}
	Rgb &image_;
};

/* A panel's box: pixels of (u, v) in 0..1 of its axes. */
struct Box {
	int x0, y0, x1, y1;
	int px(double u) const { return x0 + int(std::lround(u * (x1 - x0))); }
	int py(double v) const { return y1 - int(std::lround(v * (y1 - y0))); }
	bool inside(double u, double v) const { return u >= 0 && u <= 1 && v >= 0 && v <= 1; }
};

/* A grid line's value, as a label: whole below a million, else in powers of ten. */
std::string label(double v)
{
	char text[32];
	std::snprintf(text, sizeof(text), v >= 1 && v < 1e6 ? "%.0f" : "%g", v);
	return text;
}

/* The grid lines (decades of a log axis, fifths of a linear one), each labelled, and the box. */
void grid(Canvas &c, const Box &b, const Axis &x, const Axis &y)
{
	auto lines = [](const Axis &a, const std::function<void(double, double)> &draw) {
		const int n = int(std::lround((a.hi - a.lo) / a.step));
		for (int i = 0; i <= n; i++) {
			const double t = a.lo + (a.hi - a.lo) * i / n;
			draw(double(i) / n, a.log ? std::pow(10, t) : t);
		}
	};
	lines(x, [&](double u, double v) {
		c.line(b.px(u), b.y0, b.px(u), b.y1, kGrid);
		const std::string t = label(v);
		c.text(b.px(u) - Canvas::textWidth(t) / 2, b.y1 + 6, t);
	});
	lines(y, [&](double v, double value) {
		c.line(b.x0, b.py(v), b.x1, b.py(v), kGrid);
		const std::string t = label(value);
		c.text(b.x0 - 4 - Canvas::textWidth(t), b.py(v) - 5, t);
	});
	c.line(b.x0, b.y0, b.x1, b.y0, kFrame);
	c.line(b.x0, b.y1, b.x1, b.y1, kFrame);
	c.line(b.x0, b.y0, b.x0, b.y1, kFrame);
	c.line(b.x1, b.y0, b.x1, b.y1, kFrame);
}

/* A curve of (x, y) points drawn as a line through those inside the box. */
void curve(Canvas &c, const Box &b, const Axis &ax, const Axis &ay,
	   const std::vector<std::array<double, 2>> &points, const Colour &colour)
{
	bool have = false;
	int lx = 0, ly = 0;
	for (const auto &p : points) {
		const double u = ax.at(p[0]), v = ay.at(p[1]);
		if (!std::isfinite(u) || !std::isfinite(v) || !b.inside(u, v)) {
			have = false;
			continue;
		}
		const int x = b.px(u), y = b.py(v);
		if (have)
			c.line(lx, ly, x, y, colour);
		lx = x, ly = y, have = true;
	}
}

struct Panel {
	/* Step i's point, or false to leave it out. */
	std::function<bool(const SensorFigures &, size_t i, double &x, double &y)> point;
	/* The line through the panel at signal (or exposure) x; null: the points joined. */
	std::function<double(const SensorFigures &, double x)> model;
	bool log;
};

} /* namespace */

Rgb sensorPlot(const std::vector<SensorFigures> &channels)
{
	/* The two log panels end at saturation, past which the variance falls away. */
	const Panel panels[] = {
		{ [](const SensorFigures &f, size_t i, double &x, double &y) {
			 x = f.steps[i].signal, y = f.steps[i].temporalVariance;
			 return i <= f.saturationStep && x > 0 && y > 0;
		 },
		  [](const SensorFigures &f, double x) { return f.gain * x + f.fitReadVariance; },
		  true },
		{ [](const SensorFigures &f, size_t i, double &x, double &y) {
			 x = f.steps[i].signal, y = f.steps[i].snr;
			 return i <= f.saturationStep && x > 0 && y > 0;
		 },
		  [](const SensorFigures &f, double x) {
			  const double e = x / f.gain;
			  return e / std::sqrt(f.readNoiseE * f.readNoiseE +
					       f.quantisationVariance / (f.gain * f.gain) + e);
		  },
		  true },
		{ [](const SensorFigures &f, size_t i, double &x, double &y) {
			 x = f.steps[i].exposure, y = f.steps[i].signal;
			 return true;
		 },
		  nullptr, false },
	};
	Rgb image;
	std::vector<const SensorFigures *> ok;
	for (const SensorFigures &f : channels)
		if (f.ok)
			ok.push_back(&f);
	if (ok.empty())
		return image;
	image.width = kPanel * 3;
	image.height = kHeight;
	image.pixels.assign(size_t(image.width) * image.height * 3, 255);
	Canvas canvas(image);
	for (unsigned p = 0; p < 3; p++) {
		const Panel &panel = panels[p];
		std::vector<double> xs, ys;
		for (const SensorFigures *f : ok)
			for (size_t i = 0; i < f->steps.size(); i++) {
				double x, y;
				if (panel.point(*f, i, x, y)) {
					xs.push_back(x);
					ys.push_back(y);
				}
			}
		const Axis ax = axisOver(xs, panel.log), ay = axisOver(ys, panel.log);
		const Box box = { int(p * kPanel) + kLeft, kTop, int((p + 1) * kPanel) - kRight,
				  int(kHeight) - kBottom };
		grid(canvas, box, ax, ay);
		for (size_t k = 0; k < channels.size(); k++) {
			const SensorFigures &f = channels[k];
			if (!f.ok)
				continue;
			const Colour &colour = kChannel[k % 4];
			std::vector<std::array<double, 2>> points;
			for (size_t i = 0; i < f.steps.size(); i++) {
				double x, y;
				if (!panel.point(f, i, x, y))
					continue;
				points.push_back({ x, y });
				const double u = ax.at(x), v = ay.at(y);
				if (box.inside(u, v))
					canvas.dot(box.px(u), box.py(v), colour);
			}
			if (panel.model) {
				/* The model over the panel's width, at 64 points of its axis. */
				points.clear();
				for (int i = 0; i <= 64; i++) {
					const double t = ax.lo + (ax.hi - ax.lo) * i / 64;
					const double x = ax.log ? std::pow(10, t) : t;
					if (x <= f.saturationDn)
						points.push_back({ x, panel.model(f, x) });
				}
			}
			curve(canvas, box, ax, ay, points, colour);
		}
	}
	return image;
}

Rgb lightsPlot(std::vector<LightPoint> points)
{
	Rgb image;
	if (points.empty())
		return image;
	std::sort(points.begin(), points.end(),
		  [](const LightPoint &a, const LightPoint &b) { return a.kelvin < b.kelvin; });
	image.width = kPanel * 2;
	image.height = kHeight;
	image.pixels.assign(size_t(image.width) * image.height * 3, 255);
	Canvas c(image);
	const Box b{ kLeft, kTop, int(image.width) - kRight, int(image.height) - kBottom };
	std::vector<double> ks, errors;
	for (const LightPoint &p : points) {
		ks.push_back(p.kelvin);
		errors.push_back(p.max);
	}
	Axis x = axisOver(ks, false);
	const Axis y = axisOver(errors, false);
	grid(c, b, x, y);
	const Colour kMean = kChannel[0], kMax = { 230, 140, 20 }, kLimit = { 140, 140, 140 };
	const struct {
		double LightPoint::*value;
		Colour colour;
	} series[] = { { &LightPoint::limitMean, kLimit },
		       { &LightPoint::max, kMax },
		       { &LightPoint::mean, kMean } };
	for (const auto &s : series) {
		std::vector<std::array<double, 2>> line;
		for (const LightPoint &p : points)
			if (p.*s.value >= 0) {
				line.push_back({ p.kelvin, p.*s.value });
				c.dot(b.px(x.at(p.kelvin)), b.py(y.at(p.*s.value)), s.colour, 2);
			}
		curve(c, b, x, y, line, s.colour);
	}
	return image;
}

Rgb mtfPlot(const std::vector<EdgeMtf> &curves)
{
	Rgb image;
	std::vector<double> fs, ms;
	for (const EdgeMtf &m : curves)
		if (m.ok) {
			fs.insert(fs.end(), m.frequency.begin(), m.frequency.end());
			ms.insert(ms.end(), m.mtf.begin(), m.mtf.end());
		}
	if (fs.empty())
		return image;
	image.width = kPanel * 2;
	image.height = kHeight;
	image.pixels.assign(size_t(image.width) * image.height * 3, 255);
	Canvas c(image);
	const Box b{ kLeft, kTop, int(image.width) - kRight, int(image.height) - kBottom };
	const Axis x = axisOver(fs, false), y = axisOver(ms, false);
	grid(c, b, x, y);
	const Colour colours[] = { kChannel[1], { 50, 50, 50 }, kChannel[0], kChannel[3] };
	for (size_t k = 0; k < curves.size(); k++) {
		const EdgeMtf &m = curves[k];
		if (!m.ok)
			continue;
		std::vector<std::array<double, 2>> line;
		for (size_t i = 0; i < m.frequency.size() && i < m.mtf.size(); i++)
			line.push_back({ m.frequency[i], m.mtf[i] });
		curve(c, b, x, y, line, colours[k % 4]);
	}
	return image;
}

} /* namespace tc */
