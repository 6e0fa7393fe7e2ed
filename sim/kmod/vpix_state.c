// SPDX-License-Identifier: GPL-2.0-only
/*
 * Stores, records and the ioctl table of the simulated ISP driver.
 *
 * Every command is looked up in one table that names the store it reads or
 * writes. A read copies the store into data (at most 20480 bytes) and
 * reports its size (or, for a module, the reported-length override) in len.
 * A write takes the first (store size, at most 20480) bytes of data: the
 * block's len is whatever the last read left, so it says nothing about the
 * write. Every call whose block could be read is recorded, failed ones
 * included, in a ring of at most max_records entries.
 */
#include <linux/errno.h>
#include <linux/minmax.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "vpix_sim.h"

#include "visp_defaults.h"
#include "visp_layout.h"

struct vpix_state vpix;

static const u32 module_sizes[VPIX_MODULE_COUNT] = { VISP_STORE_SIZES };
static const char *const default_names[TOP_SENSOR_COUNT] = { VISP_SENSOR_NAMES };

enum store_kind {
	STORE_MODULE,
	STORE_AE_INFO,
	STORE_AWB_INFO,
	STORE_AE_LIMITS
};

static const struct {
	u32 cmd;
	bool read;
	enum store_kind store;
} commands[] = {
	{ VPIX_CMD_MODULE_READ, true, STORE_MODULE },
	{ VPIX_CMD_MODULE_WRITE, false, STORE_MODULE },
	{ VPIX_CMD_AE_INFO_READ, true, STORE_AE_INFO },
	{ VPIX_CMD_AE_INFO_WRITE, false, STORE_AE_INFO },
	{ VPIX_CMD_AE_LIMITS_WRITE, false, STORE_AE_LIMITS },
	{ VPIX_CMD_AWB_INFO_READ, true, STORE_AWB_INFO },
	{ VPIX_CMD_AWB_INFO_WRITE, false, STORE_AWB_INFO },
};

static void fill_pattern(u8 *bytes, u32 size, u32 seed)
{
	u32 i;

	for (i = 0; i < size; i++)
		bytes[i] = (u8)(i * 7 + seed * 29 + (i >> 8));
}

int vpix_set_buf(struct vpix_buf *buf, const u8 *bytes, u32 len)
{
	u8 *data = kvmalloc(max(len, 1u), GFP_KERNEL);

	if (!data)
		return -ENOMEM;
	if (bytes)
		memcpy(data, bytes, len);
	else
		memset(data, 0, len);
	kvfree(buf->data);
	buf->data = data;
	buf->len = len;
	vpix.stores_gen++;
	return 0;
}

static void put_word(struct vpix_buf *buf, u32 offset, u32 value)
{
	if (offset + 4 <= buf->len)
		memcpy(buf->data + offset, &value, 4);
	vpix.stores_gen++;
}

u32 vpix_top_word(u32 offset)
{
	struct vpix_buf *top = &vpix.modules[0];
	u32 value = 0;

	if (offset + 4 <= top->len)
		memcpy(&value, top->data + offset, 4);
	return value;
}

void vpix_put_top_word(u32 offset, u32 value)
{
	put_word(&vpix.modules[0], offset, value);
}

void vpix_put_name(u32 sensor, const u8 *name, u32 len)
{
	struct vpix_buf *top = &vpix.modules[0];
	u32 offset = sensor * TOP_SENSOR_RECORD_SIZE + TOP_SENSOR_NAME_OFFSET;

	if (sensor >= TOP_SENSOR_COUNT || offset + TOP_SENSOR_NAME_SIZE > top->len)
		return;
	memset(top->data + offset, 0, TOP_SENSOR_NAME_SIZE);
	memcpy(top->data + offset, name, min(len, (u32)TOP_SENSOR_NAME_SIZE - 1));
	vpix.stores_gen++;
}

void vpix_clear_records(void)
{
	u32 i;

	for (i = 0; i < vpix.max_records; i++) {
		kvfree(vpix.records[i]);
		vpix.records[i] = NULL;
	}
	vpix.rec_head = vpix.rec_held = vpix.rec_total = vpix.rec_dropped = 0;
}

/*
 * Stores, records and settings as a freshly loaded driver has them: each
 * store the byte pattern, with the fields the ISP library reads at their
 * untuned values (the host simulator's sim::defaultModule() alike).
 */
