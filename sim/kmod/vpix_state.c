// SPDX-License-Identifier: GPL-2.0-only
/*
 * The kernel's side of the simulated driver's state: the stores and the
 * ioctl table are the shared core's (sim/core/vcore_stores.h, the host
 * simulator's too); here are the record of calls, the control lines, the
 * events and the frame settings of a fresh driver.
 *
 * Every call whose block could be read is recorded, failed ones included,
 * in a ring of at most max_records entries.
 */
#include <linux/errno.h>
#include <linux/minmax.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "vpix_sim.h"

struct vpix_state vpix;

void vpix_clear_records(void)
{
	u32 i;

	for (i = 0; i < vpix.max_records; i++) {
		kvfree(vpix.records[i]);
		vpix.records[i] = NULL;
	}
	vpix.rec_head = vpix.rec_held = vpix.rec_total = vpix.rec_dropped = 0;
}

/* Stores (the core's defaults), records and settings as a freshly loaded driver has them. */
int vpix_state_defaults(void)
{
	int ret = vcore_stores_defaults(&vpix.stores);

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
	vpix.captures = 0;
	return ret;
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
	if (vpix_state_defaults()) {
		vpix_state_exit();
		return -ENOMEM;
	}
	return 0;
}

void vpix_state_exit(void)
{
	if (vpix.records)
		vpix_clear_records();
	kfree(vpix.records);
	kvfree(vpix.lines);
	kfree(vpix.line_len);
	vcore_stores_free(&vpix.stores);
	vpix_frame_clear(&vpix.last_raw[0]);
	vpix_frame_clear(&vpix.last_raw[1]);
	vpix_frame_clear(&vpix.last_nv12);
	vpix.records = NULL;
	vpix.lines = NULL;
	vpix.line_len = NULL;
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
	int read, error;

	mutex_lock(&vpix.lock);
	error = vcore_handle(&vpix.stores, cmd, block, &read);
	/* a block in read-only memory: the program sees EFAULT, and so does the record */
	if (!error && read && copy_to_user(user, block, VPIX_BLOCK_SIZE))
		error = EFAULT;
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
