/* SPDX-License-Identifier: MIT */
/*
 * The colour matrix and noise calibrations (see colour_calibrate.h). The
 * raw frame is walked once per patch; the fit is Eigen's (one 4 x 4 KKT
 * system, a row's three entries and its constraint, solved for the three
 * rows at once: they share the patches' colours).
 */
#include "client/calib/colour_calibrate.h"

#include "client/calib/matrix_fit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tc
{

namespace
{

constexpr unsigned kMinPatches = 8;
/* A patch whose darkest channel is below this (about 2 DN of a 10-bit range) is not lit. */
constexpr double kLit = 0.002;
/* A black level's rounding: at most about a DN of a 10-bit range. */
constexpr double kRoundingLift = 0.001;

bool checkFrame(const std::vector<uint8_t> &frame, const StatsRequest &g, unsigned site[4],
		std::string &error)
{
	if (!bayerChannels(g.bayer, site)) {
		error = "Bayer order must be RGGB, BGGR, GRBG or GBRG";
		return false;
	}
	if (g.width < 2 || g.height < 2 || g.bits < 1 || g.bits > 16 ||
	    frame.size() < 2 * size_t(g.width) * g.height) {
		error = "the capture holds no " + std::to_string(g.width) + "x" +
			std::to_string(g.height) + " raw frame";
		return false;
	}
	return true;
}

/* The lens-shading gain of channel c at (x, y): bilinear on the grid, as the pipeline. */
double shading(const RawPipeline &p, const StatsRequest &g, unsigned c, unsigned x, unsigned y)
{
	if (p.lsc.size() != 4 * kGridPoints)
		return 1;
	const double px = double(x) * (kGridCols - 1) / std::max(1u, g.width - 1);
	const double py = double(y) * (kGridRows - 1) / std::max(1u, g.height - 1);
	const unsigned col = std::min(unsigned(px), kGridCols - 2);
	const unsigned row = std::min(unsigned(py), kGridRows - 2);
	const double fx = px - col, fy = py - row;
	const double *grid = p.lsc.data() + c * kGridPoints;
	auto at = [&](unsigned r, unsigned k) { return grid[r * kGridCols + k]; };
	return (at(row, col) * (1 - fx) + at(row, col + 1) * fx) * (1 - fy) +
	       (at(row + 1, col) * (1 - fx) + at(row + 1, col + 1) * fx) * fy;
}

/* Rows rounded to steps of 1 / 2^q, each row's rounding put on its diagonal. */
void roundRows(double m[3][3], unsigned q)
{
	const double step = std::ldexp(1.0, -int(q));
	for (int r = 0; r < 3; r++) {
		double sum = 0;
		for (int c = 0; c < 3; c++) {
			m[r][c] = std::round(m[r][c] / step) * step;
			sum += m[r][c];
		}
		m[r][r] += 1 - sum;
	}
}

} /* namespace */

bool patchUsable(const PatchCamera &patch)
{
	return !patch.clipped && *std::min_element(patch.rgb.begin(), patch.rgb.end()) > kLit;
}

bool pipelineGains(const BoardProfile *profile, const std::vector<uint8_t> &lsc,
		   const std::vector<uint8_t> &awb, RawPipeline &pipeline, std::string &error)
{
	if (!profile) {
		error = "no board profile: the lsc and awb gain fields are not known";
		return false;
	}
	auto lscRef = profile->resolve("lsc", "gain", error);
	auto awbRef = profile->resolve("awb", "gain", error);
	std::vector<double> gains;
	if (!lscRef || !awbRef || !decodeField(*lscRef, lsc, pipeline.lsc, error) ||
	    !decodeField(*awbRef, awb, gains, error))
		return false;
	if (pipeline.lsc.size() != 4 * kGridPoints || gains.size() != 4) {
		error = "the profile's lsc gain (" + std::to_string(pipeline.lsc.size()) +
			" elements) and awb gain (" + std::to_string(gains.size()) +
			") are not a 4 x 15 x 17 grid and four gains";
		return false;
	}
	std::copy(gains.begin(), gains.end(), pipeline.awb);
	return true;
}

bool chartCamera(const std::vector<uint8_t> &frame, const StatsRequest &g,
		 const ChartCorners &chart, const RawPipeline &p, ChartCamera &camera,
		 std::string &error)
{
	unsigned site[4];
	if (!checkFrame(frame, g, site, error))
		return false;
	const unsigned full = (1u << g.bits) - 1;
	const auto patches = chartPatches(chart);
	for (unsigned i = 0; i < kChartPatches; i++) {
		const Region &r = patches[i];
		double sum[4] = {};
		uint64_t count[4] = {}, atTop[4] = {};
		for (unsigned y = r.y; y < r.y + r.height && y < g.height; y++)
			for (unsigned x = r.x; x < r.x + r.width && x < g.width; x++) {
				const unsigned v = rawSample(frame, g.width, x, y);
				const unsigned c = site[(y & 1) * 2 + (x & 1)];
				if (v == 0 || v >= full)
					continue;
				const double range = full - std::min(p.black[c], full - 1.0);
				const double level = std::max(0.0, v - p.black[c]) / range *
						     shading(p, g, c, x, y) * p.awb[c];
				sum[c] += std::min(level, 1.0);
				count[c]++;
				atTop[c] += level >= 1;
			}
		PatchCamera &out = camera[i];
		out.clipped = false;
		for (int c = 0; c < 4; c++)
			out.clipped |= !count[c] || double(atTop[c]) > kClippedShare * count[c];
		auto mean = [&](int c) { return count[c] ? sum[c] / count[c] : 0; };
		out.rgb = { mean(0), (sum[1] + sum[2]) / std::max<uint64_t>(1, count[1] + count[2]),
			    mean(3) };
	}
	return true;
}

namespace
{

/*
 * The least-squares matrix and levels refined to the least mean CIEDE2000
 * over the fitted patches (matrix_fit.h): A = M diag(level) taken to XYZ is
 * searched from there, then split again into levels (A u = (1, 1, 1), level
 * = 1 / u) and a matrix whose rows sum to one, so white stays white. The
 * lift keeps its place before the levels. Left as it is when the search
 * does no better or the split needs a level that is not positive. Returns
 * the mean CIEDE2000 of what it leaves.
 */
double refineToDeltaE(const ChartCamera &camera, const std::vector<unsigned> &fit,
		      ChartReference reference, double m[3][3], Vec3 &level, Vec3 &lift)
{
	Eigen::Matrix3d toXyz, a;
	for (int c = 0; c < 3; c++) {
		Vec3 unit{};
		unit[c] = 1;
		const Vec3 xyz = linearToXyz(unit);
		for (int r = 0; r < 3; r++)
			toXyz(r, c) = xyz[r];
	}
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 3; c++)
			a(r, c) = m[r][c] * level[c];
	std::vector<Vec3> rgb, target;
	for (unsigned i : fit) {
		Vec3 v;
		for (int c = 0; c < 3; c++)
			v[c] = camera[i].rgb[c] + lift[c] / level[c];
		rgb.push_back(v);
		target.push_back(referenceXyz(i, reference));
	}
	const Eigen::Matrix3d startXyz = toXyz * a;
	Mat3 start;
	for (int i = 0; i < 9; i++)
		start[size_t(i)] = startXyz(i / 3, i % 3);
	const MatrixFit from = assess(start, rgb, target);
	const MatrixFit best = fitDeltaE(rgb, target, start);
	if (!(best.mean < from.mean))
		return from.mean;
	Eigen::Matrix3d bestXyz;
	for (int i = 0; i < 9; i++)
		bestXyz(i / 3, i % 3) = best.m[size_t(i)];
	const Eigen::Matrix3d refined = toXyz.inverse() * bestXyz;
	const Eigen::Vector3d u = refined.fullPivLu().solve(Eigen::Vector3d::Ones());
	if (!((refined * u - Eigen::Vector3d::Ones()).norm() < 1e-9) || !(u.minCoeff() > 0))
		return from.mean;
	for (int c = 0; c < 3; c++) {
		lift[c] *= 1 / u[c] / level[c];
		level[c] = 1 / u[c];
	}
	for (int r = 0; r < 3; r++)
		for (int c = 0; c < 3; c++)
			m[r][c] = refined(r, c) * u[c];
	return best.mean;
}

} /* namespace */

