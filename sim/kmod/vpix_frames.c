// SPDX-License-Identifier: GPL-2.0-only
/*
 * Frames of the simulated ISP driver: the kernel's side. The patterns, the
 * bytes at any offset and the plan of the pieces are the shared core's
 * (sim/core/vcore_frames.h, the host simulator's too); here are the writer
 * threads and the captures.
 *
 * Nothing of a pattern frame is held in memory: a writer computes each
 * piece as it writes it, and the control device computes what the last
 * capture wrote. A scene's frame is rendered at the capture (vpix_render.c)
 * and its pieces are copied out of the image. A pause of pieceDelay comes
 * before every piece. Each writer is a kernel thread that owns its file.
 */
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/kthread.h>
#include <linux/ktime.h>
#include <linux/minmax.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "vpix_sim.h"

#define CHUNK (16 * 1024)

/* The control device's modes are the core's. */
static_assert((int)VPIX_CTL_MODE_NORMAL == (int)VCORE_MODE_NORMAL &&
	      (int)VPIX_CTL_MODE_NEVER_COMPLETE == (int)VCORE_MODE_NEVER_COMPLETE &&
	      (int)VPIX_CTL_MODE_OVERSHOOT == (int)VCORE_MODE_OVERSHOOT &&
	      (int)VPIX_CTL_MODE_NO_FILE == (int)VCORE_MODE_NO_FILE);

void vpix_raw_frame(struct vpix_frame *f, const struct vpix_ctl_raw_settings *s, u32 index,
		    u32 mode)
{
	*f = (struct vpix_frame){ .valid = true, .delay_ms = s->piece_delay_ms };
	vcore_raw_frame(&f->shape, s->frame_size, s->bit_depth, s->width, s->pieces, index, mode);
}

void vpix_nv12_frame(struct vpix_frame *f, const struct vpix_ctl_nv12_settings *s)
{
	*f = (struct vpix_frame){ .valid = true, .delay_ms = s->piece_delay_ms };
	vcore_nv12_frame(&f->shape, s->frame_size, s->width, s->height, s->pieces, s->mode);
}

u64 vpix_frame_content(const struct vpix_frame *f)
{
	return f->valid ? vcore_frame_content(&f->shape) : 0;
}

void vpix_frame_fill(const struct vpix_frame *f, u64 offset, u8 *buf, size_t n)
{
	vcore_frame_fill(&f->shape, f->image ? f->image->data : NULL, f->image ? f->image->size : 0,
			 offset, buf, n);
}

/* A high-resolution sleep (a tick is 4 ms here), cut short by kthread_stop(). */
static void pause_ms(u32 ms)
{
	ktime_t delay = ms_to_ktime(ms);

	set_current_state(TASK_INTERRUPTIBLE);
	if (!kthread_should_stop())
		schedule_hrtimeout(&delay, HRTIMER_MODE_REL);
	__set_current_state(TASK_RUNNING);
}

