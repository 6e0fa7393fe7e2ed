/* SPDX-License-Identifier: MIT */
/*
 * The sensor characterisation's curves as a picture (for a PNG): three
 * panels side by side, each channel in its colour (r red, gr green, gb teal,
 * b blue), on a white ground with grey grid lines, each labelled with its
 * value (in DN, DN^2, microseconds, or the SNR's ratio):
 *   - photon transfer: the temporal variance against the signal, log-log
 *     (grid lines at each decade), the measured steps up to saturation as
 *     dots and the fit (K * signal + intercept) as a line;
 *   - SNR against the signal, log-log: the steps up to saturation as dots and
 *     the model's curve as a line;
 *   - linearity: the signal against the exposure, linear axes from 0 (grid
 *     lines at a round step, some five of them), the steps as dots joined by
 *     a line.
 * A channel that was refused is left out; with none left the picture is empty.
 *
 * The verification across lights as one panel: the mean CIEDE2000 against
 * the light's temperature (linear axes from 0), red dots joined by a line,
 * the max in orange, and the 3x3 limit's mean beside them in grey.
 *
 * The slanted edge's MTF curves as one panel: the MTF against cycles per
 * pixel (linear axes from 0), the first curve in green (the raw green
 * plane's), the second in dark grey (the Y's), a third and on in the other
 * channels' colours; a refused measurement is left out.
 */
#ifndef CLIENT_CALIB_SENSOR_PLOT_H
#define CLIENT_CALIB_SENSOR_PLOT_H

#include <vector>

#include "client/calib/edge_mtf.h"
#include "client/calib/sensor_char.h"
#include "client/core/picture.h"

namespace tc
{

Rgb sensorPlot(const std::vector<SensorFigures> &channels);

struct LightPoint {
	double kelvin = 0;
	double mean = 0, max = 0, limitMean = 0; /* limitMean < 0: not measured */
};
/* The points in order of temperature; an empty picture with none. */
Rgb lightsPlot(std::vector<LightPoint> points);

/* An empty picture when no curve was measured. */
Rgb mtfPlot(const std::vector<EdgeMtf> &curves);

} /* namespace tc */

#endif /* CLIENT_CALIB_SENSOR_PLOT_H */
