// SPDX-License-Identifier: GPL-2.0-only
/*
 * Frames of the simulated ISP driver: the test patterns, the plan of the
 * pieces a writer writes, and the writer threads.
 *
 * Raw: 16-bit little-endian samples of bitDepth bits in RGGB tiles, each
 * channel a diagonal ramp starting at its own quarter of the range; frame 1
 * (the second WDR frame) is frame 0 inverted. NV12: eight vertical colour
 * bars (BT.601 studio range) in the Y plane and the interleaved UV plane.
 * Bytes past the frame size (an overshoot) are 0x5a.
 *
 * A pattern frame's bytes are computed from its settings at any offset, so
 * nothing of it is held in memory: a writer computes each piece as it
 * writes it, and the control device computes what the last capture wrote.
 * A scene's frame is rendered at the capture (vpix_render.c) and its pieces
 * are copied out of the image, with zeros between the image's end and the
 * frame size.
 *
 * Pieces: with n pieces the bounds are size * k / n; a normal frame is
 * written piece by piece, one that never completes stops one piece short,
 * and an overshoot writes the pieces but the last, then the bytes behind the
 * frame size (one step from below the size to above it), then the gap, so
 * the size is never exactly the frame size. A pause of pieceDelay comes
 * before every piece. Each writer is a kernel thread that owns its file.
 */
#include <linux/delay.h>
#include <linux/err.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/kthread.h>
#include <linux/ktime.h>
#include <linux/math64.h>
#include <linux/minmax.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "vpix_sim.h"

#define CHUNK	       (16 * 1024)
#define OVERSHOOT_FILL 0x5a

static u64 bound(const struct vpix_frame *f, u64 k)
{
	return div64_u64((u64)f->size * k, f->pieces);
}

/* The bytes an overshooting writer adds behind the frame. */
static u64 overshoot_extra(const struct vpix_frame *f)
{
	u64 extra = div64_u64(f->size, 2 * (u64)f->pieces) & ~1ull;

	return max(extra, 2ull);
}

void vpix_raw_frame(struct vpix_frame *f, const struct vpix_ctl_raw_settings *s, u32 index,
		    u32 mode)
{
	*f = (struct vpix_frame){
		.valid = true,
		.index = index,
		.mode = mode,
		.size = s->frame_size,
		.pieces = max(s->pieces, 1u),
		.delay_ms = s->piece_delay_ms,
		.width = s->width ? s->width : 1920,
		.depth = clamp(s->bit_depth, 1u, 16u),
	};
}

void vpix_nv12_frame(struct vpix_frame *f, const struct vpix_ctl_nv12_settings *s)
{
	u32 b, width = s->width ? s->width : 1920;
	/* frame_size * 2 is 32-bit arithmetic, as the host simulator's */
	u64 height = s->height ? s->height : (u32)(s->frame_size * 2) / 3 / width;

	*f = (struct vpix_frame){
		.valid = true,
		.nv12 = true,
		.mode = s->mode,
		.size = s->frame_size,
		.pieces = max(s->pieces, 1u),
		.delay_ms = s->piece_delay_ms,
		.width = width,
		.y_size = min((u64)width * height, (u64)s->frame_size),
	};
	/* bar(x) = x * 8 / width: the first x of bar b is ceil(b * width / 8) */
	for (b = 0; b <= 8; b++)
		f->bar[b] = (u32)div_u64((u64)b * width + 7, 8);
}

u64 vpix_frame_content(const struct vpix_frame *f)
{
	if (!f->valid)
		return 0;
	switch (f->mode) {
	case VPIX_CTL_MODE_NORMAL:
		return f->size;
	case VPIX_CTL_MODE_NEVER_COMPLETE:
		return bound(f, f->pieces - 1);
	case VPIX_CTL_MODE_OVERSHOOT:
		return (u64)f->size + overshoot_extra(f);
	}
	return 0;
}

