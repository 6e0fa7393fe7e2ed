/* SPDX-License-Identifier: MIT */
/*
 * The stores and the command table of the simulated driver (see
 * vcore_stores.h).
 */
#include "vcore_stores.h"

#include "visp_awb.h"
#include "visp_defaults.h"
#include "visp_layout.h"

static const uint32_t module_sizes[VPIX_MODULE_COUNT] = { VISP_STORE_SIZES };
static const char *const default_names[TOP_SENSOR_COUNT] = { VISP_SENSOR_NAMES };

enum store_kind {
	STORE_MODULE,
	STORE_AE_INFO,
	STORE_AWB_INFO,
	STORE_AE_LIMITS
};

static const struct {
	uint32_t cmd;
	uint8_t read;
	uint8_t store; /* enum store_kind */
} commands[] = {
	{ VPIX_CMD_MODULE_READ, 1, STORE_MODULE },
	{ VPIX_CMD_MODULE_WRITE, 0, STORE_MODULE },
	{ VPIX_CMD_AE_INFO_READ, 1, STORE_AE_INFO },
	{ VPIX_CMD_AE_INFO_WRITE, 0, STORE_AE_INFO },
	{ VPIX_CMD_AE_LIMITS_WRITE, 0, STORE_AE_LIMITS },
	{ VPIX_CMD_AWB_INFO_READ, 1, STORE_AWB_INFO },
	{ VPIX_CMD_AWB_INFO_WRITE, 0, STORE_AWB_INFO },
};

static uint32_t min_u32(uint32_t a, uint32_t b)
{
	return a < b ? a : b;
}

static void put_word(uint8_t *data, uint32_t len, uint32_t offset, uint32_t value)
{
	if (data && offset + 4 <= len)
		memcpy(data + offset, &value, 4);
}

static void put_name(uint8_t *data, uint32_t len, uint32_t sensor, const uint8_t *name,
		     uint32_t name_len)
{
	uint32_t offset = top_sensor_name_offset(sensor);

	if (!data || sensor >= TOP_SENSOR_COUNT || offset + TOP_SENSOR_NAME_SIZE > len)
		return;
	memset(data + offset, 0, TOP_SENSOR_NAME_SIZE);
	memcpy(data + offset, name, min_u32(name_len, TOP_SENSOR_NAME_SIZE - 1));
}

uint32_t vcore_module_size(int32_t par_id)
{
	return par_id >= 0 && par_id < VPIX_MODULE_COUNT ? module_sizes[par_id] : 0;
}

void vcore_default_bytes(int32_t par_id, uint8_t *data, uint32_t len)
{
	uint32_t seed = par_id < 0 ? (uint32_t)-par_id : (uint32_t)par_id, i;

	for (i = 0; i < len; i++)
		data[i] = (uint8_t)(i * 7 + seed * 29 + (i >> 8));
	if (par_id == VPIX_ID_TOP) {
		for (i = 0; i < TOP_SENSOR_COUNT; i++) {
			put_name(data, len, i, (const uint8_t *)default_names[i],
				 (uint32_t)strlen(default_names[i]));
			put_word(data, len, top_wdr_enable_offset(i), 0);
		}
		put_word(data, len, TOP_MULTI_SENSOR_MODE_OFFSET, 0);
	} else if (par_id > 0) {
		/* The fields the simulated ISP reads start untuned. */
		visp_store_untuned((uint32_t)par_id, data, len);
	} else if (par_id == VCORE_AWB_INFO) {
		/* No white-balance decision yet: its fields zero (source 0). */
		struct visp_awb none;

		memset(&none, 0, sizeof(none));
		visp_awb_info_put(&none, data, len);
	}
}

int vcore_set_buf(struct vcore_stores *s, struct vcore_buf *buf, const uint8_t *bytes, uint32_t len)
{
	uint8_t *data = (uint8_t *)vcore_alloc(len ? len : 1);

	if (!data)
		return -ENOMEM;
	if (bytes)
		memcpy(data, bytes, len);
	else
		memset(data, 0, len);
	vcore_free(buf->data);
	buf->data = data;
	buf->len = len;
	s->gen++;
	return 0;
}

/* A fresh store of len bytes: the default bytes of par_id, or zeros (par_id 0 only with zeros). */
static int set_default(struct vcore_stores *s, struct vcore_buf *buf, int32_t par_id, uint32_t len,
		       int zeros)
{
	int ret = vcore_set_buf(s, buf, NULL, len);

	if (!ret && !zeros)
		vcore_default_bytes(par_id, buf->data, len);
	return ret;
}