bool colourMatrix(const BoardProfile *profile, const ChartCamera &camera, const RawPipeline &p,
		  ChartReference reference, CcmResult &result, std::string &error)
{
	result = CcmResult();
	result.reference = reference;
	std::vector<unsigned> fit;
	for (unsigned i = 0; i < kChartPatches; i++)
		if (patchUsable(camera[i]))
			fit.push_back(i);
	if (fit.size() < kMinPatches) {
		error = "only " + std::to_string(fit.size()) +
			" of the chart's patches are "
			"unclipped and lit (" +
			std::to_string(kMinPatches) +
			" needed): check the chart's corners, the exposure and the light";
		return false;
	}
	/* Per channel, the grey patches' least-squares line t = level c + lift. */
	double n = 0, sc[3] = {}, st[3] = {}, ct[3] = {}, cc[3] = {};
	for (unsigned i : fit)
		if (isGrey(i)) {
			n++;
			for (int c = 0; c < 3; c++) {
				const double x = camera[i].rgb[c],
					     t = referenceLinear(i, reference)[c];
				sc[c] += x;
				st[c] += t;
				ct[c] += x * t;
				cc[c] += x * x;
			}
		}
	Vec3 level, lift;
	for (int c = 0; c < 3; c++) {
		const double var = n * cc[c] - sc[c] * sc[c];
		if (n < 2 || !(var > 0)) {
			error = "fewer than two of the chart's grey patches are unclipped and lit";
			return false;
		}
		level[c] = (n * ct[c] - sc[c] * st[c]) / var;
		lift[c] = (st[c] - level[c] * sc[c]) / n;
	}
	/*
	 * Each row m of M: minimise |C m - t|^2 with m . (1, 1, 1) = 1, C the
	 * patches' levelled camera colours, through the KKT system
	 * [2 C^T C  1; 1^T  0] (m, lambda) = (2 C^T t, 1); then refined to the
	 * least CIEDE2000. Twice: with the grey line's offset as the lift (a
	 * flare, a black level set off by a few DN), and with it bounded to a
	 * black level's rounding (where the greys are not spectrally flat the
	 * line's offset also takes their colours, which a matrix would spread
	 * over every patch); the one that predicts the chart better is kept.
	 */
	auto solve = [&](Vec3 &lvl, Vec3 &lf, double out[3][3]) {
		Eigen::Matrix4d kkt = Eigen::Matrix4d::Zero();
		Eigen::Matrix<double, 4, 3> rhs = Eigen::Matrix<double, 4, 3>::Zero();
		for (unsigned i : fit) {
			const Eigen::Vector3d c(camera[i].rgb[0] * lvl[0] + lf[0],
						camera[i].rgb[1] * lvl[1] + lf[1],
						camera[i].rgb[2] * lvl[2] + lf[2]);
			const Vec3 t = referenceLinear(i, reference);
			kkt.topLeftCorner<3, 3>() += 2 * c * c.transpose();
			for (int r = 0; r < 3; r++)
				rhs.block<3, 1>(0, r) += 2 * t[r] * c;
		}
		kkt.block<3, 1>(0, 3).setOnes();
		kkt.block<1, 3>(3, 0).setOnes();
		rhs.row(3).setOnes();
		Eigen::FullPivLU<Eigen::Matrix4d> lu(kkt);
		if (!lu.isInvertible())
			return std::numeric_limits<double>::infinity();
		const Eigen::Matrix<double, 4, 3> x = lu.solve(rhs);
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				out[r][c] = x(c, r);
		return refineToDeltaE(camera, fit, reference, out, lvl, lf);
	};
	Vec3 bounded = lift, boundedLevel = level;
	for (int c = 0; c < 3; c++)
		bounded[c] = std::clamp(lift[c], -kRoundingLift, kRoundingLift);
	double m[3][3], other[3][3];
	const double full = solve(level, lift, m), rounded = solve(boundedLevel, bounded, other);
	if (!std::isfinite(full) && !std::isfinite(rounded)) {
		error = "the patches' colours do not determine a colour matrix";
		return false;
	}
	if (rounded < full) {
		level = boundedLevel;
		lift = bounded;
		std::copy(&other[0][0], &other[0][0] + 9, &m[0][0]);
	}
	const Field *matrix = profile ? profile->field("ccm", "matrix") : nullptr;
	roundRows(m, matrix ? matrix->q : 10);
	result.ccm.module = "ccm";
	result.ccm.field = "matrix";
	result.ccm.values.assign(&m[0][0], &m[0][0] + 9);
	/* The lift in the output: M lift, in the offset field's 12-bit codes. */
	result.offset.module = "ccm";
	result.offset.field = "offset";
	for (int r = 0; r < 3; r++)
		result.offset.values.push_back(std::round(
			(m[r][0] * lift[0] + m[r][1] * lift[1] + m[r][2] * lift[2]) * 4095));
	result.gains.module = "awb";
	result.gains.field = "gain";
	result.gains.values = { p.awb[0] * level[0], p.awb[1] * level[1], p.awb[2] * level[1],
				p.awb[3] * level[2] };
	result.level = level;
	if (!quantiseCalibration(profile, result.ccm, error) ||
	    !quantiseCalibration(profile, result.offset, error))
		return false;
	if (!quantiseCalibration(profile, result.gains, error)) {
		result.gainsOutOfRange = true;
		return false;
	}
	for (int i = 0; i < 9; i++)
		result.matrix[i / 3][i % 3] = result.ccm.values[size_t(i)];
	std::copy(result.gains.values.begin(), result.gains.values.end(), result.awb);
	std::copy(result.offset.values.begin(), result.offset.values.end(), result.lift.begin());

	/* Each patch through the rounded gains and matrix (the camera was measured under p.awb). */
	static const int colourOf[4] = { 0, 1, 1, 2 }; /* r, gr, gb, b -> r, g, b */
	auto factor = [&](int c) {
		return p.awb[c] > 0 ? result.awb[c] / p.awb[c] : level[colourOf[c]];
	};
	const Vec3 f = { factor(0), (factor(1) + factor(2)) / 2, factor(3) };
	double sum = 0;
	for (unsigned i = 0; i < kChartPatches; i++) {
		Vec3 in, out;
		for (int c = 0; c < 3; c++)
			in[c] = std::min(1.0, camera[i].rgb[c] * f[c]);
		for (int r = 0; r < 3; r++)
			out[r] = result.matrix[r][0] * in[0] + result.matrix[r][1] * in[1] +
				 result.matrix[r][2] * in[2] + result.lift[r] / 4095;
		result.predicted[i] = linearToSrgb(out);
		result.used[i] = std::find(fit.begin(), fit.end(), i) != fit.end();
		result.deltaE[i] = result.used[i] ? deltaE2000(srgbToLab(result.predicted[i]),
							       referenceLab(i, reference))
						  : std::numeric_limits<double>::quiet_NaN();
		if (result.used[i]) {
			sum += result.deltaE[i];
			result.maxDeltaE = std::max(result.maxDeltaE, result.deltaE[i]);
		}
	}
	result.usedCount = unsigned(fit.size());
	result.meanDeltaE = sum / fit.size();
	return true;
}

