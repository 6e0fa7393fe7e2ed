// SPDX-License-Identifier: GPL-2.0-only
/*
 * Rendered frames of the simulated ISP driver: the scene through the sensor
 * (raw) and through the image pipeline (NV12), made by the ISP library of
 * sim/isp/ (plain C, no floating point, shared with the host simulator, so
 * that both boards give the same bytes for the same settings).
 *
 * A capture of a scene other than the pattern renders its frame into a
 * vmalloc'd image before the writer starts; the writer and the last
 * capture's record then copy pieces out of it. Images are reference
 * counted: the cache, a writer and the last capture may share one, and a
 * render that replaces it leaves the others theirs.
 *
 * The cache mirrors the host simulator's (sim/scene_frames.h): a raw frame
 * is rendered again only when its key changes (scene and sensor settings,
 * geometry, bit depth, and the exposure the ae store and, for the short WDR
 * frame, the wdr store ask for); an NV12 frame also when any module store
 * changed (vpix.stores.gen counts the changes). The raw captures and the
 * raw frames behind the NV12 frame (at the NV12 geometry) have slots of
 * their own. Everything here runs under vpix.capture, and takes vpix.lock
 * only to read the settings and copy the stores, and to write what the
 * white balance decided for the NV12 frame into the awb-info record.
 */
#include <linux/build_bug.h>
#include <linux/ktime.h>
#include <linux/math64.h>
#include <linux/minmax.h>
#include <linux/overflow.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/vmalloc.h>

#include "vpix_sim.h"

#include "vcore_stores.h"
#include "visp_awb.h"
#include "visp_pipeline.h"
#include "visp_sensor.h"

/* Everything a raw frame's bytes follow from; compared with memcmp (no padding). */
struct raw_key {
	struct visp_scene scene;
	struct visp_sensor sensor;
	struct visp_shot shot;
	u32 width, height;
};

struct nv12_key {
	struct raw_key raw[2]; /* raw[1] only with wdr */
	u32 wdr, gen;
};

struct raw_slot {
	struct raw_key key;
	struct vpix_image *image;
};

static struct {
	struct raw_slot raw[2];	     /* raw captures: snap0.raw, snap1.raw */
	struct raw_slot nv12_raw[2]; /* the raw frames behind the NV12 frame */
	struct nv12_key nv12_key;
	struct vpix_image *nv12;
	struct visp_awb nv12_awb; /* the white balance's decision for nv12 */
} cache;

static void image_release(struct kref *ref)
{
	vfree(container_of(ref, struct vpix_image, ref));
}

static struct vpix_image *image_get(struct vpix_image *image)
{
	if (image)
		kref_get(&image->ref);
	return image;
}

static void image_put(struct vpix_image *image)
{
	if (image)
		kref_put(&image->ref, image_release);
}

static struct vpix_image *image_new(u64 size)
{
	struct vpix_image *image;

	if (size > U32_MAX - sizeof(*image))
		return NULL;
	image = vmalloc(sizeof(*image) + size);
	if (!image)
		return NULL;
	kref_init(&image->ref);
	image->size = (u32)size;
	return image;
}

void vpix_frame_set(struct vpix_frame *dst, const struct vpix_frame *src)
{
	struct vpix_image *old = dst->image;

	*dst = *src;
	image_get(dst->image);
	image_put(old);
}

void vpix_frame_clear(struct vpix_frame *f)
{
	image_put(f->image);
	memset(f, 0, sizeof(*f));
}

void vpix_scene_defaults(struct vpix_ctl_scene *c)
{
	struct visp_sensor s;
	int i;

	visp_sensor_defaults(&s);
	memset(c, 0, sizeof(*c));
	c->kind = VISP_SCENE_PATTERN;
	c->light = VISP_LIGHT_DEFAULT;
	c->bayer = s.bayer;
	c->bits = s.bits;
	for (i = 0; i < 4; i++)
		c->pedestal[i] = s.pedestal[i];
	for (i = 0; i < 3; i++)
		c->vignette[i] = s.vignette[i];
	c->conversion_gain = s.conversion_gain;
	c->read_noise_e = s.read_noise_e;
	c->full_well = s.full_well;
	c->dsnu = s.dsnu;
	c->prnu = s.prnu;
	c->seed = s.seed;
	c->defects = s.defects;
}

