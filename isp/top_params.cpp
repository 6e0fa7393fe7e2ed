/* SPDX-License-Identifier: MIT */
/* Bounded reads of the top-parameter snapshot (see top_params.h). */
#include "isp/top_params.h"

#include <string.h>

#include "isp/vpix_context.h"

static_assert(TOP_WDR_ENABLE_OFFSET - TOP_SENSOR_NAME_OFFSET == TOP_SENSOR_NAME_MAX,
	      "the name field runs up to wdrEnable");

namespace
{

uint32_t loadWord(uint32_t offset)
{
	uint32_t v;
	memcpy(&v, initPar + offset, sizeof(v));
	return v;
}

} /* namespace */

bool top_sensor_exists(uint32_t sensorId)
{
	return sensorId < TOP_SENSOR_COUNT;
}

uint32_t top_wdr_enable(uint32_t sensorId)
{
	if (!top_sensor_exists(sensorId))
		return 0;
	return loadWord(top_wdr_enable_offset(sensorId));
}

uint32_t top_multi_sensor_mode()
{
	return loadWord(TOP_MULTI_SENSOR_MODE_OFFSET);
}

bool top_sensor_name(uint32_t sensorId, char name[TOP_SENSOR_NAME_MAX])
{
	name[0] = '\0';
	if (!top_sensor_exists(sensorId))
		return false;
	const uint8_t *field = initPar + sensorId * TOP_SENSOR_RECORD_SIZE + TOP_SENSOR_NAME_OFFSET;
	const void *end = memchr(field, 0, TOP_SENSOR_NAME_MAX);
	if (!end)
		return false;
	memcpy(name, field, static_cast<size_t>(static_cast<const uint8_t *>(end) - field) + 1);
	return true;
}
