/* SPDX-License-Identifier: MIT */
/*
 * The sensor characterisation's figures (client/sensor_char.h) written out:
 * as text for a terminal (the figures, then a row per exposure step) and as
 * one JSON object (the same, the steps as an array), for a command's
 * --json. A refused characterisation writes its refusal alone.
 */
#ifndef CLIENT_SENSOR_REPORT_H
#define CLIENT_SENSOR_REPORT_H

#include <string>

#include "client/sensor_char.h"

namespace tc
{

std::string sensorText(const SensorFigures &f);
std::string sensorJson(const SensorFigures &f);

} /* namespace tc */

#endif /* CLIENT_SENSOR_REPORT_H */
