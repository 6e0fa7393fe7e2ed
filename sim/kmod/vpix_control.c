// SPDX-License-Identifier: GPL-2.0-only
/*
 * The simulated driver's two control paths.
 *
 * "/proc/qv/isp/isp-w02": what a program writes is split into lines (a
 * partial line waits for the rest, or for the close); each line is recorded
 * and a "snapraw S N" line starts a raw capture before the write returns
 * (the commands are the shared core's, sim/core/vcore_control.h).
 *
 * "/dev/vpix_ctl" (root only): the test side's requests, one whole request
 * per write, answered by a response read back from the same open file (see
 * vpix_sim_ctl.h). Each operation is one small function in a table.
 */
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/minmax.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "vcore_control.h"
#include "vpix_sim.h"

/* The control file. */

struct line_buf {
	struct mutex lock; /* writes through one open file may come from several threads */
	u32 len;
	u8 bytes[VPIX_CTL_LINE_MAX];
};

/* One line: recorded, then parsed by the shared core (sim/core/vcore_control.h). */
static void control_line(struct line_buf *lb)
{
	u32 len = min(lb->len, VPIX_CTL_LINE_MAX - 1);
	struct vcore_control command;

	vpix_record_line(lb->bytes, len);
	vcore_control_parse((const char *)lb->bytes, len, &command);
	lb->len = 0;
	if (command.command == VCORE_CONTROL_SNAPRAW)
		vpix_snapraw(command.args[0]);
}

static int isp_w02_open(struct inode *inode, struct file *file)
{
	struct line_buf *lb = kzalloc(sizeof(*lb), GFP_KERNEL);

	if (!lb)
		return -ENOMEM;
	mutex_init(&lb->lock);
	file->private_data = lb;
	return 0;
}

static int isp_w02_release(struct inode *inode, struct file *file)
{
	struct line_buf *lb = file->private_data;

	if (lb->len)
		control_line(lb);
	kfree(lb);
	return 0;
}

static ssize_t isp_w02_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	struct line_buf *lb = file->private_data;
	u8 chunk[64];
	size_t done = 0;

	if (mutex_lock_killable(&lb->lock))
		return -EINTR;
	while (done < count) {
		size_t n = min(count - done, sizeof(chunk)), i;

		if (copy_from_user(chunk, ubuf + done, n)) {
			mutex_unlock(&lb->lock);
			return done ? done : -EFAULT;
		}
		for (i = 0; i < n; i++) {
			if (chunk[i] == '\n')
				control_line(lb);
			else if (lb->len < VPIX_CTL_LINE_MAX - 1)
				lb->bytes[lb->len++] = chunk[i];
		}
		done += n;
	}
	mutex_unlock(&lb->lock);
	return count;
}

static ssize_t isp_w02_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	return 0;
}

static const struct proc_ops isp_w02_ops = {
	.proc_open = isp_w02_open,
	.proc_release = isp_w02_release,
	.proc_write = isp_w02_write,
	.proc_read = isp_w02_read,
	.proc_lseek = noop_llseek,
};

static struct proc_dir_entry *proc_qv;

/* The control device. */

struct ctl_file {
	struct mutex lock;
	u8 *req;  /* header and data of one request */
	u8 *resp; /* header and data of the response */
	size_t resp_len, resp_pos;
};

struct ctl_call {
	u32 arg0, arg1, len;
	const u8 *data;
	u8 *out; /* VPIX_CTL_MAX_DATA bytes */
	u32 out_len;
};

static int put_out(struct ctl_call *c, const void *bytes, u32 len)
{
	len = min(len, VPIX_CTL_MAX_DATA);
	memcpy(c->out, bytes, len);
	c->out_len = len;
	return 0;
}

/* Bytes [offset, offset + chunk) of an object of size bytes; status its size. */
static int out_window(struct ctl_call *c, u64 size, u32 offset)
{
	c->out_len = offset < size ? (u32)min_t(u64, size - offset, VPIX_CTL_MAX_DATA) : 0;
	return (int)min_t(u64, size, INT_MAX);
}

static bool valid_par(u32 par_id)
{
	return par_id < VPIX_MODULE_COUNT;
}

static bool valid_mode(u32 mode)
{
	return mode <= VPIX_CTL_MODE_NO_FILE;
}

static int op_reset(struct ctl_call *c)
{
	int ret;

	mutex_lock(&vpix.capture);
	vpix_stop_writers();
	vpix_render_forget();
	mutex_lock(&vpix.lock);
	ret = vpix_state_defaults();
	mutex_unlock(&vpix.lock);
	mutex_unlock(&vpix.capture);
	vpix_events_reset();
	return ret;
}