int vcore_stores_defaults(struct vcore_stores *s)
{
	int32_t id;
	int ret = 0;

	for (id = 0; id < VPIX_MODULE_COUNT; id++) {
		s->has_reported[id] = 0;
		s->reported[id] = 0;
		s->fail_writes[id] = 0;
		ret |= set_default(s, &s->modules[id], id, module_sizes[id], 0);
	}
	ret |= set_default(s, &s->ae_info, VCORE_AE_INFO, VISP_AE_INFO_SIZE, 0);
	ret |= set_default(s, &s->awb_info, VCORE_AWB_INFO, VISP_AWB_INFO_SIZE, 0);
	ret |= set_default(s, &s->ae_limits, 0, VISP_AE_LIMITS_SIZE, 1);
	s->fail_all = 0;
	return ret ? -ENOMEM : 0;
}

void vcore_stores_free(struct vcore_stores *s)
{
	int id;

	for (id = 0; id < VPIX_MODULE_COUNT; id++)
		vcore_free(s->modules[id].data);
	vcore_free(s->ae_info.data);
	vcore_free(s->awb_info.data);
	vcore_free(s->ae_limits.data);
	memset(s, 0, sizeof(*s));
}

uint32_t vcore_top_word(const struct vcore_stores *s, uint32_t offset)
{
	const struct vcore_buf *top = &s->modules[VPIX_ID_TOP];
	uint32_t value = 0;

	if (top->data && offset + 4 <= top->len)
		memcpy(&value, top->data + offset, 4);
	return value;
}

void vcore_put_top_word(struct vcore_stores *s, uint32_t offset, uint32_t value)
{
	put_word(s->modules[VPIX_ID_TOP].data, s->modules[VPIX_ID_TOP].len, offset, value);
	s->gen++;
}

void vcore_put_awb_info(struct vcore_stores *s, const struct visp_awb *decision)
{
	if (s->awb_info.data && decision->source != VISP_AWB_NONE)
		visp_awb_info_put(decision, s->awb_info.data, s->awb_info.len);
}

void vcore_put_name(struct vcore_stores *s, uint32_t sensor, const uint8_t *name, uint32_t len)
{
	put_name(s->modules[VPIX_ID_TOP].data, s->modules[VPIX_ID_TOP].len, sensor, name, len);
	s->gen++;
}

static struct vcore_buf *store(struct vcore_stores *s, uint8_t kind, int32_t par_id)
{
	switch (kind) {
	case STORE_MODULE:
		return par_id >= 0 && par_id < VPIX_MODULE_COUNT ? &s->modules[par_id] : NULL;
	case STORE_AE_INFO:
		return &s->ae_info;
	case STORE_AWB_INFO:
		return &s->awb_info;
	case STORE_AE_LIMITS:
		return &s->ae_limits;
	}
	return NULL;
}

int vcore_handle(struct vcore_stores *s, uint32_t cmd, uint8_t *block, int *read)
{
	uint8_t *data = block + 16;
	struct vcore_buf *bytes = NULL;
	int found = -1, i;
	int32_t par_id;

	*read = 0;
	memcpy(&par_id, block, 4);
	for (i = 0; i < (int)(sizeof(commands) / sizeof(commands[0])); i++)
		if (commands[i].cmd == cmd)
			found = i;
	if (found >= 0)
		bytes = store(s, commands[found].store, par_id);
	if (s->fail_all)
		return EIO;
	if (found < 0)
		return ENOTTY;
	if (!bytes || !bytes->data)
		return EINVAL;
	if (commands[found].read) {
		uint32_t len = bytes->len;

		memcpy(data, bytes->data, min_u32(bytes->len, VPIX_DATA_SIZE));
		if (commands[found].store == STORE_MODULE && s->has_reported[par_id])
			len = s->reported[par_id];
		memcpy(block + 4, &len, 4);
		*read = 1;
		return 0;
	}
	if (commands[found].store == STORE_MODULE && s->fail_writes[par_id])
		return EIO;
	bytes->len = min_u32(bytes->len, VPIX_DATA_SIZE);
	memcpy(bytes->data, data, bytes->len);
	s->gen++;
	return 0;
}