bool chartNoise(const std::vector<uint8_t> &frame, const StatsRequest &g, const ChartCorners &chart,
		const double black[4], NoiseResult &result, std::string &error)
{
	unsigned site[4];
	if (!checkFrame(frame, g, site, error))
		return false;
	result = NoiseResult();
	const unsigned full = (1u << g.bits) - 1;
	const auto patches = chartPatches(chart);
	for (unsigned i = kFirstGrey; i < kChartPatches; i++) {
		const Region &r = patches[i];
		const unsigned x1 = std::min(r.x + r.width, g.width);
		const unsigned y1 = std::min(r.y + r.height, g.height);
		const double cx = r.x + r.width / 2.0, cy = r.y + r.height / 2.0;
		const auto planes = channelPlanes(frame, g, r, cx, cy);
		GreyNoise out;
		out.patch = i;
		bool usable = true;
		for (int c = 0; c < 4; c++) {
			const ChannelPlane &plane = planes[size_t(c)];
			if (plane.count < 8 ||
			    double(plane.atFull) > kClippedShare * (plane.count + plane.atFull)) {
				usable = false;
				break;
			}
			/* The samples' deviation about the plane. */
			double squares = 0;
			for (unsigned y = r.y; y < y1; y++)
				for (unsigned x = r.x; x < x1; x++) {
					if (site[(y & 1) * 2 + (x & 1)] != unsigned(c))
						continue;
					const unsigned s = rawSample(frame, g.width, x, y);
					if (s == 0 || s >= full)
						continue;
					const double e = s - (plane.level + plane.dx * (x - cx) +
							      plane.dy * (y - cy));
					squares += e * e;
				}
			out.mean[c] = plane.level - black[c];
			out.stddev[c] = std::sqrt(squares / double(plane.count - 3));
			out.snr[c] = out.mean[c] > 0 && out.stddev[c] > 0
					     ? 20 * std::log10(out.mean[c] / out.stddev[c])
					     : 0;
			/* Lit: above black by more than the mean's own noise (a dark frame's
			 * patches land a little above it by chance). */
			usable &= out.mean[c] > 4 * out.stddev[c] / std::sqrt(double(plane.count));
		}
		if (usable)
			result.greys.push_back(out);
	}
	if (result.greys.size() < 2) {
		error = "fewer than two grey patches are lit and unclipped: no noise figure";
		return false;
	}
	for (int c = 0; c < 4; c++) {
		/* variance = read^2 + slope * mean, least squares over the greys. */
		Eigen::Matrix2d a = Eigen::Matrix2d::Zero();
		Eigen::Vector2d b = Eigen::Vector2d::Zero();
		for (const GreyNoise &grey : result.greys) {
			const Eigen::Vector2d u(1, grey.mean[c]);
			a += u * u.transpose();
			b += u * grey.stddev[c] * grey.stddev[c];
		}
		const Eigen::Vector2d fit = a.ldlt().solve(b);
		result.readNoise[c] = std::sqrt(std::max(0.0, fit(0)));
		result.slope[c] = fit(1);
	}
	return true;
}

