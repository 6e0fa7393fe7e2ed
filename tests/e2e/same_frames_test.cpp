/* SPDX-License-Identifier: MIT */
/*
 * Both boards render with the one ISP library (sim/isp/): the host
 * simulator in-process, the emulated board inside its kernel module. Here
 * the frames the daemon sends are compared byte for byte with what this
 * process renders from the same settings and stores, so the suite, run on
 * both boards, shows that they give the same bytes: a fresh board's stores
 * are the untuned defaults of sim::defaultModule(), its scene the pattern
 * with the default sensor and palette; with the chart, another light and
 * camera (a palette of the SD Merrill under FL11), seed, pedestal, lens
 * fall-off and photon-transfer truths, a raw capture is the library's
 * render, and an NV12 capture is
 * too, untuned, after sets of white balance, colour matrix, gamma and
 * black level over TCP, and with WDR (the short frame merged); a chart moved,
 * scaled, turned and tilted is the same too. Frames are 320 x 240.
 */
#include <cstring>
#include <functional>

#include "sim/isp/visp_layout.h"
#include "sim/isp_tuning.h"
#include "sim/spectral/palette.h"
#include "tests/e2e/scene_fixture.h"

namespace e2e
{
namespace
{

using Bytes = std::vector<uint8_t>;

constexpr unsigned kW = 320, kH = 240, kBits = 10;

bool sameSensor(const visp_sensor &a, const visp_sensor &b)
{
	return std::memcmp(&a, &b, sizeof(a)) == 0;
}

bool samePalette(const visp_palette &a, const visp_palette &b)
{
	return std::memcmp(&a, &b, sizeof(a)) == 0;
}

class SameFrames : public SceneDaemon
{
protected:
	void SetUp() override { REQUIRE_DRIVER(); }

	void startChart()
	{
		scene_.kind = sim::SceneKind::Chart;
		scene_.palette = spectral::namedPalette("FL11", "SD Merrill");
		scene_.light = 900;
		scene_.sensor.seed = 9;
		const uint16_t pedestal[4] = { 60, 64, 66, 62 };
		std::memcpy(scene_.sensor.pedestal, pedestal, sizeof(pedestal));
		const uint32_t vignette[3] = { 2400, 1500, 700 };
		std::memcpy(scene_.sensor.vignette, vignette, sizeof(vignette));
		scene_.sensor.conversion_gain = 9000;
		scene_.sensor.read_noise_e = 100;
		scene_.sensor.full_well = 9000;
		scene_.sensor.dsnu = 20;
		scene_.sensor.prnu = 1500;
		driver().setScene(scene_);
		smallFrames(driver(), kW, kH);
		startServing();
	}

	/*
	 * Edit the module of parId over TCP. The driver takes the whole payload,
	 * trailer byte included, so the board's store then holds exactly the bytes
	 * sent (a set landing elsewhere or shifted fails here), and they differ
	 * from the module's default.
	 */
	void edit(uint32_t dataMode, int parId, const std::function<void(Bytes &)> &change)
	{
		Bytes sent = SceneDaemon::edit(dataMode, uint32_t(sim::defaultModule(parId).size()),
					       change);
		ASSERT_FALSE(sent.empty()) << "parId " << parId;
		EXPECT_EQ(driver().module(parId), sent) << "parId " << parId;
		EXPECT_NE(sent, sim::defaultModule(parId)) << "parId " << parId;
	}

	/* The board's stores as they stand. */
	sim::ModuleStores stores()
	{
		sim::ModuleStores all;
		for (int id = 0; id < VPIX_MODULE_COUNT; id++)
			all[id] = driver().module(id);
		return all;
	}

	Bytes hostRaw(const sim::ModuleStores &all, unsigned index)
	{
		visp_stores view = sim::storesView(all);
		visp_shot shot{};
		visp_shot_from_stores(view.data, view.size, index, &shot);
		return sim::renderRaw(scene_, kW, kH, kBits, shot);
	}

	/* With WDR on (the wdr store and sensor 0's top flag) the pipeline merges the short frame.
	 */
	Bytes hostNv12(const sim::ModuleStores &all)
	{
		visp_stores view = sim::storesView(all);
		Bytes rawShort = visp_nv12_uses_short(&view) ? hostRaw(all, 1) : Bytes();
		return sim::renderNv12(hostRaw(all, 0), rawShort, scene_, kW, kH, kBits, all);
	}

