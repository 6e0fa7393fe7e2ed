/* SPDX-License-Identifier: MIT */
/*
 * References and the camera's balanced chart (see colour_limit.h). Lab,
 * sRGB and CIEDE2000 are the client's (client/calib/colour.h), and so are
 * the matrix fits (client/calib/matrix_fit.h).
 */
#include "sim/spectral/limit/colour_limit.h"

#include <Eigen/Dense>

#include "client/calib/colour.h"
#include "sim/spectral/light.h"
#include "sim/spectral/response.h"

namespace spectral
{

namespace
{

/* The sRGB standard's D65 white (that of client/calib/colour.h's Lab). */
constexpr Vec3 kD65{ 0.9504700, 1.0, 1.0888300 };

Vec3 times(const Mat3 &m, const Vec3 &v)
{
	return { m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
		 m[6] * v[0] + m[7] * v[1] + m[8] * v[2] };
}

Mat3 product(const Mat3 &a, const Mat3 &b)
{
	Mat3 c{};
	for (unsigned i = 0; i < 3; i++)
		for (unsigned j = 0; j < 3; j++)
			for (unsigned k = 0; k < 3; k++)
				c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
	return c;
}

Mat3 inverse(const Mat3 &m)
{
	Eigen::Matrix3d e;
	for (unsigned i = 0; i < 9; i++)
		e(i / 3, i % 3) = m[i];
	const Eigen::Matrix3d inv = e.inverse();
	Mat3 out;
	for (unsigned i = 0; i < 9; i++)
		out[i] = inv(i / 3, i % 3);
	return out;
}

Spectrum d65(const SpectralData &data)
{
	Spectrum light;
	std::string error;
	namedLight(data, "D65", light, error);
	return light;
}

/*
 * XYZ under D65 taken to the sRGB standard's D65 white component by
 * component, so that a perfect white is L 100, a = b = 0 in the client's Lab
 * (the data's white and the standard's differ by a few parts in 10^5).
 */
std::vector<Vec3> toStandardWhite(const SpectralData &data, std::vector<Vec3> xyz)
{
	const Vec3 white = lightXyz(data, d65(data));
	for (Vec3 &c : xyz)
		for (unsigned k = 0; k < 3; k++)
			c[k] *= kD65[k] / white[k];
	return xyz;
}

} /* namespace */

std::vector<Reference> chartReferences(const SpectralData &data)
{
	std::vector<Reference> out;
	for (const Vec3 &xyz : toStandardWhite(data, chartXyz(data, d65(data))))
		out.push_back({ xyz, tc::linearToSrgb(tc::xyzToLinear(xyz)), tc::xyzToLab(xyz) });
	return out;
}

std::vector<Vec3> adaptedXyz(const SpectralData &data, const Spectrum &light)
{
	static const Mat3 bradford{ 0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
				    0.0367, 0.0389, -0.0685, 1.0296 };
	const Vec3 from = times(bradford, lightXyz(data, light));
	const Vec3 to = times(bradford, kD65);
	const Mat3 gain{ to[0] / from[0], 0, 0, 0, to[1] / from[1], 0, 0, 0, to[2] / from[2] };
	const Mat3 adapt = product(inverse(bradford), product(gain, bradford));
	std::vector<Vec3> out;
	for (const Vec3 &xyz : chartXyz(data, light))
		out.push_back(times(adapt, xyz));
	return out;
}

std::vector<Vec3> balancedChart(const SpectralData &data, const Camera &camera,
				const Spectrum &light)
{
	const Vec3 white = flatResponse(data.grid, camera, light, 1.0);
	std::vector<Vec3> out = chartResponses(data, camera, light);
	for (Vec3 &c : out)
		for (unsigned k = 0; k < 3; k++)
			c[k] /= white[k];
	return out;
}

} /* namespace spectral */