static int set_store(struct vcore_buf *buf, struct ctl_call *c)
{
	int ret;

	mutex_lock(&vpix.lock);
	ret = vcore_set_buf(&vpix.stores, buf, c->data, c->len);
	mutex_unlock(&vpix.lock);
	return ret;
}

static int get_store(struct vcore_buf *buf, struct ctl_call *c)
{
	int ret;

	mutex_lock(&vpix.lock);
	put_out(c, buf->data, buf->len);
	ret = buf->len;
	mutex_unlock(&vpix.lock);
	return ret;
}

static int op_set_module(struct ctl_call *c)
{
	return valid_par(c->arg0) ? set_store(&vpix.stores.modules[c->arg0], c) : -EINVAL;
}

static int op_get_module(struct ctl_call *c)
{
	return valid_par(c->arg0) ? get_store(&vpix.stores.modules[c->arg0], c) : -EINVAL;
}

static int set_reported(struct ctl_call *c, bool on)
{
	if (!valid_par(c->arg0))
		return -EINVAL;
	mutex_lock(&vpix.lock);
	vpix.stores.has_reported[c->arg0] = on;
	vpix.stores.reported[c->arg0] = c->arg1;
	mutex_unlock(&vpix.lock);
	return 0;
}

static int op_set_reported_len(struct ctl_call *c)
{
	return set_reported(c, true);
}

static int op_clear_reported_len(struct ctl_call *c)
{
	return set_reported(c, false);
}

static int op_set_ae_info(struct ctl_call *c)
{
	return set_store(&vpix.stores.ae_info, c);
}

static int op_get_ae_info(struct ctl_call *c)
{
	return get_store(&vpix.stores.ae_info, c);
}

static int op_set_awb_info(struct ctl_call *c)
{
	return set_store(&vpix.stores.awb_info, c);
}

static int op_get_awb_info(struct ctl_call *c)
{
	return get_store(&vpix.stores.awb_info, c);
}

static int op_get_ae_limits(struct ctl_call *c)
{
	return get_store(&vpix.stores.ae_limits, c);
}

static int op_set_fail_all(struct ctl_call *c)
{
	mutex_lock(&vpix.lock);
	vpix.stores.fail_all = c->arg0 != 0;
	mutex_unlock(&vpix.lock);
	return 0;
}

static int op_set_sensor_name(struct ctl_call *c)
{
	if (c->arg0 >= TOP_SENSOR_COUNT)
		return -EINVAL;
	mutex_lock(&vpix.lock);
	vcore_put_name(&vpix.stores, c->arg0, c->data, c->len);
	mutex_unlock(&vpix.lock);
	return 0;
}

static int op_set_wdr_enable(struct ctl_call *c)
{
	if (c->arg0 >= TOP_SENSOR_COUNT)
		return -EINVAL;
	mutex_lock(&vpix.lock);
	vcore_put_top_word(&vpix.stores, top_wdr_enable_offset(c->arg0), c->arg1);
	mutex_unlock(&vpix.lock);
	return 0;
}

static int op_set_multi_sensor_mode(struct ctl_call *c)
{
	mutex_lock(&vpix.lock);
	vcore_put_top_word(&vpix.stores, TOP_MULTI_SENSOR_MODE_OFFSET, c->arg0);
	mutex_unlock(&vpix.lock);
	return 0;
}

static int op_ioctl_count(struct ctl_call *c)
{
	struct vpix_ctl_count count;

	mutex_lock(&vpix.lock);
	count.held = vpix.rec_held;
	count.total = vpix.rec_total;
	count.dropped = vpix.rec_dropped;
	mutex_unlock(&vpix.lock);
	put_out(c, &count, sizeof(count));
	return count.held;
}

static int op_get_ioctl(struct ctl_call *c)
{
	struct vpix_ctl_ioctl *out = (struct vpix_ctl_ioctl *)c->out;
	const struct vpix_record *r;
	int ret = -ENOENT;

	mutex_lock(&vpix.lock);
	if (c->arg0 < vpix.rec_held) {
		r = vpix.records[(vpix.rec_head + c->arg0) % vpix.max_records];
		out->cmd = r->head.cmd;
		out->par_id = r->head.par_id;
		out->len = r->head.len;
		out->opt_param = r->head.opt_param;
		out->sensor_id = r->head.sensor_id;
		out->result = r->head.result;
		out->error = r->head.error;
		out->reserved = 0;
		memcpy(out->data, r->data, r->data_len);
		memset(out->data + r->data_len, 0, VPIX_DATA_SIZE - r->data_len);
		c->out_len = sizeof(*out);
		ret = 0;
	}
	mutex_unlock(&vpix.lock);
	return ret;
}

