/* SPDX-License-Identifier: MIT */
/*
 * The simulated camera through the real daemon: with the chart scene, a
 * raw capture over TCP is the scene through the sensor, and a module set
 * over TCP shows in the next NV12 capture (white balance takes the colour
 * cast off the grey patches, the black level darkens the dark ones).
 * Frames are 320 x 240.
 */
#include <cmath>

#include "sim/isp/visp_layout.h"
#include "sim/isp_tuning.h"
#include "tests/e2e/scene_fixture.h"

namespace e2e
{
namespace
{

using Bytes = std::vector<uint8_t>;

constexpr unsigned kW = 320, kH = 240;
constexpr uint32_t kAwbDataMode = 21, kBlcDataMode = 1;

class Scene : public SceneDaemon
{
protected:
	void SetUp() override
	{
		REQUIRE_DRIVER();
		sim::SceneSettings scene;
		scene.kind = sim::SceneKind::Chart;
		driver().setScene(scene);
		smallFrames(driver(), kW, kH);
		startServing();
	}
};

double meanChroma(const Bytes &nv12, std::initializer_list<unsigned> patches)
{
	auto means = sim::patchMeans(nv12, kW, kH);
	double sum = 0;
	for (unsigned p : patches) {
		const auto &m = means[p];
		double grey = (m[0] + m[1] + m[2]) / 3;
		sum += std::abs(m[0] - grey) + std::abs(m[1] - grey) + std::abs(m[2] - grey);
	}
	return sum / patches.size();
}

double meanLevel(const Bytes &nv12, std::initializer_list<unsigned> patches)
{
	auto means = sim::patchMeans(nv12, kW, kH);
	double sum = 0;
	for (unsigned p : patches)
		sum += (means[p][0] + means[p][1] + means[p][2]) / 3;
	return sum / patches.size();
}

TEST_F(Scene, RawCaptureIsTheSceneThroughTheSensor)
{
	Bytes frame = capture(tc::Raw, kW * kH * 2);
	sim::ModuleStores stores = sim::untunedStores();
	visp_stores view = sim::storesView(stores);
	visp_shot shot{};
	visp_shot_from_stores(view.data, view.size, 0, &shot);
	EXPECT_TRUE(frame == sim::renderRaw(driver().scene(), kW, kH, 10, shot));
	EXPECT_FALSE(frame == sim::rawPattern(driver().raw(), 0));
}

TEST_F(Scene, SetsOverTcpShowInTheNextNv12Frame)
{
	const uint32_t size = kW * kH * 3 / 2;
	const Bytes untuned = capture(tc::Nv12, size);
	ASSERT_EQ(untuned.size(), size);
	const double cast = meanChroma(untuned, { 19, 20, 21 });
	EXPECT_GT(cast, 15) << "the untuned camera's colour cast";

	/* White balance from the sensor's grey response. */
	auto grey = sim::greyResponse(driver().scene(), sim::untunedStores());
	edit(kAwbDataMode, 1024, [&](Bytes &awb) {
		const double perColour[4] = { grey[0], grey[1], grey[1], grey[2] };
		for (int c = 0; c < 4; c++)
			sim::putLe16(awb, VISP_AWB_GAIN + 2 * size_t(c),
				     int(std::lround(1024 * grey[1] / perColour[c])));
	});
	const Bytes balanced = capture(tc::Nv12, size);
	EXPECT_LT(meanChroma(balanced, { 19, 20, 21 }), cast / 2);

	/* The black level: the dark patches darken, and the greys lose the rest of the cast. */
	edit(kBlcDataMode, 256, [](Bytes &blc) {
		for (int c = 0; c < 4; c++)
			sim::putLe16(blc, VISP_BLC_LEVEL + 2 * size_t(c), 64);
	});
	const Bytes black = capture(tc::Nv12, size);
	EXPECT_LT(meanLevel(black, { 22, 23 }), meanLevel(balanced, { 22, 23 }) - 10);
	EXPECT_LT(meanChroma(black, { 19, 20, 21 }), cast / 8) << "no pedestal left to tint";
	EXPECT_TRUE(black == driver().lastNv12());
}

} /* namespace */
} /* namespace e2e */