/* The library's chart placement of the control settings. */
static void chart_of(const struct vpix_ctl_scene *c, struct visp_chart_place *p)
{
	p->placed = c->chart_placed;
	p->cx = c->chart_cx;
	p->cy = c->chart_cy;
	p->scale = c->chart_scale;
	p->angle = c->chart_angle;
	p->tilt = c->chart_tilt;
}

bool vpix_scene_valid(const struct vpix_ctl_scene *c)
{
	struct visp_chart_place p;

	chart_of(c, &p);
	return c->kind <= VISP_SCENE_DARK && visp_chart_place_valid(&p);
}

/* The library's scene and sensor of the control settings, with the raw frames' bit depth. */
static void scene_of(const struct vpix_ctl_scene *c, u32 bits, struct visp_scene *scene,
		     struct visp_sensor *s)
{
	int i;

	BUILD_BUG_ON(VPIX_CTL_PATCHES != VISP_PATCHES);
	scene->kind = c->kind;
	scene->light = c->light;
	chart_of(c, &scene->chart);
	memcpy(scene->palette.white, c->white, sizeof(c->white));
	memcpy(scene->palette.patch, c->patch, sizeof(c->patch));
	s->bayer = c->bayer;
	s->bits = bits;
	for (i = 0; i < 4; i++)
		s->pedestal[i] = (u16)c->pedestal[i];
	for (i = 0; i < 3; i++)
		s->vignette[i] = c->vignette[i];
	s->conversion_gain = c->conversion_gain;
	s->read_noise_e = c->read_noise_e;
	s->full_well = c->full_well;
	s->dsnu = c->dsnu;
	s->prnu = c->prnu;
	s->seed = c->seed;
	s->defects = c->defects;
}

/* Under vpix.lock: the stores as the library reads them (borrowed). */
static void stores_view(struct visp_stores *v)
{
	int id;

	for (id = 0; id < VPIX_MODULE_COUNT; id++) {
		v->data[id] = vpix.stores.modules[id].data;
		v->size[id] = vpix.stores.modules[id].len;
	}
}

/* Under vpix.lock. */
static void raw_key_of(struct raw_key *k, u32 width, u32 height, u32 bits, u32 index)
{
	struct visp_stores v;

	memset(k, 0, sizeof(*k));
	scene_of(&vpix.scene, bits, &k->scene, &k->sensor);
	stores_view(&v);
	visp_shot_from_stores(v.data, v.size, index, &k->shot);
	k->width = width;
	k->height = height;
}

static struct vpix_image *render_raw(const struct raw_key *k)
{
	size_t work_size = visp_render_raw_workspace(k->width, k->height);
	struct vpix_image *image = image_new((u64)k->width * k->height * 2);
	void *work = vmalloc(work_size);

	if (!image || !work ||
	    visp_render_raw(&k->scene, &k->sensor, &k->shot, k->width, k->height, image->data, work,
			    work_size)) {
		image_put(image);
		image = NULL;
	}
	vfree(work);
	return image;
}

/* The slot's image for key k, rendered when the key changed (borrowed; NULL: failed). */
static struct vpix_image *raw_at(struct raw_slot *slot, const struct raw_key *k)
{
	if (!slot->image || memcmp(&slot->key, k, sizeof(*k))) {
		image_put(slot->image);
		slot->image = render_raw(k);
		slot->key = *k;
	}
	return slot->image;
}

static bool raw_geometry(const struct vpix_ctl_raw_settings *s, u32 *width, u32 *height)
{
	*width = s->width ? s->width : 1920;
	*height = s->frame_size / 2 / *width;
	return *height != 0;
}