static int op_clear_ioctls(struct ctl_call *c)
{
	mutex_lock(&vpix.lock);
	vpix_clear_records();
	mutex_unlock(&vpix.lock);
	return 0;
}

/* 1 once cond holds, 0 after ms milliseconds; a fatal signal ends the wait. */
#define WAIT_MS(wq, cond, ms)                                                                      \
	({                                                                                         \
		long left = wait_event_killable_timeout(wq, cond, msecs_to_jiffies(ms));           \
		left<0 ? (int)left : left> 0 ? 1 : 0;                                              \
	})

static int op_wait_ioctls(struct ctl_call *c)
{
	if (READ_ONCE(vpix.rec_total) >= c->arg0)
		return 1;
	return WAIT_MS(vpix.changed, READ_ONCE(vpix.rec_total) >= c->arg0, c->arg1);
}

static int op_inject_event(struct ctl_call *c)
{
	return vpix_inject(VPIX_EV_RECORD, (u8)c->arg0);
}

static int op_inject_failed_read(struct ctl_call *c)
{
	return vpix_inject(VPIX_EV_FAIL, 0);
}

static int op_inject_empty_read(struct ctl_call *c)
{
	return vpix_inject(VPIX_EV_EMPTY, 0);
}

static int op_set_raw(struct ctl_call *c)
{
	struct vpix_ctl_raw_settings s;

	if (c->len != sizeof(s))
		return -EINVAL;
	memcpy(&s, c->data, sizeof(s));
	if (!valid_mode(s.mode) ||
	    !(valid_mode(s.second_mode) || s.second_mode == VPIX_CTL_MODE_SAME))
		return -EINVAL;
	mutex_lock(&vpix.lock);
	vpix.raw = s;
	mutex_unlock(&vpix.lock);
	return 0;
}

static int op_get_raw(struct ctl_call *c)
{
	mutex_lock(&vpix.lock);
	put_out(c, &vpix.raw, sizeof(vpix.raw));
	mutex_unlock(&vpix.lock);
	return 0;
}

static int op_set_nv12(struct ctl_call *c)
{
	struct vpix_ctl_nv12_settings s;

	if (c->len != sizeof(s))
		return -EINVAL;
	memcpy(&s, c->data, sizeof(s));
	if (!valid_mode(s.mode))
		return -EINVAL;
	mutex_lock(&vpix.lock);
	vpix.nv12 = s;
	mutex_unlock(&vpix.lock);
	return 0;
}

static int op_get_nv12(struct ctl_call *c)
{
	mutex_lock(&vpix.lock);
	put_out(c, &vpix.nv12, sizeof(vpix.nv12));
	mutex_unlock(&vpix.lock);
	return 0;
}

static int op_set_scene(struct ctl_call *c)
{
	struct vpix_ctl_scene s;

	if (c->len != sizeof(s))
		return -EINVAL;
	memcpy(&s, c->data, sizeof(s));
	if (!vpix_scene_valid(&s))
		return -EINVAL;
	mutex_lock(&vpix.lock);
	vpix.scene = s;
	mutex_unlock(&vpix.lock);
	return 0;
}

static int op_get_scene(struct ctl_call *c)
{
	mutex_lock(&vpix.lock);
	put_out(c, &vpix.scene, sizeof(vpix.scene));
	mutex_unlock(&vpix.lock);
	return 0;
}

/* Serialised with the captures: the library's work is the capture's. */
static int op_time_render(struct ctl_call *c)
{
	int ret;

	mutex_lock(&vpix.capture);
	ret = vpix_render_time(c->arg0);
	mutex_unlock(&vpix.capture);
	return ret;
}

static int op_get_control_writes(struct ctl_call *c)
{
	u64 size = 0, pos = 0;
	u32 i;

	mutex_lock(&vpix.lock);
	for (i = 0; i < vpix.line_held; i++)
		size += vpix.line_len[(vpix.line_head + i) % VPIX_CTL_MAX_LINES] + 1;
	c->out_len = 0;
	for (i = 0; i < vpix.line_held && c->out_len < VPIX_CTL_MAX_DATA; i++) {
		u32 slot = (vpix.line_head + i) % VPIX_CTL_MAX_LINES, k;
		u32 n = vpix.line_len[slot] + 1;

		for (k = 0; k < n && c->out_len < VPIX_CTL_MAX_DATA; k++, pos++)
			if (pos >= c->arg1)
				c->out[c->out_len++] = k + 1 < n ? vpix.lines[slot][k] : '\n';
	}
	mutex_unlock(&vpix.lock);
	return (int)size;
}