void vpix_state_defaults(void)
{
	int id;
	u32 s;

	for (id = 0; id < VPIX_MODULE_COUNT; id++) {
		struct vpix_buf *m = &vpix.modules[id];

		vpix.has_reported[id] = false;
		if (vpix_set_buf(m, NULL, module_sizes[id]))
			continue;
		fill_pattern(m->data, m->len, id);
		if (id != 0)
			visp_store_untuned(id, m->data, m->len);
	}
	for (s = 0; s < TOP_SENSOR_COUNT; s++) {
		vpix_put_name(s, default_names[s], strlen(default_names[s]));
		vpix_put_top_word(s * TOP_SENSOR_RECORD_SIZE + TOP_WDR_ENABLE_OFFSET, 0);
	}
	vpix_put_top_word(TOP_MULTI_SENSOR_MODE_OFFSET, 0);
	if (!vpix_set_buf(&vpix.ae_info, NULL, VISP_AE_INFO_SIZE))
		fill_pattern(vpix.ae_info.data, VISP_AE_INFO_SIZE, 101);
	if (!vpix_set_buf(&vpix.awb_info, NULL, VISP_AWB_INFO_SIZE))
		fill_pattern(vpix.awb_info.data, VISP_AWB_INFO_SIZE, 102);
	vpix_set_buf(&vpix.ae_limits, NULL, VISP_AE_LIMITS_SIZE);
	vpix.fail_all = false;
	vpix_clear_records();
	vpix.line_head = vpix.line_held = 0;

	vpix.raw = (struct vpix_ctl_raw_settings){
		.frame_size = 1920 * 1080 * 2,
		.bit_depth = 10,
		.mode = VPIX_CTL_MODE_NORMAL,
		.second_mode = VPIX_CTL_MODE_SAME,
		.pieces = 8,
		.piece_delay_ms = 2,
	};
	vpix.nv12 = (struct vpix_ctl_nv12_settings){
		.frame_size = 1920 * 1080 * 3 / 2,
		.mode = VPIX_CTL_MODE_NORMAL,
		.pieces = 8,
		.piece_delay_ms = 2,
	};
	vpix_frame_clear(&vpix.last_raw[0]);
	vpix_frame_clear(&vpix.last_raw[1]);
	vpix_frame_clear(&vpix.last_nv12);
	vpix.last_nv12_file[0] = 0;
	vpix_scene_defaults(&vpix.scene);
}

int vpix_state_init(unsigned int max_records)
{
	mutex_init(&vpix.lock);
	mutex_init(&vpix.capture);
	mutex_init(&vpix.ev_lock);
	init_waitqueue_head(&vpix.changed);
	init_waitqueue_head(&vpix.ev_wait);
	init_waitqueue_head(&vpix.idle);
	INIT_KFIFO(vpix.events);

	vpix.max_records = clamp(max_records, 1u, VPIX_CTL_MAX_RECORDS);
	vpix.records = kcalloc(vpix.max_records, sizeof(*vpix.records), GFP_KERNEL);
	vpix.lines = kvcalloc(VPIX_CTL_MAX_LINES, VPIX_CTL_LINE_MAX, GFP_KERNEL);
	vpix.line_len = kcalloc(VPIX_CTL_MAX_LINES, sizeof(*vpix.line_len), GFP_KERNEL);
	if (!vpix.records || !vpix.lines || !vpix.line_len) {
		vpix_state_exit();
		return -ENOMEM;
	}
	vpix_state_defaults();
	return 0;
}

void vpix_state_exit(void)
{
	int id;

	if (vpix.records)
		vpix_clear_records();
	kfree(vpix.records);
	kvfree(vpix.lines);
	kfree(vpix.line_len);
	for (id = 0; id < VPIX_MODULE_COUNT; id++)
		kvfree(vpix.modules[id].data);
	vpix_frame_clear(&vpix.last_raw[0]);
	vpix_frame_clear(&vpix.last_raw[1]);
	vpix_frame_clear(&vpix.last_nv12);
	kvfree(vpix.ae_info.data);
	kvfree(vpix.awb_info.data);
	kvfree(vpix.ae_limits.data);
	memset(&vpix.modules, 0, sizeof(vpix.modules));
	vpix.records = NULL;
	vpix.lines = NULL;
	vpix.line_len = NULL;
}

static struct vpix_buf *store(enum store_kind kind, s32 par_id)
{
	switch (kind) {
	case STORE_MODULE:
		return par_id >= 0 && par_id < VPIX_MODULE_COUNT ? &vpix.modules[par_id] : NULL;
	case STORE_AE_INFO:
		return &vpix.ae_info;
	case STORE_AWB_INFO:
		return &vpix.awb_info;
	case STORE_AE_LIMITS:
		return &vpix.ae_limits;
	}
	return NULL;
}

