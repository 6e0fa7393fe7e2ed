/* SPDX-License-Identifier: MIT */
/*
 * The simulated driver's frames, shared by the host simulator
 * (sim/frames.cpp) and the kernel module (sim/kmod/vpix_frames.c): the test
 * patterns, the bytes of a frame at any offset, and the plan of the pieces
 * a writer writes.
 *
 * Raw: 16-bit little-endian samples of bit_depth bits in RGGB tiles, each
 * channel a diagonal ramp starting at its own quarter of the range; frame 1
 * (the second WDR frame) is frame 0 inverted. NV12: eight vertical colour
 * bars (BT.601 studio range) in the Y plane and the interleaved UV plane.
 * A rendered frame (a scene's) is its image's bytes, zeros between the
 * image's end and the frame size. Bytes past the frame size (an overshoot)
 * are 0x5a.
 *
 * Pieces: with n pieces the bounds are size * k / n; a normal frame is
 * written piece by piece, one that never completes stops one piece short,
 * and an overshoot writes the pieces but the last, then the bytes behind the
 * frame size (one step from below the size to above it), then the gap, so
 * the size is never exactly the frame size. Empty pieces are skipped.
 */
#ifndef VCORE_FRAMES_H
#define VCORE_FRAMES_H

#include "vcore_base.h"

#ifdef __cplusplus
extern "C" {
#endif

enum vcore_frame_mode {
	VCORE_MODE_NORMAL,	   /* grows in pieces to exactly the frame size */
	VCORE_MODE_NEVER_COMPLETE, /* stops one piece short */
	VCORE_MODE_OVERSHOOT,	   /* grows past the size, never exactly it */
	VCORE_MODE_NO_FILE	   /* raw: no file is created; NV12: nothing written */
};

#define VCORE_OVERSHOOT_FILL 0x5a

/* What a frame's bytes follow from. */
struct vcore_frame {
	uint32_t rendered; /* the bytes are an image's the caller holds */
	uint32_t nv12;	   /* the NV12 pattern, else the raw one */
	uint32_t index;	   /* raw: 0 (snap0.raw) or 1 (snap1.raw), which differ */
	uint32_t mode;	   /* enum vcore_frame_mode */
	uint32_t size;	   /* the frame size */
	uint32_t pieces;   /* at least 1 */
	uint32_t width;
	uint32_t depth;	 /* raw */
	uint64_t y_size; /* NV12: bytes of the Y plane */
	uint32_t bar[9]; /* NV12: first column of each colour bar, bar[8] = width */
};

/* width 0: 1920; NV12 height 0: as many rows as the frame size holds. */
void vcore_raw_frame(struct vcore_frame *f, uint32_t size, uint32_t bit_depth, uint32_t width,
		     uint32_t pieces, uint32_t index, uint32_t mode);
void vcore_nv12_frame(struct vcore_frame *f, uint32_t size, uint32_t width, uint32_t height,
		      uint32_t pieces, uint32_t mode);

/* The file's size once every piece is written. */
uint64_t vcore_frame_content(const struct vcore_frame *f);

/* n bytes from offset: the pattern's, or (rendered) image's (image_size bytes, may be 0). */
void vcore_frame_fill(const struct vcore_frame *f, const uint8_t *image, uint64_t image_size,
		      uint64_t offset, uint8_t *buf, size_t n);

/* Walks the pieces of a frame in the order they are written; start zeroed. */
struct vcore_piece_iter {
	uint32_t stage;
	uint64_t k;
};
int vcore_next_piece(const struct vcore_frame *f, struct vcore_piece_iter *it, uint64_t *offset,
		     uint64_t *len);

#ifdef __cplusplus
}
#endif

#endif /* VCORE_FRAMES_H */