static int out_frame(struct ctl_call *c, const struct vpix_frame *last)
{
	struct vpix_frame frame = { 0 };
	int ret;

	mutex_lock(&vpix.lock);
	vpix_frame_set(&frame, last);
	mutex_unlock(&vpix.lock);
	ret = out_window(c, vpix_frame_content(&frame), c->arg1);
	vpix_frame_fill(&frame, c->arg1, c->out, c->out_len);
	vpix_frame_clear(&frame);
	return ret;
}

static int op_get_last_raw(struct ctl_call *c)
{
	return c->arg0 < 2 ? out_frame(c, &vpix.last_raw[c->arg0]) : -EINVAL;
}

static int op_get_last_nv12(struct ctl_call *c)
{
	return out_frame(c, &vpix.last_nv12);
}

static int op_get_last_nv12_file(struct ctl_call *c)
{
	int ret;

	mutex_lock(&vpix.lock);
	ret = strlen(vpix.last_nv12_file);
	put_out(c, vpix.last_nv12_file, ret);
	mutex_unlock(&vpix.lock);
	return ret;
}

static int op_wait_idle(struct ctl_call *c)
{
	if (vpix_writers_idle())
		return 1;
	return WAIT_MS(vpix.idle, vpix_writers_idle(), c->arg0);
}

static int op_nv12_created(struct ctl_call *c)
{
	char path[VPIX_CTL_PATH_MAX];

	if (!c->len || c->len >= sizeof(path) || memchr(c->data, 0, c->len))
		return -EINVAL;
	memcpy(path, c->data, c->len);
	path[c->len] = 0;
	return vpix_nv12_created(path);
}

static const struct {
	u32 op;
	int (*fn)(struct ctl_call *c);
} ops[] = {
	{ VPIX_CTL_OP_RESET, op_reset },
	{ VPIX_CTL_OP_SET_MODULE, op_set_module },
	{ VPIX_CTL_OP_GET_MODULE, op_get_module },
	{ VPIX_CTL_OP_SET_REPORTED_LEN, op_set_reported_len },
	{ VPIX_CTL_OP_CLEAR_REPORTED_LEN, op_clear_reported_len },
	{ VPIX_CTL_OP_SET_AE_INFO, op_set_ae_info },
	{ VPIX_CTL_OP_GET_AE_INFO, op_get_ae_info },
	{ VPIX_CTL_OP_SET_AWB_INFO, op_set_awb_info },
	{ VPIX_CTL_OP_GET_AWB_INFO, op_get_awb_info },
	{ VPIX_CTL_OP_GET_AE_LIMITS, op_get_ae_limits },
	{ VPIX_CTL_OP_SET_FAIL_ALL, op_set_fail_all },
	{ VPIX_CTL_OP_SET_SENSOR_NAME, op_set_sensor_name },
	{ VPIX_CTL_OP_SET_WDR_ENABLE, op_set_wdr_enable },
	{ VPIX_CTL_OP_SET_MULTI_SENSOR_MODE, op_set_multi_sensor_mode },
	{ VPIX_CTL_OP_IOCTL_COUNT, op_ioctl_count },
	{ VPIX_CTL_OP_GET_IOCTL, op_get_ioctl },
	{ VPIX_CTL_OP_CLEAR_IOCTLS, op_clear_ioctls },
	{ VPIX_CTL_OP_WAIT_IOCTLS, op_wait_ioctls },
	{ VPIX_CTL_OP_INJECT_EVENT, op_inject_event },
	{ VPIX_CTL_OP_INJECT_FAILED_READ, op_inject_failed_read },
	{ VPIX_CTL_OP_INJECT_EMPTY_READ, op_inject_empty_read },
	{ VPIX_CTL_OP_SET_RAW, op_set_raw },
	{ VPIX_CTL_OP_GET_RAW, op_get_raw },
	{ VPIX_CTL_OP_SET_NV12, op_set_nv12 },
	{ VPIX_CTL_OP_GET_NV12, op_get_nv12 },
	{ VPIX_CTL_OP_SET_SCENE, op_set_scene },
	{ VPIX_CTL_OP_GET_SCENE, op_get_scene },
	{ VPIX_CTL_OP_TIME_RENDER, op_time_render },
	{ VPIX_CTL_OP_GET_CONTROL_WRITES, op_get_control_writes },
	{ VPIX_CTL_OP_GET_LAST_RAW, op_get_last_raw },
	{ VPIX_CTL_OP_GET_LAST_NV12, op_get_last_nv12 },
	{ VPIX_CTL_OP_GET_LAST_NV12_FILE, op_get_last_nv12_file },
	{ VPIX_CTL_OP_WAIT_IDLE, op_wait_idle },
	{ VPIX_CTL_OP_NV12_CREATED, op_nv12_created },
};

