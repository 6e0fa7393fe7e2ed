/* SPDX-License-Identifier: MIT */
/*
 * Sensor-setting files (see vpix_sensor_file.h).
 *
 * The sensor name comes from the driver's top block, which a client can
 * write, so it is checked before it forms a path: a name with a '/', a name
 * not ended by a zero byte inside its field, or one whose path would not fit
 * the 64-byte buffer is refused with a line, and the reply stays all zero.
 * A sensor id above 2 has no record and is refused the same way. Lines that
 * show the name (or a path or label made from it) escape its unprintable
 * bytes: a client could otherwise forge log lines or drive the terminal.
 */
#include "isp/vpix_sensor_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/heap_buffer.h"
#include "common/log.h"
#include "common/printable.h"
#include "common/unique_fd.h"
#include "isp/top_params.h"

#if TS_HAS_TAG_PARTITION
#include "iqtag/iq_tag.h"
#include "iqtag/iq_tag_layout.h"
#endif

namespace
{

constexpr size_t PATH_SIZE = 64;
/* A name (or a path or label made from it) in its escaped form. */
constexpr size_t SHOWN_SIZE = PRINTABLE_SIZE(size_t(TOP_SENSOR_NAME_MAX));

/* Reads up to size bytes of the sensor's file into buf, announcing it with label. */
void readSensorFile(uint32_t sensorId, uint32_t size, uint8_t *buf, const char *label)
{
	char name[TOP_SENSOR_NAME_MAX];
	if (!top_sensor_name(sensorId, name)) {
		printf("vpix_get_bin: sensor %u has no usable name, nothing read\n", sensorId);
		return;
	}
	char shown[SHOWN_SIZE];
	if (strchr(name, '/')) {
		printf("vpix_get_bin: sensor name \"%s\" contains '/', refused\n",
		       printable(name, shown, sizeof(shown)));
		return;
	}
	char path[PATH_SIZE];
	int len = snprintf(path, sizeof(path), "/etc/sensor/%s-m71.bin", name);
	if (len < 0 || size_t(len) >= sizeof(path)) {
		printf("vpix_get_bin: path for sensor name \"%s\" exceeds %u bytes, refused\n",
		       printable(name, shown, sizeof(shown)), unsigned(sizeof(path) - 1));
		return;
	}

	ts_line("%s%s", label, printable(path, shown, sizeof(shown)));
	UniqueFd fd(open(path, O_RDONLY));
	if (!fd.isValid()) {
		printf("open error !\n");
		return;
	}
	ssize_t n = read(fd.get(), buf, size);
	(void)n;
}

#if TS_HAS_TAG_PARTITION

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
	char label[PATH_SIZE];
	if (snprintf(label, sizeof(label), "%s-m71.bin", name) < 0)
		label[0] = '\0';
	char shown[SHOWN_SIZE];
	ts_line("Battery:file name is %s", printable(label, shown, sizeof(shown)));

	const IqTagArea where = iqtag_area_of(top_multi_sensor_mode(), sensorId);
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
