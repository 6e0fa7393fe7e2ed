/* SPDX-License-Identifier: MIT */
/*
 * visp_cost: what one frame of the simulated ISP costs a processor, in C
 * alone, so that it runs where the kernel module will (a 32-bit MIPS
 * guest) as well as on the host:
 *
 *   visp_cost [WIDTH HEIGHT [REPEATS]]      default 1920 1080 3
 *
 * Prints the median time of a raw render (chart scene, default sensor,
 * a grey palette) and
 * of an NV12 render under untuned stores (the untuned field values over
 * zeroed stores). For the guest's cost without booting it, under qemu-user:
 *
 *   mipsel-linux-gnu-gcc -O2 -static -Isim/isp -I. -Ibuild/host/gen bench/visp_cost.c \
 *       sim/isp/visp_*.c -o visp_cost   (after a host build, which writes visp_board.h)
 *   qemu-mipsel ./visp_cost 1920 1080
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "visp_defaults.h"
#include "visp_layout.h"
#include "visp_pipeline.h"
#include "visp_sensor.h"

static double now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int cmp(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
	static const uint32_t sizes[VPIX_MODULE_COUNT] = { VISP_STORE_SIZES };
	uint32_t w = argc > 2 ? (uint32_t)atoi(argv[1]) : 1920;
	uint32_t h = argc > 2 ? (uint32_t)atoi(argv[2]) : 1080;
	unsigned repeats = argc > 3 ? (unsigned)atoi(argv[3]) : 3, i, id;
	struct visp_scene scene;
	struct visp_sensor sensor;
	struct visp_shot shot;
	struct visp_stores stores;
	double traw[32], tnv[32];
	uint8_t *raw, *nv12, *work;
	size_t work_size;

	if (repeats < 1 || repeats > 32)
		repeats = 3;
	visp_scene_defaults(&scene);
	/* A grey world's palette (the responses come from spectra in user space). */
	for (i = 0; i < 3; i++) {
		scene.palette.white[i] = 4096;
		for (id = 0; id < VISP_PATCHES; id++)
			scene.palette.patch[id][i] = 160 * (id + 1);
	}
	visp_sensor_defaults(&sensor);
	for (id = 0; id < VPIX_MODULE_COUNT; id++) {
		uint8_t *s = calloc(sizes[id], 1);

		visp_store_untuned(id, s, sizes[id]);
		stores.data[id] = s;
		stores.size[id] = sizes[id];
	}
	visp_shot_from_stores(stores.data, stores.size, 0, &shot);
	work_size = visp_nv12_workspace(w, h);
	if (work_size < visp_render_raw_workspace(w, h))
		work_size = visp_render_raw_workspace(w, h);
	raw = malloc((size_t)w * h * 2);
	nv12 = malloc((size_t)w * h * 3 / 2);
	work = malloc(work_size);
	if (!raw || !nv12 || !work)
		return 1;
	for (i = 0; i < repeats; i++) {
		double t0 = now();

		if (visp_render_raw(&scene, &sensor, &shot, w, h, raw, work, work_size))
			return 1;
		traw[i] = now() - t0;
		t0 = now();
		if (visp_render_nv12(raw, NULL, sensor.bayer, sensor.bits, &stores, w, h, nv12,
				     work, work_size))
			return 1;
		tnv[i] = now() - t0;
	}
	qsort(traw, repeats, sizeof(double), cmp);
	qsort(tnv, repeats, sizeof(double), cmp);
	printf("%ux%u: raw %.1f ms, NV12 (untuned) %.1f ms; medians of %u\n", w, h,
	       traw[repeats / 2] * 1e3, tnv[repeats / 2] * 1e3, repeats);
	return 0;
}