static int ctl_open(struct inode *inode, struct file *file)
{
	struct ctl_file *cf = kzalloc(sizeof(*cf), GFP_KERNEL);

	if (!cf)
		return -ENOMEM;
	mutex_init(&cf->lock);
	cf->req = kvmalloc(sizeof(struct vpix_ctl_req) + VPIX_CTL_MAX_DATA, GFP_KERNEL);
	cf->resp = kvmalloc(sizeof(struct vpix_ctl_resp) + VPIX_CTL_MAX_DATA, GFP_KERNEL);
	if (!cf->req || !cf->resp) {
		kvfree(cf->req);
		kvfree(cf->resp);
		kfree(cf);
		return -ENOMEM;
	}
	file->private_data = cf;
	return 0;
}

static int ctl_release(struct inode *inode, struct file *file)
{
	struct ctl_file *cf = file->private_data;

	kvfree(cf->req);
	kvfree(cf->resp);
	kfree(cf);
	return 0;
}

static ssize_t ctl_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	struct ctl_file *cf = file->private_data;
	struct vpix_ctl_req req;
	struct vpix_ctl_resp resp;
	struct ctl_call call;
	int i, status = -EOPNOTSUPP;

	if (count < sizeof(req) || count > sizeof(req) + VPIX_CTL_MAX_DATA)
		return -EINVAL;
	if (mutex_lock_killable(&cf->lock))
		return -EINTR;
	cf->resp_len = cf->resp_pos = 0;
	if (copy_from_user(cf->req, ubuf, count)) {
		mutex_unlock(&cf->lock);
		return -EFAULT;
	}
	memcpy(&req, cf->req, sizeof(req));
	if (req.len != count - sizeof(req)) {
		mutex_unlock(&cf->lock);
		return -EINVAL;
	}
	call = (struct ctl_call){
		.arg0 = req.arg0,
		.arg1 = req.arg1,
		.len = req.len,
		.data = cf->req + sizeof(req),
		.out = cf->resp + sizeof(resp),
	};
	for (i = 0; i < ARRAY_SIZE(ops); i++)
		if (ops[i].op == req.op)
			status = ops[i].fn(&call);
	resp.status = status;
	resp.len = status < 0 ? 0 : call.out_len;
	memcpy(cf->resp, &resp, sizeof(resp));
	cf->resp_len = sizeof(resp) + resp.len;
	mutex_unlock(&cf->lock);
	return count;
}

static ssize_t ctl_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	struct ctl_file *cf = file->private_data;
	size_t n;

	if (mutex_lock_killable(&cf->lock))
		return -EINTR;
	n = min(count, cf->resp_len - cf->resp_pos);
	if (n && copy_to_user(ubuf, cf->resp + cf->resp_pos, n)) {
		mutex_unlock(&cf->lock);
		return -EFAULT;
	}
	cf->resp_pos += n;
	mutex_unlock(&cf->lock);
	return n;
}

static const struct file_operations ctl_fops = {
	.owner = THIS_MODULE,
	.open = ctl_open,
	.release = ctl_release,
	.write = ctl_write,
	.read = ctl_read,
	.llseek = noop_llseek,
};

static struct miscdevice ctl_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "vpix_ctl",
	.fops = &ctl_fops,
	.mode = 0600,
};

int vpix_control_init(void)
{
	struct proc_dir_entry *isp;
	int ret;

	proc_qv = proc_mkdir("qv", NULL);
	isp = proc_qv ? proc_mkdir("isp", proc_qv) : NULL;
	if (!isp || !proc_create("isp-w02", 0644, isp, &isp_w02_ops)) {
		proc_remove(proc_qv);
		return -ENOMEM;
	}
	ret = misc_register(&ctl_device);
	if (ret)
		proc_remove(proc_qv);
	return ret;
}

void vpix_control_exit(void)
{
	misc_deregister(&ctl_device);
	proc_remove(proc_qv);
}