	sim::SceneSettings scene_;
};

TEST_F(SameFrames, AFreshBoardHoldsTheHostDefaults)
{
	for (int id = 0; id < VPIX_MODULE_COUNT; id++)
		EXPECT_EQ(driver().module(id), sim::defaultModule(id)) << "parId " << id;
	const sim::SceneSettings fresh = driver().scene(), defaults;
	EXPECT_EQ(fresh.kind, sim::SceneKind::Pattern);
	EXPECT_TRUE(samePalette(fresh.palette, defaults.palette));
	EXPECT_EQ(fresh.light, defaults.light);
	EXPECT_TRUE(sameSensor(fresh.sensor, defaults.sensor));
}

TEST_F(SameFrames, CapturesEqualTheHostRenderOfTheSameSettings)
{
	startChart();
	const sim::SceneSettings back = driver().scene();
	EXPECT_EQ(back.kind, scene_.kind);
	EXPECT_TRUE(samePalette(back.palette, scene_.palette));
	EXPECT_EQ(back.light, scene_.light);
	EXPECT_TRUE(sameSensor(back.sensor, scene_.sensor)) << "the scene as the board holds it";

	const Bytes raw = capture(tc::Raw, kW * kH * 2);
	ASSERT_EQ(raw.size(), kW * kH * 2);
	EXPECT_TRUE(raw == hostRaw(stores(), 0)) << "raw";
	EXPECT_FALSE(raw == sim::rawPattern(driver().raw(), 0));

	const uint32_t size = kW * kH * 3 / 2;
	const Bytes untuned = capture(tc::Nv12, size);
	EXPECT_TRUE(untuned == hostNv12(stores())) << "untuned NV12";

	edit(21, VPIX_ID_AWB, [](Bytes &awb) {
		const int gains[4] = { 1800, 1024, 1024, 1500 };
		for (int c = 0; c < 4; c++)
			sim::putLe16(awb, VISP_AWB_GAIN + 2 * size_t(c), gains[c]);
	});
	edit(8, VPIX_ID_CCM, [](Bytes &ccm) {
		const int m[9] = { 1400, -250, -126, -200, 1350, -126, -60, -300, 1384 };
		for (int k = 0; k < 9; k++)
			sim::putLe16(ccm, VISP_CCM_MATRIX + 2 * size_t(k), m[k]);
	});
	edit(9, VPIX_ID_GAMMA, [](Bytes &gamma) { sim::putSrgbCurve(gamma); });
	edit(1, VPIX_ID_BLC, [](Bytes &blc) {
		for (int c = 0; c < 4; c++)
			sim::putLe16(blc, VISP_BLC_LEVEL + 2 * size_t(c), 62);
	});
	const Bytes tuned = capture(tc::Nv12, size);
	ASSERT_EQ(tuned.size(), size);
	EXPECT_FALSE(tuned == untuned) << "the sets show";
	EXPECT_TRUE(tuned == hostNv12(stores())) << "NV12 after the sets";
	EXPECT_TRUE(tuned == driver().lastNv12());
	EXPECT_TRUE(capture(tc::Nv12, size) == tuned) << "nothing changed, the same frame";
	EXPECT_TRUE(capture(tc::Raw, kW * kH * 2) == raw) << "the sets leave the raw frame";

	driver().setWdrEnable(0, 1);
	edit(3, VPIX_ID_WDR, [](Bytes &wdr) {
		sim::putLe16(wdr, VISP_WDR_ENABLE, 1);
		sim::putLe16(wdr, VISP_WDR_RATIO, 8);
	});
	const Bytes merged = capture(tc::Nv12, size);
	EXPECT_FALSE(merged == tuned) << "the short frame merged";
	EXPECT_TRUE(merged == hostNv12(stores())) << "NV12 with WDR";
}

TEST_F(SameFrames, APlacedChartIsTheHostRenderToo)
{
	scene_.chart = { 1, 30000, 36000, 2600, -83, 300 };
	startChart();
	const sim::SceneSettings back = driver().scene();
	EXPECT_EQ(std::memcmp(&back.chart, &scene_.chart, sizeof(back.chart)), 0);
	const Bytes raw = capture(tc::Raw, kW * kH * 2);
	ASSERT_EQ(raw.size(), kW * kH * 2);
	EXPECT_TRUE(raw == hostRaw(stores(), 0)) << "raw";
	EXPECT_TRUE(capture(tc::Nv12, kW * kH * 3 / 2) == hostNv12(stores())) << "NV12";
	scene_.chart = {};
	EXPECT_FALSE(raw == hostRaw(stores(), 0)) << "the chart moved";
}

} /* namespace */
} /* namespace e2e */