static void fill_raw(const struct vpix_frame *f, u64 offset, u8 *buf, size_t n)
{
	u32 max = (1u << f->depth) - 1, quarter = (max + 1) / 4;
	u32 sample = (u32)(offset >> 1);
	u32 x = sample % f->width, y = sample / f->width;
	size_t i;

	for (i = 0; i < n; i++, offset++) {
		u32 channel = (y & 1) * 2 + (x & 1);
		u32 value = (x * 4 + y * 2 + channel * quarter) & max;

		if (offset >= f->size) {
			buf[i] = OVERSHOOT_FILL;
			continue;
		}
		if (f->index == 1)
			value = max - value;
		buf[i] = (offset & 1) ? (u8)(value >> 8) : (u8)value;
		if ((offset & 1) && ++x == f->width) {
			x = 0;
			y++;
		}
	}
}

static u32 bar_of(const struct vpix_frame *f, u32 x)
{
	u32 b = 7;

	while (b && f->bar[b] > x)
		b--;
	return b;
}

static void fill_nv12(const struct vpix_frame *f, u64 offset, u8 *buf, size_t n)
{
	static const u8 Y[8] = { 235, 210, 170, 145, 106, 81, 41, 16 };
	static const u8 U[8] = { 128, 16, 166, 54, 202, 90, 240, 128 };
	static const u8 V[8] = { 128, 146, 16, 34, 222, 240, 110, 128 };
	bool luma = offset < f->y_size;
	u64 j = luma ? offset : offset - f->y_size, rem;
	u32 col;
	size_t i;

	div64_u64_rem(j, f->width, &rem);
	col = (u32)rem; /* the column of j, followed byte by byte from here */
	for (i = 0; i < n; i++, offset++, j++) {
		if (offset >= f->size) {
			buf[i] = OVERSHOOT_FILL;
			continue;
		}
		if (luma && offset == f->y_size) {
			luma = false;
			j = 0;
			col = 0;
		}
		if (luma)
			buf[i] = Y[bar_of(f, col)];
		else
			buf[i] = (j & 1) ? V[bar_of(f, col & ~1u)] : U[bar_of(f, col & ~1u)];
		if (++col == f->width)
			col = 0;
	}
}

static void fill_image(const struct vpix_frame *f, u64 offset, u8 *buf, size_t n)
{
	u64 have = f->image ? min(f->image->size, f->size) : 0;
	size_t i = 0;

	if (offset < have) {
		i = min_t(u64, n, have - offset);
		memcpy(buf, f->image->data + offset, i);
	}
	for (; i < n; i++)
		buf[i] = offset + i < f->size ? 0 : OVERSHOOT_FILL;
}

void vpix_frame_fill(const struct vpix_frame *f, u64 offset, u8 *buf, size_t n)
{
	if (f->rendered)
		fill_image(f, offset, buf, n);
	else if (f->nv12)
		fill_nv12(f, offset, buf, n);
	else
		fill_raw(f, offset, buf, n);
}

/* Walks the pieces of a frame in the order they are written. */
struct piece_iter {
	int stage;
	u64 k;
};

static bool next_piece(const struct vpix_frame *f, struct piece_iter *it, u64 *offset, u64 *len)
{
	u64 whole = f->mode == VPIX_CTL_MODE_NORMAL ? f->pieces : f->pieces - 1;

	if (f->mode == VPIX_CTL_MODE_NO_FILE)
		whole = 0;
	if (it->stage == 0) {
		while (it->k < whole && f->size) {
			u64 lo = bound(f, it->k), hi = bound(f, it->k + 1), m;

			if (hi > lo) {
				*offset = lo;
				*len = hi - lo;
				it->k++;
				return true;
			}
			/* Empty pieces are skipped: the next bound above lo is at
			 * m = ceil((lo + 1) * n / size). */
			m = div64_u64((lo + 1) * f->pieces + f->size - 1, f->size);
			it->k = max(it->k + 1, m - 1);
		}
		it->stage = 1;
	}
	if (f->mode != VPIX_CTL_MODE_OVERSHOOT)
		return false;
	if (it->stage == 1) {
		it->stage = 2;
		*offset = f->size;
		*len = overshoot_extra(f);
		return true;
	}
	if (it->stage == 2) {
		u64 last = bound(f, f->pieces - 1);

		it->stage = 3;
		if (f->size > last) {
			*offset = last;
			*len = f->size - last;
			return true;
		}
	}
	return false;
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
	struct piece_iter it = { 0 };
	u64 offset, len;

	while (!kthread_should_stop() && next_piece(&w->frame, &it, &offset, &len)) {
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