/* A record of one call: its header and data bytes as the program sent them. */
static struct vpix_record *new_record(const u8 *block, unsigned int cmd)
{
	const u8 *data = block + 16;
	u32 used = VPIX_DATA_SIZE;
	struct vpix_record *r;

	while (used && !data[used - 1])
		used--;
	r = kvmalloc(struct_size(r, data, used), GFP_KERNEL);
	if (!r)
		return NULL;
	r->head = (struct vpix_call){ .cmd = cmd };
	memcpy(&r->head.par_id, block + 0, 4);
	memcpy(&r->head.len, block + 4, 4);
	memcpy(&r->head.opt_param, block + 8, 4);
	memcpy(&r->head.sensor_id, block + 12, 4);
	r->data_len = used;
	memcpy(r->data, data, used);
	return r;
}

/* Under vpix.lock: keeps r (NULL: it could not be made), dropping the oldest when full. */
static void keep_record(struct vpix_record *r)
{
	u32 slot = (vpix.rec_head + vpix.rec_held) % vpix.max_records;

	vpix.rec_total++;
	if (!r) {
		vpix.rec_dropped++;
		return;
	}
	if (vpix.rec_held == vpix.max_records) {
		kvfree(vpix.records[vpix.rec_head]);
		vpix.rec_head = (vpix.rec_head + 1) % vpix.max_records;
		vpix.rec_dropped++;
	} else {
		vpix.rec_held++;
	}
	vpix.records[slot] = r;
}

int vpix_handle(unsigned int cmd, u8 *block, void __user *user)
{
	struct vpix_record *r = new_record(block, cmd);
	struct vpix_buf *bytes = NULL;
	u8 *data = block + 16;
	int i, found = -1, error = 0;
	s32 par_id;

	memcpy(&par_id, block, 4);
	mutex_lock(&vpix.lock);
	for (i = 0; i < ARRAY_SIZE(commands); i++)
		if (commands[i].cmd == cmd)
			found = i;
	if (found >= 0)
		bytes = store(commands[found].store, par_id);
	if (vpix.fail_all)
		error = EIO;
	else if (found < 0)
		error = ENOTTY;
	else if (!bytes)
		error = EINVAL;

	if (!error && commands[found].read) {
		u32 len = bytes->len;

		memcpy(data, bytes->data, min(bytes->len, VPIX_DATA_SIZE));
		if (commands[found].store == STORE_MODULE && vpix.has_reported[par_id])
			len = vpix.reported[par_id];
		memcpy(block + 4, &len, 4);
		/* a block in read-only memory: the program sees EFAULT, and so does the record */
		if (copy_to_user(user, block, VPIX_BLOCK_SIZE))
			error = EFAULT;
	} else if (!error) {
		bytes->len = min(bytes->len, VPIX_DATA_SIZE);
		memcpy(bytes->data, data, bytes->len);
		vpix.stores_gen++;
	}
	if (r) {
		r->head.result = error ? -1 : 0;
		r->head.error = error;
	}
	keep_record(r);
	mutex_unlock(&vpix.lock);
	wake_up_all(&vpix.changed);
	return -error;
}

/* A line written to the control file, kept in a ring of VPIX_CTL_MAX_LINES. */
void vpix_record_line(const u8 *line, u32 len)
{
	u32 slot;

	len = min(len, VPIX_CTL_LINE_MAX - 1);
	mutex_lock(&vpix.lock);
	slot = (vpix.line_head + vpix.line_held) % VPIX_CTL_MAX_LINES;
	if (vpix.line_held == VPIX_CTL_MAX_LINES)
		vpix.line_head = (vpix.line_head + 1) % VPIX_CTL_MAX_LINES;
	else
		vpix.line_held++;
	memcpy(vpix.lines[slot], line, len);
	vpix.line_len[slot] = len;
	mutex_unlock(&vpix.lock);
}

int vpix_inject(u8 kind, u8 mode)
{
	struct vpix_event ev = { .kind = kind, .bytes = { 0, 0, mode } };
	int ret;

	mutex_lock(&vpix.ev_lock);
	ret = kfifo_put(&vpix.events, ev) ? 0 : -ENOSPC;
	mutex_unlock(&vpix.ev_lock);
	wake_up_interruptible_all(&vpix.ev_wait);
	return ret;
}

void vpix_events_reset(void)
{
	mutex_lock(&vpix.ev_lock);
	kfifo_reset(&vpix.events);
	vpix.ev_offset = 0;
	mutex_unlock(&vpix.ev_lock);
}
