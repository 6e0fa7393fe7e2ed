/* SPDX-License-Identifier: MIT */
/*
 * The NV12 pipeline in bands of rows (sim/isp/visp_pipeline.h): whatever the
 * bands, on threads or one after another in either order, the frame and the
 * white balance's decision are those of the one-band entry the kernel module
 * runs, with every stage on, WDR on, and the white balance's statistics
 * (grey world, the curve's blocks) summed per band.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "sim/isp/visp_awb.h"
#include "sim/isp/visp_layout.h"
#include "sim/isp_tuning.h"
#include "sim/scene_frames.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using sim::ModuleStores;

constexpr unsigned kBits = 10;

struct Case {
	const char *name;
	std::function<void(ModuleStores &)> tune; /* over the perfect tuning; null: untuned */
	unsigned light = 0;			  /* 0: the default */
};

void everyStageOn(ModuleStores &st)
{
	const struct {
		int id;
		size_t at;
		int value;
	} fields[] = {
		{ VPIX_ID_DPC, VISP_DPC_ENABLE, 1 },
		{ VPIX_ID_SDNS, 0, 64 },
		{ VPIX_ID_DMSC, VISP_DMSC_METHOD, 1 },
		{ VPIX_ID_MDNS, 0, 64 },
		{ VPIX_ID_YDNS, 0, 200 },
		{ VPIX_ID_CDNS, 0, 90 },
		{ VPIX_ID_YSP, VISP_YSP_STRENGTH, 256 },
		{ VPIX_ID_YSP, VISP_YSP_THRESHOLD, 2 },
		{ VPIX_ID_BCSH, VISP_BCSH_SATURATION, 300 },
		{ VPIX_ID_BCSH, VISP_BCSH_HUE, 5 },
		{ VPIX_ID_BCSH, VISP_BCSH_CONTRAST, 280 },
		{ VPIX_ID_BCSH, VISP_BCSH_BRIGHTNESS, -3 },
	};
	for (auto &f : fields)
		sim::putLe16(st[f.id], f.at, f.value);
}

void wdrOn(ModuleStores &st)
{
	sim::putLe16(st[VPIX_ID_WDR], VISP_WDR_ENABLE, 1);
	sim::putLe32(st[VPIX_ID_TOP], TOP_WDR_ENABLE_OFFSET, 1);
}

const Case kCases[] = {
	{ "untuned", nullptr },
	{ "every stage on, WDR on, four times the light",
	  [](ModuleStores &st) {
		  everyStageOn(st);
		  wdrOn(st);
	  },
	  4000 },
	{ "grey world", [](ModuleStores &st) { sim::putLe16(st[VPIX_ID_AWB], VISP_AWB_MODE, 1); } },
	{ "by the light, and Y filters without ydns",
	  [](ModuleStores &st) {
		  sim::curveWhiteBalance(st);
		  sim::putLe16(st[VPIX_ID_MDNS], 0, 40);
		  sim::putLe16(st[VPIX_ID_YSP], VISP_YSP_STRENGTH, 300);
	  } },
};

/* A case's inputs at a size, and the frame and decision of the one-band entry. */
struct Frame {
	sim::SceneSettings scene;
	ModuleStores stores;
	Bytes rawLong, rawShort, nv12;
	visp_awb awb{};
	unsigned w, h;

	Frame(const Case &c, unsigned width, unsigned height) : w(width), h(height)
	{
		scene.kind = sim::SceneKind::Chart;
		stores = sim::untunedStores();
		if (c.tune) {
			sim::perfectTuning(stores, scene, w, h);
			c.tune(stores);
		}
		if (c.light)
			scene.light = c.light;
		visp_stores view = sim::storesView(stores);
		visp_shot shot{};
		for (unsigned index = 0; index < (visp_nv12_uses_short(&view) ? 2u : 1u); index++) {
			visp_shot_from_stores(view.data, view.size, index, &shot);
			(index ? rawShort : rawLong) = sim::renderRaw(scene, w, h, kBits, shot);
		}
		nv12.resize(size_t(w) * h * 3 / 2);
		Bytes work(visp_nv12_workspace(w, h));
		EXPECT_EQ(visp_render_nv12_awb(rawLong.data(),
					       rawShort.empty() ? nullptr : rawShort.data(),
					       scene.sensor.bayer, kBits, &view, w, h, nv12.data(),
					       work.data(), work.size(), &awb),
			  0);
	}
};