/*
 * Under vpix.lock: the number of a capture's frames (both frames of a WDR
 * capture, index 0 and 1, have one), 0 when the scene's noise stands still.
 */
static u32 capture_number(u32 index)
{
	if (!vpix.scene.moving_noise)
		return 0;
	if (index == 0)
		vpix.captures++;
	return vpix.captures;
}

/* Under vpix.capture. */
bool vpix_render_raw_frame(struct vpix_frame *f, const struct vpix_ctl_raw_settings *s, u32 index)
{
	struct raw_key k;
	u32 width, height;
	bool scene;

	if (index > 1 || !raw_geometry(s, &width, &height))
		return false;
	mutex_lock(&vpix.lock);
	scene = vpix.scene.kind != VISP_SCENE_PATTERN;
	if (scene) {
		raw_key_of(&k, width, height, s->bit_depth, index);
		k.sensor.frame = capture_number(index);
	}
	mutex_unlock(&vpix.lock);
	if (!scene)
		return false;
	f->shape.rendered = 1;
	f->image = image_get(raw_at(&cache.raw[index], &k));
	return true;
}

/*
 * An NV12 frame's inputs: the keys, the geometry and a copy of the stores,
 * which a capture takes only when the cached frame is not this one (cached).
 */
struct nv12_job {
	struct nv12_key key;
	u32 width, height, bits, bayer;
	struct visp_stores stores;
	u8 *copy;
	bool cached;
};

/*
 * 0, or -EINVAL for the pattern scene or a geometry the pipeline does not
 * take. With use_cache the copy is left out when the cached frame is this
 * one; without it (a timed render) it is always taken. Under vpix.capture,
 * which keeps the cache.
 */
static int nv12_begin(struct nv12_job *job, const struct vpix_ctl_nv12_settings *s, bool use_cache)
{
	u32 width = s->width ? s->width : 1920;
	/* frame_size * 2 is 32-bit arithmetic, as the host simulator's */
	u32 height = s->height ? s->height : (u32)(s->frame_size * 2) / 3 / width;
	struct visp_stores v;
	size_t total = 0, at = 0;
	int id, ret = 0;

	memset(job, 0, sizeof(*job));
	if (width < 4 || height < 4 || width % 2 || height % 2)
		return -EINVAL;
	job->width = width;
	job->height = height;
	mutex_lock(&vpix.lock);
	if (vpix.scene.kind == VISP_SCENE_PATTERN) {
		ret = -EINVAL;
		goto out;
	}
	job->bits = vpix.raw.bit_depth;
	job->bayer = vpix.scene.bayer;
	stores_view(&v);
	job->key.wdr = visp_nv12_uses_short(&v) ? 1 : 0;
	job->key.gen = vpix.stores.gen;
	raw_key_of(&job->key.raw[0], width, height, job->bits, 0);
	job->key.raw[0].sensor.frame = capture_number(0);
	if (job->key.wdr) {
		raw_key_of(&job->key.raw[1], width, height, job->bits, 1);
		job->key.raw[1].sensor.frame = job->key.raw[0].sensor.frame;
	}
	job->cached =
		use_cache && cache.nv12 && !memcmp(&cache.nv12_key, &job->key, sizeof(job->key));
	if (job->cached)
		goto out;
	for (id = 0; id < VPIX_MODULE_COUNT; id++)
		total += v.size[id];
	job->copy = vmalloc(max_t(size_t, total, 1));
	if (!job->copy) {
		ret = -ENOMEM;
		goto out;
	}
	for (id = 0; id < VPIX_MODULE_COUNT; id++) {
		memcpy(job->copy + at, v.data[id], v.size[id]);
		job->stores.data[id] = job->copy + at;
		job->stores.size[id] = v.size[id];
		at += v.size[id];
	}
out:
	mutex_unlock(&vpix.lock);
	return ret;
}

