/* SPDX-License-Identifier: (GPL-2.0-only OR MIT) */
/*
 * Control interface of the simulated ISP driver module (vpix_sim.ko), shared
 * by the module and the guest's user-space programs (plain C, no pointers,
 * fixed-size little-endian structs).
 *
 * The module serves "/dev/vpix" (the driver the daemon talks to) and
 * "/proc/qv/isp/isp-w02" (the control file of raw snapshots), and, for the
 * test side, "/dev/vpix_ctl" (root only). On vpix_ctl a program write()s one
 * whole request in one call: a struct vpix_ctl_req followed by exactly len
 * bytes (len <= VPIX_CTL_MAX_DATA). The operation is carried out before the
 * write returns (WAIT_* operations wait up to their time-out, killable). It
 * then read()s the response: a struct vpix_ctl_resp followed by len bytes;
 * the response may be read in one call or in several consecutive ones, and a
 * new request discards what is left of the previous response. Each open file
 * has its own response. A malformed request fails the write with EINVAL;
 * an unknown op is answered with status -EOPNOTSUPP.
 *
 * status is the operation's value (>= 0) or a negative errno value. For the
 * GET_* operations of objects that can be larger than one response (frames,
 * control writes) arg1 is a byte offset and status the object's whole size;
 * the response carries at most VPIX_CTL_MAX_DATA bytes from that offset.
 *
 * Bounds: the module keeps at most VPIX_CTL_MAX_RECORDS ioctl records (the
 * oldest is dropped; the module parameter max_records may lower it) and at
 * most VPIX_CTL_MAX_LINES control writes of at most VPIX_CTL_LINE_MAX - 1
 * bytes each (longer lines are cut; the oldest line is dropped). A store set
 * through SET_MODULE, SET_AE_INFO or SET_AWB_INFO holds at most
 * VPIX_CTL_MAX_DATA bytes. The pattern scene's frames are never held in
 * memory: their bytes are computed from the settings they were written
 * with; a rendered scene's frames are kept while a writer, the last capture
 * or the cache of rendered frames needs them.
 */
#ifndef VPIX_SIM_CTL_H
#define VPIX_SIM_CTL_H

#ifdef __KERNEL__
#include <linux/types.h>
typedef __u32 vpix_u32;
typedef __s32 vpix_s32;
typedef __u8 vpix_u8;
#else
#include <stdint.h>
typedef uint32_t vpix_u32;
typedef int32_t vpix_s32;
typedef uint8_t vpix_u8;
#endif

#include "common/vpix_abi.h"

#define VPIX_CTL_DEVICE_PATH  "/dev/vpix_ctl"
#define VPIX_CTL_CONTROL_PATH "/proc/qv/isp/isp-w02"

#define VPIX_CTL_MAX_DATA    65536u /* bytes after a request or response header */
#define VPIX_CTL_MAX_RECORDS 1024u  /* ioctl records kept */
#define VPIX_CTL_MAX_LINES   1024u  /* control writes kept */
#define VPIX_CTL_LINE_MAX    256u   /* bytes of one kept control write, with its zero */
#define VPIX_CTL_PATH_MAX    256u   /* bytes of an NV12 path, with its zero */

struct vpix_ctl_req {
	vpix_u32 op;   /* VPIX_CTL_OP_* */
	vpix_u32 arg0; /* see each operation */
	vpix_u32 arg1;
	vpix_u32 len; /* bytes that follow */
};

struct vpix_ctl_resp {
	vpix_s32 status; /* >= 0: the operation's value; < 0: -errno */
	vpix_u32 len;	 /* bytes that follow */
};

/*
 * Operations. "data" is what follows the request; "->" what the response
 * carries. Unless said otherwise status is 0 on success.
 */
enum vpix_ctl_op {
	/* Stores, records, settings, fail flag, events and control writes back to
	 * their defaults; frame writers stopped; last frames forgotten. */
	VPIX_CTL_OP_RESET = 1,
	VPIX_CTL_OP_SET_MODULE = 2,	    /* arg0 parId; data: the new store */
	VPIX_CTL_OP_GET_MODULE = 3,	    /* arg0 parId -> the store; status its size */
	VPIX_CTL_OP_SET_REPORTED_LEN = 4,   /* arg0 parId, arg1 the len a read reports */
	VPIX_CTL_OP_CLEAR_REPORTED_LEN = 5, /* arg0 parId: reads report the store size */
	VPIX_CTL_OP_SET_AE_INFO = 6,	    /* data: the new record */
	VPIX_CTL_OP_GET_AE_INFO = 7,	    /* -> the record; status its size */
	VPIX_CTL_OP_SET_AWB_INFO = 8,
	VPIX_CTL_OP_GET_AWB_INFO = 9,
	VPIX_CTL_OP_GET_AE_LIMITS = 10, /* -> the first 64 bytes of the last AE limits write */
	VPIX_CTL_OP_SET_FAIL_ALL = 11,	/* arg0 != 0: every ioctl -1 with EIO (recorded) */
	/* Top block (parId 0) edits: arg0 sensor 0..2. */
	VPIX_CTL_OP_SET_SENSOR_NAME = 12,	/* data: the name (cut to 95 bytes) */
	VPIX_CTL_OP_SET_WDR_ENABLE = 13,	/* arg1 the value */
	VPIX_CTL_OP_SET_MULTI_SENSOR_MODE = 14, /* arg0 the value */

