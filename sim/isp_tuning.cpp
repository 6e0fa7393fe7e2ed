/* SPDX-License-Identifier: MIT */
/*
 * The perfect tuning of the simulated camera (see isp_tuning.h), in double
 * precision from the same truths the sensor model uses.
 */
#include "sim/isp_tuning.h"

#include <algorithm>
#include <cmath>

#include "sim/driver.h"
#include "sim/isp/visp_layout.h"
#include "sim/isp/visp_scene.h"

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

/* The sensor's K[c][j] = S[c] * M[c][j] * L[j]. */
Matrix response(const SceneSettings &scene)
{
	uint32_t illum[3];
	visp_illuminant(scene.kelvin, illum);
	Matrix k{};
	for (int c = 0; c < 3; c++)
		for (int j = 0; j < 3; j++)
			k[c][j] = scene.sensor.sensitivity[c] / 4096.0 *
				  scene.sensor.crosstalk[c][j] / 4096.0 * illum[j] / 4096.0;
	return k;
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
	Matrix k = response(scene);
	std::array<double, 3> out{};
	for (int c = 0; c < 3; c++)
		out[c] = f * (k[c][0] + k[c][1] + k[c][2]);
	return out;
}

void putSrgbCurve(std::vector<uint8_t> &gamma)
{
	putLe16(gamma, VISP_GAMMA_ENABLE, 1);
	for (int i = 0; i < VISP_GAMMA_POINTS; i++) {
		double v = i / double(VISP_GAMMA_POINTS - 1);
		double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
		putLe16(gamma, VISP_GAMMA_CURVE + 2 * size_t(i), q(e, 4095, 0, 4095));
	}
}

void perfectTuning(ModuleStores &stores, const SceneSettings &scene, unsigned width,
		   unsigned height)
{
	const visp_sensor &s = scene.sensor;
	for (int c = 0; c < 4; c++)
		putLe16(stores[VPIX_ID_BLC], VISP_BLC_LEVEL + 2 * size_t(c), s.pedestal[c]);

	double den = double(width) * width + double(height) * height;
	for (int row = 0; row < VISP_LSC_ROWS; row++)
		for (int col = 0; col < VISP_LSC_COLS; col++) {
			double px = col * (width - 1.0) / (VISP_LSC_COLS - 1);
			double py = row * (height - 1.0) / (VISP_LSC_ROWS - 1);
			double dx = 2 * px + 1 - width, dy = 2 * py + 1 - height;
			double v = 1 - s.vignette / 4096.0 * (dx * dx + dy * dy) / den;
			for (int c = 0; c < 4; c++)
				putLe16(stores[VPIX_ID_LSC], VISP_LSC_OFFSET(c, row, col),
					q(1 / v, 1024, 0, 4095));
		}

	std::array<double, 3> grey = greyResponse(scene, stores);
	const int colourOf[4] = { 0, 1, 1, 2 };
	for (int c = 0; c < 4; c++)
		putLe16(stores[VPIX_ID_AWB], VISP_AWB_GAIN + 2 * size_t(c),
			q(1 / grey[colourOf[c]], 1024, 0, 8191));
	putLe16(stores[VPIX_ID_AWB], VISP_AWB_MODE, 0);

	/* After white balance the response is K with each row scaled to sum to 1. */
	Matrix k = response(scene);
	for (auto &row : k) {
		double sum = row[0] + row[1] + row[2];
		for (double &v : row)
			v /= sum;
	}
	Matrix ccm = inverse(k);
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
	return { double(visp_chart_srgb[patch][0]), double(visp_chart_srgb[patch][1]),
		 double(visp_chart_srgb[patch][2]) };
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

} /* namespace sim */
