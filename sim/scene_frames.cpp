/* SPDX-License-Identifier: MIT */
/*
 * Rendered frames of the simulated board and their cache (see
 * scene_frames.h). A key is the bytes of every input of a frame, laid end
 * to end; comparing two keys costs far less than one render.
 */
#include "sim/scene_frames.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/isp/visp_pipeline.h"
#include "sim/spectral/palette.h"

namespace sim
{

namespace
{

template <typename T>
void append(std::vector<uint8_t> &key, const T &value)
{
	const uint8_t *p = reinterpret_cast<const uint8_t *>(&value);
	key.insert(key.end(), p, p + sizeof(value));
}

visp_sensor sensorOf(const SceneSettings &scene, unsigned bits)
{
	visp_sensor sensor = scene.sensor;
	sensor.bits = bits;
	return sensor;
}

/* The cores this process may run on. */
unsigned cores()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
		return unsigned(CPU_COUNT(&set));
	return std::max(1u, std::thread::hardware_concurrency());
}

/*
 * The threads of one render meet here after each phase; the last to arrive
 * runs the join (the phase's reduction) before any goes on.
 */
class PhaseBarrier
{
public:
	explicit PhaseBarrier(unsigned count) : count_(count) {}

	template <typename Join>
	void arrive(Join &&join)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		if (++arrived_ == count_) {
			join();
			arrived_ = 0;
			generation_++;
			lock.unlock();
			released_.notify_all();
			return;
		}
		const unsigned generation = generation_;
		released_.wait(lock, [&] { return generation_ != generation; });
	}

private:
	std::mutex mutex_;
	std::condition_variable released_;
	const unsigned count_;
	unsigned arrived_ = 0, generation_ = 0;
};

std::vector<uint8_t> fitted(const std::vector<uint8_t> &frame, uint32_t size)
{
	std::vector<uint8_t> out(size);
	std::copy_n(frame.begin(), std::min<size_t>(frame.size(), size), out.begin());
	return out;
}

} /* namespace */

visp_scene SceneSettings::scene() const
{
	visp_scene s{};
	s.kind = static_cast<uint32_t>(kind);
	s.light = light;
	s.chart = chart;
	s.palette = palette;
	return s;
}

visp_sensor SceneSettings::defaultSensor()
{
	visp_sensor s;
	visp_sensor_defaults(&s);
	return s;
}

visp_palette SceneSettings::defaultPalette()
{
	return spectral::defaultPalette();
}

visp_stores storesView(const ModuleStores &stores)
{
	visp_stores view{};
	for (int id = 0; id < VPIX_MODULE_COUNT; id++) {
		view.data[id] = stores[id].data();
		view.size[id] = static_cast<uint32_t>(stores[id].size());
	}
	return view;
}

std::vector<uint8_t> renderRaw(const SceneSettings &scene, unsigned width, unsigned height,
			       unsigned bits, const visp_shot &shot, unsigned threads)
{
	if (scene.kind == SceneKind::Pattern || !width || !height)
		return {};
	const visp_scene s = scene.scene();
	const visp_sensor sensor = sensorOf(scene, bits);
	std::vector<uint8_t> work(visp_raw_workspace(width, height));
	visp_raw_frame prepared;
	if (visp_raw_begin(&prepared, &s, &sensor, &shot, width, height, work.data(), work.size()))
		return {};

	/* Bands of at least 16 rows, one a thread; each thread draws the scene into a row of its
	 * own. */
	const unsigned bands =
		std::clamp(threads ? threads : cores(), 1u, std::max(1u, height / 16));
	std::vector<uint8_t> frame(size_t(width) * height * 2);
	auto band = [&](unsigned b, uint16_t *row) {
		const unsigned y0 = unsigned(uint64_t(height) * b / bands);
		const unsigned y1 = unsigned(uint64_t(height) * (b + 1) / bands);
		visp_raw_rows_into(&prepared, y0, y1 - y0, frame.data() + size_t(y0) * width * 2,
				   row);
	};
	std::vector<uint16_t> rows(visp_raw_row_size(width) / 2 * bands);
	std::vector<std::thread> helpers;
	for (unsigned b = 1; b < bands; b++)
		helpers.emplace_back(band, b, rows.data() + visp_raw_row_size(width) / 2 * b);
	band(0, rows.data());
	for (std::thread &t : helpers)
		t.join();
	return frame;
}