	/* -> struct vpix_ctl_count; status the records held */
	VPIX_CTL_OP_IOCTL_COUNT = 20,
	VPIX_CTL_OP_GET_IOCTL = 21,    /* arg0 index, 0 the oldest held -> struct vpix_ctl_ioctl */
	VPIX_CTL_OP_CLEAR_IOCTLS = 22, /* also sets the total count to 0 */
	/* status 1 once the total count (since the last clear) is >= arg0, 0 after
	 * arg1 milliseconds */
	VPIX_CTL_OP_WAIT_IOCTLS = 23,

	VPIX_CTL_OP_INJECT_EVENT = 30, /* arg0 mode: a record 00 00 mode (256 queued: -ENOSPC) */
	VPIX_CTL_OP_INJECT_FAILED_READ = 31, /* the read reaching it fails with EIO */
	VPIX_CTL_OP_INJECT_EMPTY_READ = 32,  /* the read reaching it returns 0 */

	VPIX_CTL_OP_SET_RAW = 40,  /* data: struct vpix_ctl_raw_settings */
	VPIX_CTL_OP_GET_RAW = 41,  /* -> struct vpix_ctl_raw_settings */
	VPIX_CTL_OP_SET_NV12 = 42, /* data: struct vpix_ctl_nv12_settings */
	VPIX_CTL_OP_GET_NV12 = 43, /* -> struct vpix_ctl_nv12_settings */
	/* data: struct vpix_ctl_scene (kind above VISP_SCENE_DARK: -EINVAL) */
	VPIX_CTL_OP_SET_SCENE = 44,
	VPIX_CTL_OP_GET_SCENE = 45, /* -> struct vpix_ctl_scene */

	/* arg1 offset -> the lines written to isp-w02, each ended by '\n' */
	VPIX_CTL_OP_GET_CONTROL_WRITES = 50,
	/* arg0 index 0/1 (snap0.raw, snap1.raw), arg1 offset -> the bytes the last
	 * raw capture wrote (its whole content once every piece is written) */
	VPIX_CTL_OP_GET_LAST_RAW = 51,
	VPIX_CTL_OP_GET_LAST_NV12 = 52,	     /* arg1 offset -> the last NV12 bytes */
	VPIX_CTL_OP_GET_LAST_NV12_FILE = 53, /* -> the path (no zero); status its length */
	/* status 1 once no frame writer is busy, 0 after arg0 milliseconds */
	VPIX_CTL_OP_WAIT_IDLE = 54,
	/* data: the path of a new NV12 frame file (e.g. "/tmp/mountdir/ispsnap0.nv12"),
	 * which the module opens (without creating it) and fills in pieces with
	 * the NV12 frame; -ENOENT etc. when it cannot be opened */
	VPIX_CTL_OP_NV12_CREATED = 55,
	/* arg0 0: a raw frame at the raw settings' geometry, 1: an NV12 frame (with its
	 * raw frames) at the NV12 settings' geometry, rendered once from the scene and
	 * the stores as they stand, kept nowhere; status the time it took in
	 * microseconds (-EINVAL with the pattern scene or a geometry too small) */
	VPIX_CTL_OP_TIME_RENDER = 56,
};

/* How a frame writer behaves once triggered. */
enum vpix_ctl_frame_mode {
	VPIX_CTL_MODE_NORMAL = 0,	  /* grows in pieces to exactly the frame size */
	VPIX_CTL_MODE_NEVER_COMPLETE = 1, /* stops one piece short */
	VPIX_CTL_MODE_OVERSHOOT = 2,	  /* grows past the size, never exactly it */
	VPIX_CTL_MODE_NO_FILE = 3,	  /* raw: no file is created; NV12: nothing written */
};
#define VPIX_CTL_MODE_SAME 0xffffffffu /* second_mode only: as mode */