std::string ccmText(const CcmResult &r)
{
	std::string out;
	char line[200];
	std::snprintf(line, sizeof(line),
		      "ccm matrix (rows r g b; columns r g b), from %u of %u "
		      "patches:\n",
		      r.usedCount, kChartPatches);
	out += line;
	for (int i = 0; i < 3; i++) {
		std::snprintf(line, sizeof(line), "  %8.4f %8.4f %8.4f   row sum %.4f\n",
			      r.matrix[i][0], r.matrix[i][1], r.matrix[i][2],
			      r.matrix[i][0] + r.matrix[i][1] + r.matrix[i][2]);
		out += line;
	}
	std::snprintf(line, sizeof(line),
		      "grey levels (r g b) %.4f %.4f %.4f: awb gain (r gr gb b): %.4f %.4f %.4f "
		      "%.4f\n",
		      r.level[0], r.level[1], r.level[2], r.awb[0], r.awb[1], r.awb[2], r.awb[3]);
	out += line;
	std::snprintf(line, sizeof(line), "ccm offset (r g b): %g %g %g (12-bit codes)\n",
		      r.lift[0], r.lift[1], r.lift[2]);
	out += line;
	std::snprintf(line, sizeof(line),
		      "patch                predicted sRGB    %-9s sRGB   "
		      "dE2000\n",
		      chartReferenceName(r.reference));
	out += line;
	for (unsigned i = 0; i < kChartPatches; i++) {
		const Vec3 s = referenceSrgb(i, r.reference);
		const Vec3 &p = r.predicted[i];
		if (r.used[i])
			std::snprintf(line, sizeof(line),
				      "%2u %-16s %5.1f %5.1f %5.1f  %5.1f %5.1f %5.1f   %6.2f\n",
				      i + 1, kChart[i].name, p[0], p[1], p[2], s[0], s[1], s[2],
				      r.deltaE[i]);
		else
			std::snprintf(line, sizeof(line), "%2u %-16s (clipped: not used)\n", i + 1,
				      kChart[i].name);
		out += line;
	}
	std::snprintf(line, sizeof(line), "predicted dE2000: mean %.2f, max %.2f\n", r.meanDeltaE,
		      r.maxDeltaE);
	return out + line;
}