bool sameDecision(const visp_awb &a, const visp_awb &b)
{
	return std::memcmp(&a, &b, sizeof(a)) == 0;
}

/* On threads: the frame and the decision whatever their number (0: one a core). */
TEST(Nv12Bands, ThreadsGiveTheOneBandFrame)
{
	const std::array<unsigned, 2> sizes[] = { { 646, 362 }, { 1920, 1080 } };
	for (const auto &size : sizes)
		for (const Case &c : kCases) {
			SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size[0]) + "x" +
				     std::to_string(size[1]));
			const Frame f(c, size[0], size[1]);
			for (unsigned threads : { 1u, 2u, 7u, 0u }) {
				visp_awb awb{};
				const Bytes out =
					sim::renderNv12(f.rawLong, f.rawShort, f.scene, f.w, f.h,
							kBits, f.stores, &awb, threads);
				EXPECT_TRUE(out == f.nv12) << threads << " threads";
				EXPECT_TRUE(sameDecision(awb, f.awb)) << threads << " threads";
			}
		}
}

/*
 * Bands of any even height, run one after another in either order, so that
 * a phase reading a row another band writes in the same phase (a border
 * mirrored from a neighbour's row, a filter's window, a statistics block
 * across bands) shows: bands of two rows and of uneven heights.
 */
TEST(Nv12Bands, SmallBandsInEitherOrder)
{
	constexpr unsigned w = 96, h = 40;
	const std::vector<unsigned> cuts[] = {
		{ 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40 },
		{ 0, 4, 6, 18, 32, 36, 38, 40 },
	};
	for (const Case &c : kCases) {
		const Frame f(c, w, h);
		visp_stores view = sim::storesView(f.stores);
		for (const auto &cut : cuts)
			for (bool reverse : { false, true }) {
				SCOPED_TRACE(std::string(c.name) + ", " +
					     std::to_string(cut.size() - 1) + " bands" +
					     (reverse ? ", last first" : ""));
				const unsigned bands = unsigned(cut.size() - 1);
				const size_t bandSize = visp_nv12_band_size(w);
				Bytes work(visp_nv12_workspace(w, h)), memory(bandSize * bands);
				Bytes out(f.nv12.size());
				visp_awb awb{};
				ASSERT_EQ(visp_nv12_begin(
						  f.rawLong.data(),
						  f.rawShort.empty() ? nullptr : f.rawShort.data(),
						  f.scene.sensor.bayer, kBits, &view, w, h,
						  out.data(), work.data(), work.size(), &awb),
					  0);
				for (uint32_t phase = 0; phase < VISP_NV12_PHASES; phase++) {
					if (!visp_nv12_phase_runs(work.data(), phase))
						continue;
					for (unsigned i = 0; i < bands; i++) {
						const unsigned b = reverse ? bands - 1 - i : i;
						ASSERT_EQ(visp_nv12_rows(work.data(), phase, cut[b],
									 cut[b + 1],
									 memory.data() +
										 bandSize * b),
							  0);
					}
					visp_nv12_join(work.data(), phase, memory.data(), bands);
				}
				EXPECT_TRUE(out == f.nv12);
				EXPECT_TRUE(sameDecision(awb, f.awb));
			}
	}
}

/* A band at an odd row or past the frame is refused and changes nothing. */
TEST(Nv12Bands, BandsOutsideTheFrameAreRefused)
{
	constexpr unsigned w = 32, h = 16;
	const Frame f(kCases[0], w, h);
	visp_stores view = sim::storesView(f.stores);
	Bytes work(visp_nv12_workspace(w, h)), memory(visp_nv12_band_size(w));
	Bytes out(f.nv12.size(), 0xab);
	ASSERT_EQ(visp_nv12_begin(f.rawLong.data(), nullptr, f.scene.sensor.bayer, kBits, &view, w,
				  h, out.data(), work.data(), work.size(), nullptr),
		  0);
	const unsigned bad[][2] = { { 1, 4 }, { 0, 3 }, { 4, 4 }, { 6, 2 }, { 0, 18 }, { 16, 18 } };
	for (uint32_t phase = 0; phase < VISP_NV12_PHASES; phase++)
		for (auto &b : bad)
			EXPECT_EQ(visp_nv12_rows(work.data(), phase, b[0], b[1], memory.data()), -1)
				<< "phase " << phase << ", rows " << b[0] << ".." << b[1];
	EXPECT_TRUE(out == Bytes(f.nv12.size(), 0xab));
}

} /* namespace */
