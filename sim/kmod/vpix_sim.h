/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Internal declarations of the simulated ISP driver module (vpix_sim.ko).
 *
 * One global state, vpix, holds what the driver knows: the module stores,
 * the AE/AWB records, the record of ioctl calls, the control writes, the
 * frame settings and what the last captures wrote. vpix.lock (a mutex)
 * guards it; vpix.capture serialises the starting and stopping of frame
 * writers and is taken before vpix.lock. Events have their own lock.
 *
 * Files: vpix_dev.c (the /dev/vpix device and module init), vpix_state.c
 * (the records and the kernel's side of the stores and the ioctl table,
 * which are the shared core's, sim/core/vcore_stores.h), vpix_frames.c (patterns, piece plans,
 * writer threads), vpix_render.c (scene frames through the ISP library of
 * sim/isp/, and their cache), vpix_control.c (/proc/qv/isp/isp-w02 and
 * /dev/vpix_ctl).
 */
#ifndef VPIX_SIM_H
#define VPIX_SIM_H

#include <linux/compiler.h>
#include <linux/kfifo.h>
#include <linux/kref.h>
#include <linux/mutex.h>
#include <linux/types.h>
#include <linux/wait.h>

#include "vcore_frames.h"
#include "vcore_stores.h"
#include "vpix_sim_ctl.h"

/* One recorded call; data holds the block's data bytes up to the last non-zero one. */
struct vpix_call {
	u32 cmd;
	s32 par_id;
	u32 len, opt_param, sensor_id;
	s32 result, error;
};
struct vpix_record {
	struct vpix_call head;
	u32 data_len;
	u8 data[];
};

/* A rendered frame (vmalloc'd), shared by the cache, the writers and the last captures. */
struct vpix_image {
	struct kref ref;
	u32 size;
	u8 data[];
};

/*
 * A frame a writer fills, and what the last capture wrote: everything the
 * bytes follow from (shape, the shared core's, sim/core/vcore_frames.h). A
 * rendered frame's bytes are its image's (zeros past the image, up to the
 * frame size); the frame holds a reference to it.
 */
struct vpix_frame {
	bool valid;
	struct vpix_image *image; /* shape.rendered: the image, NULL when the render failed */
	u32 delay_ms;
	struct vcore_frame shape;
};

struct vpix_writer {
	struct task_struct *task;
	struct file *file; /* owned by the thread while it runs */
	struct vpix_frame frame;
	u8 *buf;
	bool busy;
	int id;
};

/* An entry of the event queue: a record for read, or an injected failure. */
enum {
	VPIX_EV_RECORD,
	VPIX_EV_FAIL,
	VPIX_EV_EMPTY
};
struct vpix_event {
	u8 kind;
	u8 bytes[3];
};

#define VPIX_WRITERS	 3 /* snap0.raw, snap1.raw, NV12 */
#define VPIX_NV12_WRITER 2

struct vpix_state {
	struct mutex lock;
	struct vcore_stores stores; /* the shared core's (sim/core/), stores.gen counting changes */

	struct vpix_record **records; /* ring of max_records */
	u32 max_records, rec_head, rec_held, rec_total, rec_dropped;
	wait_queue_head_t changed; /* a call was recorded */

	u8 (*lines)[VPIX_CTL_LINE_MAX]; /* ring of control writes */
	u16 *line_len;
	u32 line_head, line_held;

	struct vpix_ctl_raw_settings raw;
	struct vpix_ctl_nv12_settings nv12;
	struct vpix_ctl_scene scene;
	u32 captures; /* since the last reset: the number of a capture with moving noise */
	struct vpix_frame last_raw[2], last_nv12;
	char last_nv12_file[VPIX_CTL_PATH_MAX];

	struct mutex ev_lock;
	DECLARE_KFIFO(events, struct vpix_event, 256);
	u32 ev_offset; /* bytes of the head record already read */
	wait_queue_head_t ev_wait;

	struct mutex capture;
	struct vpix_writer writers[VPIX_WRITERS];
	wait_queue_head_t idle;
};

extern struct vpix_state vpix;

/* vpix_state.c */
int vpix_state_init(unsigned int max_records);
void vpix_state_exit(void);
int vpix_state_defaults(void); /* under vpix.lock; rebuilds the stores; 0 or -ENOMEM */
/*
 * One ioctl: block is the 20496-byte request block copied from user; a read
 * copies it back there. Returns 0 or -errno; the call is recorded.
 */
int vpix_handle(unsigned int cmd, u8 *block, void __user *user);
void vpix_clear_records(void); /* under vpix.lock */
void vpix_record_line(const u8 *line, u32 len);
int vpix_inject(u8 kind, u8 mode);
void vpix_events_reset(void);

/* vpix_frames.c */
int vpix_frames_init(void);
void vpix_frames_exit(void);
void vpix_raw_frame(struct vpix_frame *frame, const struct vpix_ctl_raw_settings *s, u32 index,
		    u32 mode);
void vpix_nv12_frame(struct vpix_frame *frame, const struct vpix_ctl_nv12_settings *s);
u64 vpix_frame_content(const struct vpix_frame *frame);
void vpix_frame_fill(const struct vpix_frame *frame, u64 offset, u8 *buf, size_t n);
void vpix_stop_writers(void); /* under vpix.capture */
bool vpix_writers_idle(void);
void vpix_snapraw(u32 sensor);
int vpix_nv12_created(const char *path);

/* Frame copies that hold their image. */
void vpix_frame_set(struct vpix_frame *dst, const struct vpix_frame *src);
void vpix_frame_clear(struct vpix_frame *f);

/* vpix_render.c; under vpix.capture but for the scene's defaults */
void vpix_scene_defaults(struct vpix_ctl_scene *scene); /* the pattern scene */
bool vpix_scene_valid(const struct vpix_ctl_scene *scene);
/* The raw frame index of a capture: true when it is rendered (frame->rendered set). */
bool vpix_render_raw_frame(struct vpix_frame *frame, const struct vpix_ctl_raw_settings *s,
			   u32 index);
bool vpix_render_nv12_frame(struct vpix_frame *frame, const struct vpix_ctl_nv12_settings *s);
void vpix_render_forget(void); /* the cache */
int vpix_render_time(u32 what);

/* vpix_control.c */
int vpix_control_init(void);
void vpix_control_exit(void);

/* vpix_dev.c */
int vpix_dev_init(void);
void vpix_dev_exit(void);

#endif /* VPIX_SIM_H */