std::vector<uint8_t> renderNv12(const std::vector<uint8_t> &rawLong,
				const std::vector<uint8_t> &rawShort, const SceneSettings &scene,
				unsigned width, unsigned height, unsigned bits,
				const ModuleStores &stores, visp_awb *awb, unsigned threads)
{
	size_t samples = size_t(width) * height;
	if (rawLong.size() < samples * 2 || (!rawShort.empty() && rawShort.size() < samples * 2))
		return {};
	visp_stores view = storesView(stores);
	/* Not zeroed: the render writes every byte before it reads it (the bands their own rows). */
	const size_t workSize = visp_nv12_workspace(width, height);
	std::unique_ptr<uint8_t[]> work(new uint8_t[workSize]);
	std::vector<uint8_t> frame(samples * 3 / 2);
	visp_awb decided{};
	if (visp_nv12_begin(rawLong.data(), rawShort.empty() ? nullptr : rawShort.data(),
			    scene.sensor.bayer, bits, &view, width, height, frame.data(),
			    work.get(), workSize, &decided))
		return {};

	/* Bands of at least 16 rows starting at even rows, one a thread, as renderRaw. */
	const unsigned bands =
		std::clamp(threads ? threads : cores(), 1u, std::max(1u, height / 16));
	const size_t bandSize = visp_nv12_band_size(width);
	std::unique_ptr<uint8_t[]> memory(new uint8_t[bandSize * bands]);
	PhaseBarrier barrier(bands);
	auto band = [&](unsigned b) {
		const unsigned y0 = unsigned(uint64_t(height) * b / bands) & ~1u;
		const unsigned y1 = unsigned(uint64_t(height) * (b + 1) / bands) & ~1u;
		for (uint32_t phase = 0; phase < VISP_NV12_PHASES; phase++) {
			if (!visp_nv12_phase_runs(work.get(), phase))
				continue;
			visp_nv12_rows(work.get(), phase, y0, y1, memory.get() + bandSize * b);
			barrier.arrive(
				[&] { visp_nv12_join(work.get(), phase, memory.get(), bands); });
		}
	};
	std::vector<std::thread> helpers;
	for (unsigned b = 1; b < bands; b++)
		helpers.emplace_back(band, b);
	band(0);
	for (std::thread &t : helpers)
		t.join();
	if (awb)
		*awb = decided;
	return frame;
}

const std::vector<uint8_t> &SceneFrames::rawAt(Cached &cache, const SceneSettings &scene,
					       unsigned width, unsigned height, unsigned bits,
					       const ModuleStores &stores, unsigned index)
{
	visp_stores view = storesView(stores);
	visp_shot shot{};
	visp_shot_from_stores(view.data, view.size, index, &shot);
	visp_scene s = scene.scene();
	visp_sensor sensor = sensorOf(scene, bits);

	std::vector<uint8_t> key;
	append(key, s);
	append(key, sensor);
	append(key, shot);
	append(key, width);
	append(key, height);
	if (key != cache.key || cache.frame.empty()) {
		cache.frame = renderRaw(scene, width, height, bits, shot);
		cache.key = std::move(key);
	}
	return cache.frame;
}

std::vector<uint8_t> SceneFrames::raw(const SceneSettings &scene, const RawFrameSettings &settings,
				      const ModuleStores &stores, unsigned index)
{
	unsigned width = settings.width ? settings.width : 1920;
	unsigned height = settings.frameSize / 2 / width;
	if (index > 1)
		return rawPattern(settings, index);
	if (scene.kind == SceneKind::Pattern || !height) {
		/* The test pattern depends on the frame's size, width and depth alone. */
		std::vector<uint8_t> key;
		append(key, settings.frameSize);
		append(key, settings.bitDepth);
		append(key, width);
		if (key != pattern_[index].key) {
			pattern_[index].frame = rawPattern(settings, index);
			pattern_[index].key = std::move(key);
		}
		return pattern_[index].frame;
	}
	return fitted(rawAt(raw_[index], scene, width, height, settings.bitDepth, stores, index),
		      settings.frameSize);
}

std::vector<uint8_t> SceneFrames::nv12(const SceneSettings &scene, const RawFrameSettings &raw,
				       const Nv12Settings &settings, const ModuleStores &stores)
{
	unsigned width = settings.width ? settings.width : 1920;
	unsigned height = settings.height ? settings.height : settings.frameSize * 2 / 3 / width;
	if (scene.kind == SceneKind::Pattern || width < 4 || height < 4 || width % 2 ||
	    height % 2) {
		awb_ = visp_awb{};
		return nv12Pattern(settings);
	}

	visp_stores view = storesView(stores);
	bool wdr = visp_nv12_uses_short(&view);
	const std::vector<uint8_t> &rawLong =
		rawAt(nv12Raw_[0], scene, width, height, raw.bitDepth, stores, 0);
	static const std::vector<uint8_t> none;
	const std::vector<uint8_t> &rawShort =
		wdr ? rawAt(nv12Raw_[1], scene, width, height, raw.bitDepth, stores, 1) : none;

	std::vector<uint8_t> key;
	append(key, width);
	append(key, height);
	append(key, raw.bitDepth);
	append(key, scene.sensor.bayer);
	key.insert(key.end(), nv12Raw_[0].key.begin(), nv12Raw_[0].key.end());
	if (wdr)
		key.insert(key.end(), nv12Raw_[1].key.begin(), nv12Raw_[1].key.end());
	for (const auto &store : stores) {
		append(key, store.size());
		key.insert(key.end(), store.begin(), store.end());
	}
	if (key != nv12_.key || nv12_.frame.empty()) {
		awb_ = visp_awb{};
		nv12_.frame = renderNv12(rawLong, rawShort, scene, width, height, raw.bitDepth,
					 stores, &awb_);
		nv12_.key = std::move(key);
	}
	if (nv12_.frame.empty())
		return nv12Pattern(settings);
	return fitted(nv12_.frame, settings.frameSize);
}

} /* namespace sim */