std::string noiseText(const NoiseResult &r)
{
	static const char *const names[4] = { "r", "gr", "gb", "b" };
	std::string out = "patch          chan    mean(DN)  stddev(DN)  SNR(dB)\n";
	char line[160];
	for (const GreyNoise &g : r.greys)
		for (int c = 0; c < 4; c++) {
			std::snprintf(line, sizeof(line), "%2u %-11s %-4s %10.1f %11.2f %8.1f\n",
				      g.patch + 1, c ? "" : kChart[g.patch].name, names[c],
				      g.mean[c], g.stddev[c], g.snr[c]);
			out += line;
		}
	out += "noise model (variance = read^2 + slope * mean):\n";
	for (int c = 0; c < 4; c++) {
		std::snprintf(line, sizeof(line), "  %-3s read %.2f DN, slope %.4f DN\n", names[c],
			      r.readNoise[c], r.slope[c]);
		out += line;
	}
	return out;
}

bool srgbGamma(const BoardProfile *profile, std::vector<Calibration> &found, std::string &error)
{
	const Field *field = profile ? profile->field("gamma", "curve") : nullptr;
	if (!field) {
		error = "no board profile with the gamma curve field";
		return false;
	}
	const unsigned points = field->count();
	if (points < 2) {
		error = "the profile's gamma curve has " + std::to_string(points) +
			" point(s): a curve needs two at least";
		return false;
	}
	Calibration enable{ "gamma", "enable", { 1 }, "" }, curve{ "gamma", "curve", {}, "" };
	const double top = field->value(field->rawMax);
	for (unsigned i = 0; i < points; i++)
		curve.values.push_back(srgbEncode(i / double(points - 1)) / 255 * top);
	if (!quantiseCalibration(profile, curve, error))
		return false;
	curve.text =
		"gamma curve: the sRGB transfer curve, " + std::to_string(points) + " points\n";
	found = { enable, curve };
	return true;
}

} /* namespace tc */
