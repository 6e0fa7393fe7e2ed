/* SPDX-License-Identifier: MIT */
/* The picture of sensor_plot.h: three panels, each an axis box of its own scale. */
#include "client/calib/sensor_plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>

namespace tc
{

namespace
{

constexpr unsigned kPanel = 360, kHeight = 300, kMargin = 24;

using Colour = std::array<uint8_t, 3>;
const Colour kChannel[4] = { { 200, 30, 30 }, { 30, 150, 30 }, { 20, 110, 130 }, { 30, 60, 200 } };
const Colour kGrid = { 220, 220, 220 }, kFrame = { 120, 120, 120 };

/* One axis: linear or log10 between lo and hi. */
struct Axis {
	bool log = false;
	double lo = 0, hi = 1;
	double at(double v) const
	{
		const double x = log ? std::log10(std::max(v, 1e-300)) : v;
		return (x - lo) / (hi - lo);
	}
};

/* An axis over the values: a log one to whole decades, a linear one from 0. */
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
		a.lo = 0;
		a.hi = hi > 0 ? hi * 1.05 : 1;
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

private:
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

void grid(Canvas &c, const Box &b, const Axis &x, const Axis &y)
{
	auto lines = [](const Axis &a, const std::function<void(double)> &draw) {
		const int n = a.log ? int(a.hi - a.lo) : 5;
		for (int i = 0; i <= n; i++)
			draw(double(i) / n);
	};
	lines(x, [&](double u) { c.line(b.px(u), b.y0, b.px(u), b.y1, kGrid); });
	lines(y, [&](double v) { c.line(b.x0, b.py(v), b.x1, b.py(v), kGrid); });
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
		const Box box = { int(p * kPanel + kMargin), int(kMargin),
				  int((p + 1) * kPanel - kMargin / 2), int(kHeight - kMargin) };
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

} /* namespace tc */