static struct vpix_image *render_nv12(const struct nv12_job *job, const struct vpix_image *rlong,
				      const struct vpix_image *rshort, struct visp_awb *awb)
{
	u64 samples = (u64)job->width * job->height;
	size_t work_size = visp_nv12_workspace(job->width, job->height);
	struct vpix_image *image;
	void *work;

	if (!rlong)
		return NULL;
	image = image_new(samples * 3 / 2);
	work = vmalloc(work_size);
	if (!image || !work ||
	    visp_render_nv12_awb(rlong->data, rshort ? rshort->data : NULL, job->bayer, job->bits,
				 &job->stores, job->width, job->height, image->data, work,
				 work_size, awb)) {
		image_put(image);
		image = NULL;
	}
	vfree(work);
	return image;
}

/* Under vpix.capture. */
bool vpix_render_nv12_frame(struct vpix_frame *f, const struct vpix_ctl_nv12_settings *s)
{
	struct nv12_job *job = kmalloc(sizeof(*job), GFP_KERNEL);
	bool rendered = false;

	if (!job)
		return false;
	if (nv12_begin(job, s, true))
		goto out;
	if (!job->cached) {
		struct vpix_image *rlong = raw_at(&cache.nv12_raw[0], &job->key.raw[0]);
		struct vpix_image *rshort =
			job->key.wdr ? raw_at(&cache.nv12_raw[1], &job->key.raw[1]) : NULL;

		image_put(cache.nv12);
		memset(&cache.nv12_awb, 0, sizeof(cache.nv12_awb));
		cache.nv12 = render_nv12(job, rlong, rshort, &cache.nv12_awb);
		cache.nv12_key = job->key;
	}
	if (cache.nv12) {
		mutex_lock(&vpix.lock);
		vcore_put_awb_info(&vpix.stores, &cache.nv12_awb);
		mutex_unlock(&vpix.lock);
		f->shape.rendered = 1;
		f->image = image_get(cache.nv12);
		rendered = true;
	}
out:
	vfree(job->copy);
	kfree(job);
	return rendered;
}

void vpix_render_forget(void)
{
	int i;

	for (i = 0; i < 2; i++) {
		image_put(cache.raw[i].image);
		image_put(cache.nv12_raw[i].image);
	}
	image_put(cache.nv12);
	memset(&cache, 0, sizeof(cache));
}

/* A render past the cache, timed: raw (what 0) or NV12 with its raw frames (1). */
int vpix_render_time(u32 what)
{
	struct nv12_job *job;
	struct vpix_image *a = NULL, *b = NULL, *out = NULL;
	u64 start = ktime_get_ns();
	int ret = -EINVAL;

	if (what > 1)
		return -EINVAL;
	job = kmalloc(sizeof(*job), GFP_KERNEL);
	if (!job)
		return -ENOMEM;
	if (what == 0) {
		struct vpix_ctl_raw_settings s;
		u32 width, height;
		bool scene;

		mutex_lock(&vpix.lock);
		s = vpix.raw;
		scene = vpix.scene.kind != VISP_SCENE_PATTERN && raw_geometry(&s, &width, &height);
		if (scene)
			raw_key_of(&job->key.raw[0], width, height, s.bit_depth, 0);
		mutex_unlock(&vpix.lock);
		job->copy = NULL;
		if (scene) {
			out = render_raw(&job->key.raw[0]);
			ret = out ? 0 : -ENOMEM;
		}
	} else {
		struct vpix_ctl_nv12_settings s;
		struct visp_awb awb; /* not kept: a timed render changes nothing */

		mutex_lock(&vpix.lock);
		s = vpix.nv12;
		mutex_unlock(&vpix.lock);
		ret = nv12_begin(job, &s, false);
		if (!ret) {
			a = render_raw(&job->key.raw[0]);
			b = job->key.wdr ? render_raw(&job->key.raw[1]) : NULL;
			out = render_nv12(job, a, b, &awb);
			ret = out ? 0 : -ENOMEM;
		}
	}
	image_put(a);
	image_put(b);
	image_put(out);
	vfree(job->copy);
	kfree(job);
	if (ret)
		return ret;
	return (int)min_t(u64, div_u64(ktime_get_ns() - start, 1000), INT_MAX);
}