struct vpix_ctl_raw_settings {
	vpix_u32 frame_size;	 /* bytes of one frame; default 1920 * 1080 * 2 */
	vpix_u32 bit_depth;	 /* bits of each 16-bit sample (1..16); default 10 */
	vpix_u32 width;		 /* samples per line; 0: 1920 */
	vpix_u32 height;	 /* informative only */
	vpix_u32 mode;		 /* enum vpix_ctl_frame_mode, of snap0.raw */
	vpix_u32 second_mode;	 /* of snap1.raw; VPIX_CTL_MODE_SAME: as mode */
	vpix_u32 pieces;	 /* writes per frame (0 counts as 1); default 8 */
	vpix_u32 piece_delay_ms; /* pause before each piece; default 2 */
	vpix_u32 stall_ms;	 /* the control write returns this long after the frames
				    start, as a driver write that hangs; a signal ends it */
};

struct vpix_ctl_nv12_settings {
	vpix_u32 frame_size; /* default 1920 * 1080 * 3 / 2 */
	vpix_u32 width;	     /* pixels per line; 0: 1920 */
	vpix_u32 height;     /* lines of the Y plane; 0: frame_size * 2 / 3 / width */
	vpix_u32 mode;	     /* enum vpix_ctl_frame_mode */
	vpix_u32 pieces;
	vpix_u32 piece_delay_ms;
};

/*
 * What the simulated camera looks at and the truths of its sensor (the
 * fields of struct visp_scene and struct visp_sensor, sim/isp/, each
 * widened to 32 bits), with the scene's palette: what the camera's
 * channels see of a flat white and of each chart patch under the light,
 * worked out in user space from spectra (struct visp_palette; all zero, a
 * black scene, until set). The raw frames' bit depth is the raw settings'
 * bit_depth; bits here is kept but not used. With kind 0 (the pattern) the
 * frames are the test patterns; otherwise they are rendered by the ISP
 * library: raw from the scene through the sensor, NV12 from those through
 * the pipeline under the module stores at the moment of the capture.
 */
#define VPIX_CTL_PATCHES 24

struct vpix_ctl_scene {
	vpix_u32 kind;	/* 0 pattern, 1 chart, 2 flat, 3 dark; default 0 */
	vpix_u32 light; /* default 1000 */
	vpix_u32 bayer;
	vpix_u32 bits;
	vpix_u32 pedestal[4];
	vpix_u32 vignette[3];
	vpix_u32 conversion_gain, read_noise_e, full_well, dsnu, prnu, seed, defects;
	/* where the chart lies (struct visp_chart_place); chart_placed 0: the default */
	vpix_u32 chart_placed, chart_cx, chart_cy, chart_scale;
	vpix_s32 chart_angle, chart_tilt;
	vpix_u32 white[3];		     /* the palette: r, g, b of a flat white */
	vpix_u32 patch[VPIX_CTL_PATCHES][3]; /* and of each patch */
	vpix_u32 moving_noise; /* 1: each capture has temporal noise of its own (numbered from the
				  last reset) */
};

struct vpix_ctl_count {
	vpix_u32 held;	  /* records held now (at most the bound) */
	vpix_u32 total;	  /* calls recorded since the last clear or reset */
	vpix_u32 dropped; /* of those, dropped as the oldest */
};

/*
 * One call on /dev/vpix as the program issued it. A call whose block could
 * not be read (bad address: -EFAULT) is not recorded; a read whose block
 * could not be written back (read-only memory) is, with EFAULT.
 */
struct vpix_ctl_ioctl {
	vpix_u32 cmd;
	vpix_s32 par_id;
	vpix_u32 len;
	vpix_u32 opt_param;
	vpix_u32 sensor_id;
	vpix_s32 result; /* 0 or -1 as the program saw it */
	vpix_s32 error;	 /* the errno value with -1, else 0 */
	vpix_u32 reserved;
	vpix_u8 data[VPIX_DATA_SIZE]; /* all data bytes as the program sent them */
};

#ifdef __cplusplus
#define VPIX_CTL_ASSERT static_assert
#elif !defined(__KERNEL__)
#define VPIX_CTL_ASSERT _Static_assert
#endif
#ifdef VPIX_CTL_ASSERT
VPIX_CTL_ASSERT(sizeof(struct vpix_ctl_req) == 16, "request header");
VPIX_CTL_ASSERT(sizeof(struct vpix_ctl_resp) == 8, "response header");
VPIX_CTL_ASSERT(sizeof(struct vpix_ctl_raw_settings) == 36, "raw settings");
VPIX_CTL_ASSERT(sizeof(struct vpix_ctl_nv12_settings) == 24, "nv12 settings");
VPIX_CTL_ASSERT(sizeof(struct vpix_ctl_scene) == 400, "scene settings");
VPIX_CTL_ASSERT(sizeof(struct vpix_ctl_ioctl) == 32 + VPIX_DATA_SIZE, "ioctl record");
#endif

#endif /* VPIX_SIM_CTL_H */