static int writer_run(void *arg)
{
	struct vpix_writer *w = arg;
	struct vcore_piece_iter it = { 0 };
	u64 offset, len;

	while (!kthread_should_stop() && vcore_next_piece(&w->frame.shape, &it, &offset, &len)) {
		pause_ms(w->frame.delay_ms);
		while (len && !kthread_should_stop()) {
			size_t n = min_t(u64, len, CHUNK);
			loff_t pos = offset;
			ssize_t done;

			vpix_frame_fill(&w->frame, offset, w->buf, n);
			done = kernel_write(w->file, w->buf, n, &pos);
			if (done <= 0)
				break;
			offset += done;
			len -= done;
		}
	}
	fput(w->file);
	w->file = NULL;
	WRITE_ONCE(w->busy, false);
	wake_up_all(&vpix.idle);

	/* kthread_stop() collects the thread */
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

static void writer_stop(struct vpix_writer *w)
{
	if (!w->task) {
		vpix_frame_clear(&w->frame);
		return;
	}
	kthread_stop(w->task);
	w->task = NULL;
	/* A thread stopped before it ran never took its file. */
	if (w->file) {
		fput(w->file);
		w->file = NULL;
	}
	vpix_frame_clear(&w->frame);
	WRITE_ONCE(w->busy, false);
	wake_up_all(&vpix.idle);
}

/* Under vpix.capture: takes over file. */
static void writer_start(struct vpix_writer *w, struct file *file, const struct vpix_frame *frame)
{
	struct task_struct *task;

	writer_stop(w);
	w->file = file;
	vpix_frame_set(&w->frame, frame);
	WRITE_ONCE(w->busy, true);
	task = kthread_run(writer_run, w, "vpix_frame%d", w->id);
	if (IS_ERR(task)) {
		pr_warn("vpix_sim: frame writer not started: %ld\n", PTR_ERR(task));
		fput(file);
		w->file = NULL;
		vpix_frame_clear(&w->frame);
		WRITE_ONCE(w->busy, false);
		wake_up_all(&vpix.idle);
		return;
	}
	w->task = task;
}

void vpix_stop_writers(void)
{
	int i;

	for (i = 0; i < VPIX_WRITERS; i++)
		writer_stop(&vpix.writers[i]);
}

bool vpix_writers_idle(void)
{
	int i;

	for (i = 0; i < VPIX_WRITERS; i++)
		if (READ_ONCE(vpix.writers[i].busy))
			return false;
	return true;
}

/*
 * "snapraw 0 1" serves sensor 0, "snapraw 1 1" any other: the WDR flag of
 * top record 0 or 1 decides whether a second frame goes to snap1.raw. The
 * files are created or emptied here, before the control write returns;
 * with stall_ms set the write then hangs that long, or until a signal.
 */
void vpix_snapraw(u32 sensor)
{
	static const char *const paths[2] = { "/tmp/snap0.raw", "/tmp/snap1.raw" };
	struct vpix_ctl_raw_settings settings;
	u32 wdr, frames, i;

	mutex_lock(&vpix.capture);
	writer_stop(&vpix.writers[0]);
	writer_stop(&vpix.writers[1]);

	mutex_lock(&vpix.lock);
	settings = vpix.raw;
	wdr = vcore_top_word(&vpix.stores, top_wdr_enable_offset(sensor == 0 ? 0 : 1));
	vpix_frame_clear(&vpix.last_raw[0]);
	vpix_frame_clear(&vpix.last_raw[1]);
	mutex_unlock(&vpix.lock);

	frames = wdr ? 2 : 1;
	for (i = 0; i < frames; i++) {
		u32 mode = settings.mode;
		struct vpix_frame frame;
		struct file *file;

		if (i == 1 && settings.second_mode != VPIX_CTL_MODE_SAME)
			mode = settings.second_mode;
		if (mode == VPIX_CTL_MODE_NO_FILE)
			continue;
		file = filp_open(paths[i], O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE, 0644);
		if (IS_ERR(file)) {
			pr_warn("vpix_sim: %s not created: %ld\n", paths[i], PTR_ERR(file));
			continue;
		}
		vpix_raw_frame(&frame, &settings, i, mode);
		vpix_render_raw_frame(&frame, &settings, i);
		mutex_lock(&vpix.lock);
		vpix_frame_set(&vpix.last_raw[i], &frame);
		mutex_unlock(&vpix.lock);
		writer_start(&vpix.writers[i], file, &frame);
		vpix_frame_clear(&frame);
	}
	mutex_unlock(&vpix.capture);
	if (settings.stall_ms)
		msleep_interruptible(settings.stall_ms);
}

/* A new NV12 frame file at path (made empty by the daemon): filled in pieces. */
int vpix_nv12_created(const char *path)
{
	struct vpix_ctl_nv12_settings settings;
	struct vpix_frame frame;
	struct file *file;
	int ret = 0;

	mutex_lock(&vpix.capture);
	writer_stop(&vpix.writers[VPIX_NV12_WRITER]);
	mutex_lock(&vpix.lock);
	settings = vpix.nv12;
	strscpy(vpix.last_nv12_file, path, sizeof(vpix.last_nv12_file));
	vpix_frame_clear(&vpix.last_nv12);
	mutex_unlock(&vpix.lock);

	if (settings.mode != VPIX_CTL_MODE_NO_FILE) {
		file = filp_open(path, O_WRONLY | O_LARGEFILE, 0);
		if (IS_ERR(file)) {
			ret = PTR_ERR(file);
		} else {
			vpix_nv12_frame(&frame, &settings);
			vpix_render_nv12_frame(&frame, &settings);
			mutex_lock(&vpix.lock);
			vpix_frame_set(&vpix.last_nv12, &frame);
			mutex_unlock(&vpix.lock);
			writer_start(&vpix.writers[VPIX_NV12_WRITER], file, &frame);
			vpix_frame_clear(&frame);
		}
	}
	mutex_unlock(&vpix.capture);
	return ret;
}

int vpix_frames_init(void)
{
	int i;

	for (i = 0; i < VPIX_WRITERS; i++) {
		vpix.writers[i].id = i;
		vpix.writers[i].buf = kmalloc(CHUNK, GFP_KERNEL);
		if (!vpix.writers[i].buf) {
			vpix_frames_exit();
			return -ENOMEM;
		}
	}
	return 0;
}

void vpix_frames_exit(void)
{
	int i;

	mutex_lock(&vpix.capture);
	vpix_stop_writers();
	vpix_render_forget();
	mutex_unlock(&vpix.capture);
	for (i = 0; i < VPIX_WRITERS; i++) {
		kfree(vpix.writers[i].buf);
		vpix.writers[i].buf = NULL;
	}
}
