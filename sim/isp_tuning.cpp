/* SPDX-License-Identifier: MIT */
/*
 * The best tuning of the simulated camera (see isp_tuning.h), in double
 * precision from the same truths the sensor model uses.
 */
#include "sim/isp_tuning.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim/driver.h"
#include "sim/isp/visp_layout.h"
#include "sim/isp/visp_scene.h"
#include "sim/spectral/light.h"
#include "sim/spectral/palette.h"
#include "sim/spectral/response.h"

namespace sim
{

namespace
{

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix inverse(const Matrix &m)
{
	double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
		     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
		     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
	Matrix r{};
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++) {
			int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
			r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
		}
	return r;
}

int q(double v, double scale, int lo, int hi)
{
	return std::clamp(static_cast<int>(std::lround(v * scale)), lo, hi);
}

/* The sRGB transfer function of a linear 0..1. */
double encodeSrgb(double v)
{
	return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

/* XYZ (D65) to linear sRGB. */
constexpr Matrix kXyzToSrgb{ { { 3.2404542, -1.5371385, -0.4985314 },
			       { -0.9692660, 1.8760108, 0.0415560 },
			       { 0.0556434, -0.2040259, 1.0572252 } } };

Matrix product(const Matrix &a, const Matrix &b)
{
	Matrix c{};
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			for (int k = 0; k < 3; k++)
				c[i][j] += a[i][k] * b[k][j];
	return c;
}

/* The chart's XYZ under D65, a perfect white at Y = 1; empty without the data. */
const std::vector<spectral::Vec3> &referenceXyz()
{
	static const std::vector<spectral::Vec3> xyz = [] {
		const spectral::SpectralData *data = spectral::builtinData();
		spectral::Spectrum d65;
		std::string error;
		if (!data || !spectral::namedLight(*data, "D65", d65, error))
			return std::vector<spectral::Vec3>();
		return spectral::chartXyz(*data, d65);
	}();
	return xyz;
}

/* The least-squares M with M rgb[n] ~ xyz[n]: (sum xyz rgb^T) (sum rgb rgb^T)^-1. */
Matrix leastSquares(const std::vector<std::array<double, 3>> &rgb,
		    const std::vector<spectral::Vec3> &xyz)
{
	Matrix a{}, b{};
	for (size_t n = 0; n < rgb.size() && n < xyz.size(); n++)
		for (int i = 0; i < 3; i++)
			for (int j = 0; j < 3; j++) {
				a[i][j] += xyz[n][i] * rgb[n][j];
				b[i][j] += rgb[n][i] * rgb[n][j];
			}
	return product(a, inverse(b));
}

/* The colour matrix of the scene's camera, balanced on its white, to linear sRGB. */
Matrix colourMatrix(const visp_palette &p)
{
	const std::vector<spectral::Vec3> &xyz = referenceXyz();
	if (xyz.size() < VISP_PATCHES || !p.white[0] || !p.white[1] || !p.white[2])
		return { { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } };
	std::vector<std::array<double, 3>> rgb(VISP_PATCHES);
	for (unsigned n = 0; n < VISP_PATCHES; n++)
		for (int c = 0; c < 3; c++)
			rgb[n][c] = double(p.patch[n][c]) / p.white[c];
	return product(kXyzToSrgb, leastSquares(rgb, xyz));
}

} /* namespace */

void putLe16(std::vector<uint8_t> &store, size_t at, int value)
{
	if (at + 2 <= store.size()) {
		store[at] = static_cast<uint8_t>(value);
		store[at + 1] = static_cast<uint8_t>(value >> 8);
	}
}

void putLe32(std::vector<uint8_t> &store, size_t at, uint32_t value)
{
	putLe16(store, at, static_cast<int>(value & 0xffff));
	putLe16(store, at + 2, static_cast<int>(value >> 16));
}

ModuleStores untunedStores()
{
	ModuleStores stores;
	for (int id = 0; id < VPIX_MODULE_COUNT; id++)
		stores[id] = defaultModule(id);
	return stores;
}

std::array<double, 3> greyResponse(const SceneSettings &scene, const ModuleStores &stores)
{
	visp_stores view = storesView(stores);
	visp_shot shot{};
	visp_shot_from_stores(view.data, view.size, 0, &shot);
	double f = VISP_WHITE_LEVEL / 4096.0 * scene.light / 1000.0 * shot.exposure_us / 10000.0 *
		   shot.gain / 256.0;
	if (scene.kind == SceneKind::Dark)
		f = 0;
	std::array<double, 3> out{};
	for (int c = 0; c < 3; c++)
		out[c] = f * scene.palette.white[c] / VISP_PALETTE_ONE;
	return out;
}

std::array<double, 4> greyPatchGains(const SceneSettings &scene, unsigned width, unsigned height)
{
	visp_layout l;
	visp_scene_layout(width, height, &l);
	const double den = double(width) * width + double(height) * height;
	double sum[3] = { 0, 0, 0 };
	for (unsigned p = VISP_PATCHES - 6; p < VISP_PATCHES; p++) {
		const double dx = 2.0 * l.patch[p].x + l.patch[p].w - width;
		const double dy = 2.0 * l.patch[p].y + l.patch[p].h - height;
		for (int c = 0; c < 3; c++)
			sum[c] +=
				scene.palette.patch[p][c] *
				(1 - scene.sensor.vignette[c] / 4096.0 * (dx * dx + dy * dy) / den);
	}
	return { sum[1] / sum[0], 1, 1, sum[1] / sum[2] };
}

void putSrgbCurve(std::vector<uint8_t> &gamma)
{
	putLe16(gamma, VISP_GAMMA_ENABLE, 1);
	for (int i = 0; i < VISP_GAMMA_POINTS; i++) {
		const double e = encodeSrgb(i / double(VISP_GAMMA_POINTS - 1));
		putLe16(gamma, VISP_GAMMA_CURVE + 2 * size_t(i), q(e, 4095, 0, 4095));
	}
}

void perfectTuning(ModuleStores &stores, const SceneSettings &scene, unsigned width,
		   unsigned height)
{
	const visp_sensor &s = scene.sensor;
	for (int c = 0; c < 4; c++)
		putLe16(stores[VPIX_ID_BLC], VISP_BLC_LEVEL + 2 * size_t(c), s.pedestal[c]);

	const int channelOf[4] = { 0, 1, 1, 2 }; /* r, gr, gb, b */
	double den = double(width) * width + double(height) * height;
	for (int row = 0; row < VISP_LSC_ROWS; row++)
		for (int col = 0; col < VISP_LSC_COLS; col++) {
			double px = col * (width - 1.0) / (VISP_LSC_COLS - 1);
			double py = row * (height - 1.0) / (VISP_LSC_ROWS - 1);
			double dx = 2 * px + 1 - width, dy = 2 * py + 1 - height;
			for (int c = 0; c < 4; c++) {
				double v = 1 - s.vignette[channelOf[c]] / 4096.0 *
						       (dx * dx + dy * dy) / den;
				putLe16(stores[VPIX_ID_LSC], VISP_LSC_OFFSET(c, row, col),
					q(1 / v, 1024, 0, 4095));
			}
		}

	std::array<double, 3> grey = greyResponse(scene, stores);
	for (int c = 0; c < 4; c++)
		putLe16(stores[VPIX_ID_AWB], VISP_AWB_GAIN + 2 * size_t(c),
			q(1 / grey[channelOf[c]], 1024, 0, 8191));
	putLe16(stores[VPIX_ID_AWB], VISP_AWB_MODE, 0);

	const Matrix ccm = colourMatrix(scene.palette);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			putLe16(stores[VPIX_ID_CCM], VISP_CCM_MATRIX + 2 * size_t(3 * i + j),
				q(ccm[i][j], 1024, -8192, 8191));
	putSrgbCurve(stores[VPIX_ID_GAMMA]);
}

std::array<std::array<double, 3>, VISP_PATCHES> patchMeans(const std::vector<uint8_t> &nv12,
							   unsigned width, unsigned height)
{
	visp_layout layout;
	visp_scene_layout(width, height, &layout);
	std::array<std::array<double, 3>, VISP_PATCHES> out{};
	const uint8_t *uv = nv12.data() + size_t(width) * height;
	if (nv12.size() < size_t(width) * height * 3 / 2)
		return out;
	for (unsigned i = 0; i < VISP_PATCHES; i++) {
		const visp_rect &r = layout.patch[i];
		double sum[3] = { 0, 0, 0 };
		unsigned n = 0;
		for (unsigned y = r.y + r.h / 4; y < r.y + r.h * 3 / 4; y++)
			for (unsigned x = r.x + r.w / 4; x < r.x + r.w * 3 / 4; x++) {
				double Y = nv12[size_t(y) * width + x] - 16.0;
				size_t c = size_t(y / 2) * width + (x & ~1u);
				double U = uv[c] - 128.0, V = uv[c + 1] - 128.0;
				sum[0] += 1.164 * Y + 1.596 * V;
				sum[1] += 1.164 * Y - 0.392 * U - 0.813 * V;
				sum[2] += 1.164 * Y + 2.017 * U;
				n++;
			}
		for (int c = 0; c < 3; c++)
			out[i][c] = n ? sum[c] / n : 0;
	}
	return out;
}

std::array<double, 3> referenceSrgb(unsigned patch)
{
	const std::vector<spectral::Vec3> &xyz = referenceXyz();
	std::array<double, 3> out{};
	if (patch >= xyz.size())
		return out;
	for (int c = 0; c < 3; c++) {
		double v = 0;
		for (int j = 0; j < 3; j++)
			v += kXyzToSrgb[c][j] * xyz[patch][j];
		out[c] = 255 * encodeSrgb(std::clamp(v, 0.0, 1.0));
	}
	return out;
}

double deltaE(const std::array<double, 3> &a, const std::array<double, 3> &b)
{
	auto lab = [](const std::array<double, 3> &rgb) {
		double lin[3];
		for (int c = 0; c < 3; c++) {
			double v = std::clamp(rgb[c] / 255.0, 0.0, 1.0);
			lin[c] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
		}
		const double white[3] = { 0.95047, 1.0, 1.08883 };
		double xyz[3] = { 0.4124564 * lin[0] + 0.3575761 * lin[1] + 0.1804375 * lin[2],
				  0.2126729 * lin[0] + 0.7151522 * lin[1] + 0.0721750 * lin[2],
				  0.0193339 * lin[0] + 0.1191920 * lin[1] + 0.9503041 * lin[2] };
		double f[3];
		for (int c = 0; c < 3; c++) {
			double t = xyz[c] / white[c];
			f[c] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
		}
		return std::array<double, 3>{ 116 * f[1] - 16, 500 * (f[0] - f[1]),
					      200 * (f[1] - f[2]) };
	};
	std::array<double, 3> p = lab(a), r = lab(b);
	return std::sqrt((p[0] - r[0]) * (p[0] - r[0]) + (p[1] - r[1]) * (p[1] - r[1]) +
			 (p[2] - r[2]) * (p[2] - r[2]));
}

void curveWhiteBalance(ModuleStores &st)
{
	const int curve[3][3] = { { 2850, 4547, 1522 },
				  { 4150, 3320, 2227 },
				  { 6500, 2550, 3160 } };
	putLe16(st[VPIX_ID_AWB], VISP_AWB_MODE, 2);
	putLe16(st[VPIX_ID_AWB], VISP_AWB_CURVE_COUNT, 3);
	for (size_t i = 0; i < 3; i++) {
		putLe16(st[VPIX_ID_AWB], VISP_AWB_CURVE_KELVIN + 2 * i, curve[i][0]);
		putLe16(st[VPIX_ID_AWB], VISP_AWB_CURVE_RG + 2 * i, curve[i][1]);
		putLe16(st[VPIX_ID_AWB], VISP_AWB_CURVE_BG + 2 * i, curve[i][2]);
	}
	putLe16(st[VPIX_ID_CCM], VISP_CCM_TABLE_COUNT, VISP_CCM_TABLES);
	putLe16(st[VPIX_ID_LSC], VISP_LSC_TABLE_COUNT, VISP_LSC_TABLES);
}

} /* namespace sim */
