/* SPDX-License-Identifier: MIT */
/*
 * The simulated image pipeline: a raw Bayer frame (or a long and a short
 * one) to an NV12 frame, under the parameters of the driver's module stores
 * (fields and untuned values: visp_layout.h).
 *
 * Stages, in order, and the fields they read:
 *
 *   blc    level[c]: out = max(0, in - level) * 4095 / (2^bits - 1 - level): every
 *          sample becomes a 12-bit linear code, full scale staying full scale
 *   wdr    enable, ratio, with a short frame: long where it is below 3072, the short
 *          one times ratio where the long one nears saturation (blended over the top
 *          quarter), then x * b / (x + b), b = ratio * 4095 / (ratio - 1), back to 12 bits
 *   dpc    enable, threshold (raw DN): a sample more than threshold above the largest
 *          (or below the smallest) of its four same-colour neighbours becomes their mean
 *   lsc    gain grid 17 x 15 per colour (Q10), bilinear (with colour tables and a
 *          light's temperature: r and b take gr's grid times the tables' ratio); times
 *   awb    gain[c] (Q10); mode 1: grey world (means of r, g, b made equal) instead;
 *          mode 2: the gains of the light found on the curve (visp_awb.h)
 *   sdns   strength: blend towards the 3 x 3 mean of same-colour samples
 *   dmsc   method 0 bilinear, 1 gradient-corrected (Malvar-He-Cutler)
 *   ccm    matrix (Q10), or the tables' of the light's temperature, and offset (12-bit
 *          codes), clipped to 0..4095
 *   gamma  enable, curve: 12-bit to 12-bit, linear between its 1024 points, then 8 bits
 *   csc    BT.601 studio range (Y 16..235, U and V 16..240), chroma of 2 x 2 means
 *   mdns   strength: blend Y towards its 5 x 5 mean; then
 *   ydns   strength: blend Y towards its 3 x 3 mean
 *   cdns   strength: blend U and V towards their 3 x 3 means
 *   ysp    strength (Q8), threshold: Y += strength * core(Y - 3 x 3 mean), where core
 *          takes threshold off the detail's size (and leaves 0 below it)
 *   bcsh   Y = (Y - 128) * contrast / 256 + 128 + brightness; U and V turned by hue
 *          degrees and scaled by saturation / 256
 *
 * A strength of 255 is a full blend. The caller passes a workspace of
 * visp_nv12_workspace() bytes.
 *
 * The stages run in phases over bands of rows, so that a caller with threads
 * can run every band of a phase at once: blc and wdr; dpc; the white
 * balance's statistics (the curve's blocks and the grey world's sums, per
 * band); lsc and awb; sdns; dmsc to csc; then the Y filters on (mdns, ydns,
 * ysp) one a phase, cdns with the first, and bcsh with the last filter of
 * each plane. A phase reads the rows of its neighbours, so the next starts
 * only when every band has finished one; after each, visp_nv12_join, on one
 * thread, adds up the statistics (in band order) and swaps the planes. The
 * frame is the same whatever the bands. visp_render_nv12 runs every phase on
 * one band.
 */
#ifndef VISP_PIPELINE_H
#define VISP_PIPELINE_H

#include "visp_base.h"
#include "visp_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

struct visp_awb;

/* The module stores by parId: data and size; a missing store (NULL) reads as untuned. */
struct visp_stores {
	const uint8_t *data[VPIX_MODULE_COUNT];
	uint32_t size[VPIX_MODULE_COUNT];
};

/* True when the pipeline merges a short frame: the wdr store and sensor 0's top flag are on. */
int visp_nv12_uses_short(const struct visp_stores *stores);

size_t visp_nv12_workspace(uint32_t width, uint32_t height);

/*
 * raw_long (and raw_short, or NULL): width * height 16-bit little-endian
 * samples of bits bits in the given Bayer order (enum visp_bayer). nv12:
 * width * height * 3 / 2 bytes. 0, or -1 for an odd or small (< 4) size or
 * a small workspace.
 */
int visp_render_nv12(const uint8_t *raw_long, const uint8_t *raw_short, uint32_t bayer,
		     uint32_t bits, const struct visp_stores *stores, uint32_t width,
		     uint32_t height, uint8_t *nv12, void *work, size_t work_size);

/* visp_render_nv12, and what the white balance decided for the frame (visp_awb.h). */
int visp_render_nv12_awb(const uint8_t *raw_long, const uint8_t *raw_short, uint32_t bayer,
			 uint32_t bits, const struct visp_stores *stores, uint32_t width,
			 uint32_t height, uint8_t *nv12, void *work, size_t work_size,
			 struct visp_awb *awb);

/*
 * In bands of rows. visp_nv12_begin takes what visp_render_nv12_awb takes
 * (awb may be NULL), checks it (0, or -1 as there) and keeps it in work.
 * Then, for each phase below VISP_NV12_PHASES that visp_nv12_phase_runs
 * (ask after the last join: the white balance can leave lsc and awb out),
 * visp_nv12_rows on every band, at once if you like, and once they are all
 * done visp_nv12_join with every band's memory. Bands: rows y0..y1 - 1, both
 * even, covering the frame once, the same in every phase, each with
 * visp_nv12_band_size(width) bytes of its own; bands[] lays them end to end
 * in band order. visp_nv12_rows gives -1 for a band out of the frame or at an
 * odd row. The frame and the decision are done after the last join.
 */
#define VISP_NV12_PHASES 9

size_t visp_nv12_band_size(uint32_t width);
int visp_nv12_begin(const uint8_t *raw_long, const uint8_t *raw_short, uint32_t bayer,
		    uint32_t bits, const struct visp_stores *stores, uint32_t width,
		    uint32_t height, uint8_t *nv12, void *work, size_t work_size,
		    struct visp_awb *awb);
int visp_nv12_phase_runs(const void *work, uint32_t phase);
int visp_nv12_rows(void *work, uint32_t phase, uint32_t y0, uint32_t y1, void *band);
void visp_nv12_join(void *work, uint32_t phase, const void *bands, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* VISP_PIPELINE_H */
