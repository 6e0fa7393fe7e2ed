/*
 * Sensor-setting files (see vpix_sensor_file.h).
 *
 * The sensor name comes from the driver's top block, which a client can
 * write, so it is checked before it forms a path: a name with a '/', a name
 * not ended by a zero byte inside its field, or one whose path would not fit
 * the 64-byte buffer is refused with a line, and the reply stays all zero.
 * A sensor id above 2 has no record and is refused the same way.
 */
#include "isp/vpix_sensor_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/heap_buffer.h"
#include "common/unique_fd.h"
#include "isp/top_params.h"
#include "server/log.h"

#if TS_HAS_TAG_PARTITION
#include "iqtag/iq_tag.h"
#include "iqtag/iq_tag_layout.h"
#endif

namespace
{

constexpr size_t PATH_SIZE = 64;

/* Reads up to size bytes of the sensor's file into buf, announcing it with label. */
void readSensorFile(uint32_t sensorId, uint32_t size, uint8_t *buf, const char *label)
{
	char name[TOP_SENSOR_NAME_MAX];
	if (!top_sensor_name(sensorId, name)) {
		printf("vpix_get_bin: sensor %u has no usable name, nothing read\n", sensorId);
		return;
	}
	if (strchr(name, '/')) {
		printf("vpix_get_bin: sensor name \"%s\" contains '/', refused\n", name);
		return;
	}
	char path[PATH_SIZE];
	int len = snprintf(path, sizeof(path), "/etc/sensor/%s-m71.bin", name);
	if (len < 0 || size_t(len) >= sizeof(path)) {
		printf("vpix_get_bin: path for sensor name \"%s\" exceeds %u bytes, refused\n",
		       name, unsigned(sizeof(path) - 1));
		return;
	}

	ts_line("%s%s", label, path);
	UniqueFd fd(open(path, O_RDONLY));
	if (!fd.isValid()) {
		printf("open error !\n");
		return;
	}
	ssize_t n = read(fd.get(), buf, size);
	(void)n;
}

#if TS_HAS_TAG_PARTITION

struct TagArea {
	int area;
	int offset;
};

/* Block area by layout: single sensor; two sensors, sensor 0; two sensors, the other. */
const TagArea tagAreas[] = {
	{ 1, 0x10000 },
	{ 2, 0x14000 },
	{ 3, 0x47000 },
};

const TagArea &tagArea(uint32_t sensorId)
{
	uint32_t mode = top_multi_sensor_mode();
	if (mode != 2 && mode != 3)
		return tagAreas[0];
	return tagAreas[sensorId == 0 ? 1 : 2];
}

/* The tag block's data; a shorter buffer gets its first size bytes. */
void readTagPartition(uint32_t sensorId, uint32_t size, uint8_t *buf)
{
	char name[TOP_SENSOR_NAME_MAX];
	if (!top_sensor_exists(sensorId)) {
		printf("vpix_get_bin: sensor %u has no record, nothing read\n", sensorId);
		return;
	}
	top_sensor_name(sensorId, name);

	/* The label only names the block in the log; it is cut like the path buffer. */
	ts_line("Battery:file name is %.*s-m71.bin", int(PATH_SIZE - 1 - 8), name);

	const TagArea &where = tagArea(sensorId);
	if (size >= IQTAG_DELIVER_SIZE) {
		Read_camera_iq_from_tag(where.area, where.offset, buf);
		return;
	}

	HeapBuffer data(IQTAG_DELIVER_SIZE);
	if (!data.isValid()) {
		printf("vpix_get_bin: no memory for the tag data\n");
		return;
	}
	if (Read_camera_iq_from_tag(where.area, where.offset, data.data()) == 0)
		memcpy(buf, data.data(), size);
}

#endif

} /* namespace */

#if TS_HAS_TAG_PARTITION

int vpix_get_bin(uint32_t sensorId, uint32_t size, uint8_t *buf, uint32_t source)
{
	if (source != 0)
		readTagPartition(sensorId, size, buf);
	else
		readSensorFile(sensorId, size, buf, "IPC:file name is ");
	return 0;
}

#else

int vpix_get_bin(uint32_t sensorId, uint32_t size, uint8_t *buf)
{
	readSensorFile(sensorId, size, buf, "fine name is ");
	return 0;
}

#endif
