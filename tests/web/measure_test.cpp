/* SPDX-License-Identifier: MIT */
/*
 * tuning-web's measuring routes against tuning_server_dn on the simulated
 * camera (320 x 240 frames): a frame captured to measure is the board's
 * frame (the first of a WDR pair), its statistics are frame_stats' of that
 * frame, the black, white-balance and lens-shading steps find the sensor's
 * truths and their Apply puts them into the driver's stores (read back as
 * set), the colour matrix and the sRGB curve bring the processed chart
 * within 2 CIEDE2000 of its references on average, and requests the routes cannot serve (no frame
 * or result yet, a bad region, a frame too large, no board profile) are refused without asking the
 * board for a frame. Without chart= the chart is found in the held frame, moved and turned; given
 * corners that do not hold it are refused.
 */
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "client/calib/frame_stats.h"
#include "client/core/board_profile.h"
#include "client/core/tuning_client.h"
#include "common/vpix_abi.h"
#include "sim/board.h"
#include "sim/isp/visp_layout.h"
#include "sim/isp/visp_scene.h"
#include "sim/isp_tuning.h"
#include "sim/spectral/palette.h"
#include "tests/web/console_fixture.h"

namespace web
{
namespace
{

using Json = nlohmann::json;

constexpr unsigned kW = 320, kH = 240;
constexpr uint16_t kPedestal = 64;

class Measure : public ConsoleFixture
{
protected:
	bool withProfile_ = true;

	void configure() override
	{
		if (withProfile_)
			useBoardProfile();
		board_.driver().setFrameSize(kW, kH);
		scene(sim::SceneKind::Flat);
	}

	sim::SceneSettings scene(sim::SceneKind kind, unsigned kelvin = 6500)
	{
		sim::SceneSettings s;
		s.kind = kind;
		s.palette = spectral::blackbodyPalette(kelvin);
		std::fill(std::begin(s.sensor.pedestal), std::end(s.sensor.pedestal), kPedestal);
		board_.driver().setScene(s);
		return s;
	}

	/* A POST from the page of that id (X-Tuning-Page; "" a page without one). */
	httplib::Result post(const std::string &path, const std::string &page = "")
	{
		if (page.empty())
			return client_->Post(path, "", "text/plain");
		return client_->Post(path, httplib::Headers{ { "X-Tuning-Page", page } }, "",
				     "text/plain");
	}

	/* The reply's JSON, with its status checked. */
	Json json(const httplib::Result &r, int status = 200)
	{
		EXPECT_TRUE(r);
		if (!r)
			return Json();
		EXPECT_EQ(r->status, status) << r->body;
		return Json::parse(r->body, nullptr, false);
	}

	std::string capture(const std::string &kind, const std::string &page = "")
	{
		std::string q = "/api/measure/capture?kind=" + kind +
				"&width=" + std::to_string(kW) + "&height=" + std::to_string(kH);
		if (kind == "raw")
			q += "&bayer=RGGB"; /* bits: the profile's 10 */
		auto r = post(q, page);
		EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
		return r ? r->body : "";
	}

	std::string chartCorners()
	{
		visp_layout l;
		visp_scene_layout(kW, kH, &l);
		return std::to_string(l.chart.x) + "," + std::to_string(l.chart.y) + "," +
		       std::to_string(l.chart.x + l.chart.w) + "," +
		       std::to_string(l.chart.y + l.chart.h);
	}

	/* The stores an apply of every step sets, but for the trailer's place. */
	std::vector<std::vector<uint8_t>> stores()
	{
		std::vector<std::vector<uint8_t>> all;
		for (int id :
		     { VPIX_ID_BLC, VPIX_ID_LSC, VPIX_ID_AWB, VPIX_ID_CCM, VPIX_ID_GAMMA }) {
			all.push_back(board_.driver().module(id));
			all.back().pop_back();
		}
		return all;
	}

	unsigned le16(const std::vector<uint8_t> &b, size_t at)
	{
		return at + 2 <= b.size() ? unsigned(b[at] | b[at + 1] << 8) : 0;
	}

	/* How many frame captures reached the board so far. */
	size_t frameRequests()
	{
		size_t n = 0;
		for (const auto &call : board_.driver().ioctls())
			n += call.cmd == VPIX_CMD_MODULE_READ && call.parId == VPIX_ID_TOP;
		return n + board_.driver().controlWrites().size();
	}
};

class MeasureWithoutProfile : public Measure
{
protected:
	void SetUp() override
	{
		withProfile_ = false;
		Measure::SetUp();
	}
};

TEST_F(Measure, StatisticsAreThoseOfTheFrameHeld)
{
	board_.driver().setWdrEnable(0, 1); /* two raw frames: the first is held */
	const struct {
		const char *kind;
		const char *roi;
	} cases[] = {
		{ "raw", "" }, { "raw", "17,9,64,31" }, { "nv12", "" }, { "nv12", "101,40,9,7" }
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.kind) + " " + c.roi);
		const bool raw = std::string(c.kind) == "raw";
		const std::string body = capture(c.kind);
		const std::vector<uint8_t> frame =
			raw ? board_.driver().lastRaw(0) : board_.driver().lastNv12();
		EXPECT_TRUE(std::vector<uint8_t>(body.begin(), body.end()) == frame)
			<< "the reply is not the board's first frame";

		tc::Region region;
		std::string error;
		if (*c.roi) {
			ASSERT_TRUE(tc::parseRegion(c.roi, region, error));
		}
		auto want = raw ? tc::rawStats(frame, kW, kH, 10, "RGGB", region, 32, error)
				: tc::nv12Stats(frame, kW, kH, region, 32, error);
		ASSERT_FALSE(want.empty()) << error;
		Json got =
			json(client_->Get(std::string("/api/measure/stats?bins=32&kind=") + c.kind +
					  (*c.roi ? std::string("&roi=") + c.roi : "")));
		ASSERT_EQ(got["channels"].size(), want.size()) << got.dump();
		for (size_t i = 0; i < want.size(); i++) {
			const Json &ch = got["channels"][i];
			EXPECT_EQ(ch["name"], want[i].name);
			EXPECT_DOUBLE_EQ(ch["mean"].get<double>(), want[i].mean) << want[i].name;
			EXPECT_DOUBLE_EQ(ch["stddev"].get<double>(), want[i].stddev);
			EXPECT_EQ(ch["min"], want[i].min);
			EXPECT_EQ(ch["max"], want[i].max);
			EXPECT_EQ(ch["histogram"].get<std::vector<uint64_t>>(), want[i].histogram);
		}
		if (*c.roi) {
			EXPECT_EQ(got["region"],
				  Json({ region.x, region.y, region.width, region.height }));
		}
	}
}

TEST_F(Measure, RequestsThatCannotBeServedAreRefused)
{
	const struct {
		const char *method, *path;
		int status;
		const char *says;
	} before[] = {
		{ "GET", "/api/measure/stats?kind=raw", 409, "no raw frame" },
		{ "POST", "/api/measure/calibrate?step=black", 409, "no raw frame" },
		{ "POST", "/api/measure/apply?step=wb", 409, "no result" },
		{ "POST", "/api/measure/verify?chart=0,0,320,240", 409, "no NV12 frame" },
		{ "POST",
		  "/api/measure/capture?kind=raw&width=16384&height=16384&bits=12&bayer=RGGB", 400,
		  "too large" },
		{ "POST", "/api/measure/capture?kind=raw&width=321&height=240&bits=12&bayer=RGGB",
		  400, "even" },
		{ "POST", "/api/measure/capture?kind=raw&width=320&height=240&bits=12&bayer=RGBG",
		  400, "bayer" },
		{ "POST", "/api/measure/capture?kind=raw&width=320&height=240&bits=7&bayer=RGGB",
		  400, "bits" },
		{ "POST", "/api/measure/capture?kind=jpeg&width=320&height=240", 400, "kind" },
		{ "POST", "/api/measure/capture?kind=nv12&width=320&height=240&sensor=3", 400,
		  "sensor" },
	};
	const size_t asked = frameRequests();
	for (const auto &c : before) {
		auto r = std::string(c.method) == "GET" ? client_->Get(c.path) : post(c.path);
		Json j = json(r, c.status);
		EXPECT_NE(j.value("error", "").find(c.says), std::string::npos)
			<< c.path << ": " << j.dump();
	}
	EXPECT_EQ(frameRequests(), asked) << "a refused request reached the board";

	capture("raw");
	capture("nv12");
	const struct {
		const char *method, *path;
		const char *says;
	} after[] = {
		{ "GET", "/api/measure/stats?kind=raw&roi=300,0,40,10", "region" },
		{ "GET", "/api/measure/stats?kind=raw&roi=0,0,0,10", "" },
		{ "GET", "/api/measure/stats?kind=raw&roi=1,2,3", "" },
		{ "GET", "/api/measure/stats?kind=raw&bins=5000", "bins" },
		{ "POST", "/api/measure/calibrate?step=wb&black=64", "" },
		{ "POST", "/api/measure/calibrate?step=wb&black=64&roi=0,0,8,8&chart=0,0,320,240",
		  "" },
		{ "POST", "/api/measure/calibrate?step=wb&black=64&chart=0,0,400,240", "" },
		{ "POST", "/api/measure/calibrate?step=lsc&black=5000", "" },
		{ "POST", "/api/measure/calibrate?step=ccm&black=64", "" },
		{ "POST", "/api/measure/calibrate?step=ccm&black=64&chart=0,0,8,8", "" },
		{ "POST", "/api/measure/calibrate?step=awb", "step" },
		{ "POST", "/api/measure/verify?chart=10,10,5,5", "" },
	};
	for (const auto &c : after) {
		auto r = std::string(c.method) == "GET" ? client_->Get(c.path) : post(c.path);
		Json j = json(r, 400);
		EXPECT_NE(j.value("error", "").find(c.says), std::string::npos)
			<< c.path << ": " << j.dump();
	}
	/* The gate of the console covers these routes too. */
	httplib::Client stranger("127.0.0.1", port_);
	auto r = stranger.Get("/api/measure/stats?kind=raw");
	ASSERT_TRUE(r);
	EXPECT_EQ(r->status, 403);
}

TEST_F(Measure, CalibrationsFindTheTruthsAndApplyThem)
{
	sim::Driver &driver = board_.driver();
	scene(sim::SceneKind::Dark);
	capture("raw");
	Json black = json(post("/api/measure/calibrate?step=black"));
	EXPECT_EQ(black["values"], Json({ kPedestal, kPedestal, kPedestal, kPedestal }));
	Json applied = json(post("/api/measure/apply?step=black"));
	EXPECT_EQ(applied["modules"],
		  Json::parse(R"([{"module":"blc","status":2,"text":"accepted","undo":1}])"));
	EXPECT_EQ(applied["fields"][0]["readBack"], applied["fields"][0]["written"]);
	for (int c = 0; c < 4; c++)
		EXPECT_EQ(le16(driver.module(VPIX_ID_BLC), VISP_BLC_LEVEL + 2 * size_t(c)),
			  kPedestal);
	/* The console's undo takes an applied calibration back like any set. */
	json(post("/api/undo?name=blc"));
	EXPECT_EQ(le16(driver.module(VPIX_ID_BLC), VISP_BLC_LEVEL), 0u);
	json(post("/api/measure/apply?step=black"));

	/* White balance from the chart's corners, black from the board's blc level. */
	for (unsigned kelvin : { 3000u, 6500u }) {
		SCOPED_TRACE(kelvin);
		sim::SceneSettings s = scene(sim::SceneKind::Chart, kelvin);
		capture("raw");
		visp_layout l;
		visp_scene_layout(kW, kH, &l);
		Json wb = json(post(
			"/api/measure/calibrate?step=wb&chart=" + std::to_string(l.chart.x) + "," +
			std::to_string(l.chart.y) + "," + std::to_string(l.chart.x + l.chart.w) +
			"," + std::to_string(l.chart.y + l.chart.h)));
		/* What the greys give where they lie, not a flat white (see greyPatchGains). */
		const std::array<double, 4> truth = sim::greyPatchGains(s, kW, kH);
		ASSERT_EQ(wb["values"].size(), 4u) << wb.dump();
		for (int c = 0; c < 4; c++)
			EXPECT_NEAR(wb["values"][c].get<double>(), truth[c], 0.02 * truth[c]) << c;
		json(post("/api/measure/apply?step=wb"));
		for (int c = 0; c < 4; c++)
			EXPECT_EQ(le16(driver.module(VPIX_ID_AWB), VISP_AWB_GAIN + 2 * size_t(c)),
				  std::lround(wb["values"][c].get<double>() * 1024))
				<< c;
	}

	/* Lens shading from a flat field: near 1 / vignetting, the centre at 1. */
	sim::SceneSettings flat = scene(sim::SceneKind::Flat);
	capture("raw");
	Json lsc = json(post("/api/measure/calibrate?step=lsc"));
	sim::ModuleStores perfect = sim::untunedStores();
	sim::perfectTuning(perfect, flat, kW, kH);
	ASSERT_EQ(lsc["values"].size(), 4u * VISP_LSC_ROWS * VISP_LSC_COLS);
	for (size_t corner : { size_t(0), size_t(VISP_LSC_COLS - 1) }) {
		const double want =
			le16(perfect[VPIX_ID_LSC], VISP_LSC_OFFSET(0, 0, corner)) / 1024.0;
		EXPECT_NEAR(lsc["values"][corner].get<double>(), want, 0.02 * want) << corner;
	}
	json(post("/api/measure/apply?step=lsc"));
	EXPECT_EQ(le16(driver.module(VPIX_ID_LSC), VISP_LSC_OFFSET(0, 0, 0)),
		  std::lround(lsc["values"][0].get<double>() * 1024));

	/* The sRGB curve and the colour matrix from the chart; the processed chart verified. */
	json(post("/api/measure/calibrate?step=gamma"));
	json(post("/api/measure/apply?step=gamma"));
	scene(sim::SceneKind::Chart, 6500);
	capture("raw");
	visp_layout l;
	visp_scene_layout(kW, kH, &l);
	const std::string chart = std::to_string(l.chart.x) + "," + std::to_string(l.chart.y) +
				  "," + std::to_string(l.chart.x + l.chart.w) + "," +
				  std::to_string(l.chart.y + l.chart.h);
	/* The simulated chart is drawn from the published values: they are its truth. */
	Json ccm = json(post("/api/measure/calibrate?step=ccm&reference=published&chart=" + chart));
	ASSERT_EQ(ccm["fields"].size(), 3u) << ccm.dump();
	Json set = json(post("/api/measure/apply?step=ccm"));
	EXPECT_EQ(set["modules"].size(), 2u) << "ccm and awb, each set once: " << set.dump();
	EXPECT_EQ(set["fields"].size(), 3u) << set.dump();
	capture("nv12");
	Json check = json(post("/api/measure/verify?reference=published&chart=" + chart));
	ASSERT_EQ(check["patches"].size(), 24u);
	EXPECT_LT(check["mean_de2000"].get<double>(), 2.0) << ccm["text"];
	EXPECT_EQ(check["patches"][18]["referenceSrgb"], Json({ 243, 243, 242 })) << "white";
	/* The 3x3 limit of the held raw chart, against the references asked for. */
	EXPECT_EQ(check["reference"], "published");
	ASSERT_TRUE(check["limit"].is_object()) << check["limitText"];
	EXPECT_EQ(check["limit"]["patches"], 24);
	EXPECT_TRUE(json(post("/api/measure/verify?limit=0&chart=" + chart))["limit"].is_null());
	/*
	 * Against the measured ones, the same picture shows them and their limit:
	 * the camera sees the chart's spectra, so a matrix comes closer to them
	 * (0.95 against 1.22 at 6500 K).
	 */
	Json measured = json(post("/api/measure/verify?chart=" + chart));
	EXPECT_EQ(measured["reference"], "measured");
	EXPECT_NE(measured["patches"][18]["referenceSrgb"], check["patches"][18]["referenceSrgb"]);
	EXPECT_LT(measured["limit"]["least_squares"]["mean"].get<double>(),
		  check["limit"]["least_squares"]["mean"].get<double>() - 0.1)
		<< measured["limitText"] << check["limitText"];
	json(post("/api/measure/verify?reference=srgb&chart=" + chart), 400);
	/* A held raw frame that is no chart gives no limit, and says why. */
	scene(sim::SceneKind::Flat, 6500);
	capture("raw");
	Json noChart = json(post("/api/measure/verify?reference=published&chart=" + chart));
	EXPECT_TRUE(noChart["limit"].is_null()) << noChart["limitText"];
	EXPECT_EQ(noChart["limitText"].get<std::string>().rfind("3x3 limit: not measured: ", 0), 0u)
		<< noChart["limitText"];
}

/* The chart moved and turned: found in the held raw and NV12 frames; its old corners refused. */
TEST_F(Measure, TheChartIsFoundInTheHeldFrameAndWrongCornersRefused)
{
	sim::SceneSettings s = scene(sim::SceneKind::Chart, 5000);
	visp_layout l;
	visp_scene_layout(kW, kH, &l);
	const std::string old = std::to_string(l.chart.x) + "," + std::to_string(l.chart.y) + "," +
				std::to_string(l.chart.x + l.chart.w) + "," +
				std::to_string(l.chart.y + l.chart.h);
	s.chart = { 1, 30000, 34000, 3000, -80, 0 };
	board_.driver().setScene(s);
	capture("raw");
	Json wb = json(post("/api/measure/calibrate?step=wb"));
	EXPECT_EQ(wb["values"].size(), 4u) << wb.dump();
	EXPECT_EQ(wb.value("text", "").rfind("the chart found at ", 0), 0u) << wb.dump();
	Json refused = json(post("/api/measure/calibrate?step=wb&chart=" + old), 400);
	EXPECT_NE(refused.value("error", "").find("chart=" + old + " does not hold the chart"),
		  std::string::npos)
		<< refused.dump();

	capture("nv12");
	Json check = json(post("/api/measure/verify"));
	ASSERT_EQ(check["patches"].size(), 24u) << check.dump();
	EXPECT_EQ(check["chart"].size(), 4u) << check.dump(); /* where it was found */
	json(post("/api/measure/verify?chart=" + old), 400);
	scene(sim::SceneKind::Flat);
	capture("nv12");
	Json none = json(post("/api/measure/verify"), 400);
	EXPECT_EQ(none.value("error", "").rfind("no chart found (confidence ", 0), 0u)
		<< none.dump();
}

/* A module of the colour matrix step that cannot take its fields leaves the other module unset. */
TEST_F(Measure, ApplyRefusedByOneModuleSetsNone)
{
	sim::Driver &driver = board_.driver();
	scene(sim::SceneKind::Chart, 6500);
	capture("raw");
	visp_layout l;
	visp_scene_layout(kW, kH, &l);
	json(post("/api/measure/calibrate?step=ccm&chart=" + std::to_string(l.chart.x) + "," +
		  std::to_string(l.chart.y) + "," + std::to_string(l.chart.x + l.chart.w) + "," +
		  std::to_string(l.chart.y + l.chart.h)));
	const std::vector<uint8_t> ccm = driver.module(VPIX_ID_CCM);
	driver.setModule(VPIX_ID_AWB, std::vector<uint8_t>(driver.module(VPIX_ID_AWB).size()));
	Json refused = json(post("/api/measure/apply?step=ccm"), 409);
	EXPECT_NE(refused.value("error", "").find("awb"), std::string::npos) << refused.dump();
	EXPECT_EQ(driver.module(VPIX_ID_CCM), ccm) << "ccm set though awb refused the apply";
	json(post("/api/undo?name=ccm"), 409);
}

/* The sRGB curve needs no frame: it is for the sensor the request names. */
TEST_F(Measure, StepWithoutFrameIsForTheSensorNamed)
{
	capture("raw"); /* sensor 0's */
	Json gamma = json(post("/api/measure/calibrate?step=gamma&sensor=1"));
	EXPECT_EQ(gamma["sensor"], 1) << gamma.dump();
	json(post("/api/measure/apply?step=gamma"));
	auto r = client_->Get("/api/undo");
	ASSERT_TRUE(r);
	EXPECT_EQ(Json::parse(r->body)["stacks"],
		  Json::parse(R"([{"module":"gamma","sensor":1,"depth":1}])"));
	json(post("/api/measure/calibrate?step=gamma&sensor=" + std::to_string(TOP_SENSOR_COUNT)),
	     400);
}

/*
 * An apply is all or nothing: the colour matrix's step whose awb set fails
 * puts ccm back; an apply of every step whose gamma set fails puts all back;
 * then the apply of every step tunes the chart to a pass.
 */
TEST_F(Measure, AnApplyThatFailsPutsTheBoardBack)
{
	sim::Driver &driver = board_.driver();
	const std::string chart = chartCorners();
	scene(sim::SceneKind::Dark);
	capture("raw");
	json(post("/api/measure/calibrate?step=black"));
	scene(sim::SceneKind::Flat);
	capture("raw");
	json(post("/api/measure/calibrate?step=lsc&black=64"));
	scene(sim::SceneKind::Chart, 5000);
	capture("raw");
	json(post("/api/measure/calibrate?step=wb&black=64&chart=" + chart));
	/* The colour matrix is measured over the board's shading and white balance. */
	EXPECT_EQ(json(post("/api/measure/apply?step=all"))["modules"].size(), 3u);
	json(post("/api/measure/calibrate?step=ccm&reference=published&chart=" + chart));
	json(post("/api/measure/calibrate?step=gamma"));
	const auto before = stores();

	const struct {
		const char *step;
		int failing;
		const char *says;
	} cases[] = {
		{ "ccm", VPIX_ID_AWB,
		  "apply ccm: awb: status 3 (rejected); the board is as it was (2 blocks put "
		  "back)" },
		{ "all", VPIX_ID_GAMMA,
		  "apply all: gamma: status 3 (rejected); the board is as it was (5 blocks put "
		  "back)" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.step);
		driver.setFailWrites(c.failing, true);
		Json failed = json(post(std::string("/api/measure/apply?step=") + c.step), 502);
		driver.setFailWrites(c.failing, false);
		EXPECT_EQ(failed.value("error", ""), c.says) << failed.dump();
		EXPECT_EQ(failed["board"], "as it was");
		EXPECT_TRUE(stores() == before) << "a block stayed set";
		json(post("/api/undo?name=ccm"), 409); /* nothing of it to undo */
	}
	Json all = json(post("/api/measure/apply?step=all"));
	EXPECT_EQ(all["modules"].size(), 5u) << all.dump();
	EXPECT_EQ(le16(driver.module(VPIX_ID_BLC), VISP_BLC_LEVEL), kPedestal);
	capture("nv12");
	Json check = json(post("/api/measure/verify?reference=published&chart=" + chart));
	EXPECT_EQ(check["pass"], true) << check.dump();
	EXPECT_EQ(check["verdict"].get<std::string>().rfind("pass (mean dE2000 ", 0), 0u)
		<< check.dump();
}

/* Two pages at once: each applies what it measured, not what the other did. */
TEST_F(Measure, EachPageKeepsItsOwnMeasurements)
{
	sim::Driver &driver = board_.driver();
	const unsigned pedestal[2] = { 64, 48 };
	const char *pages[2] = { "page-a", "page-b" };
	for (int p = 0; p < 2; p++) {
		sim::SceneSettings s;
		s.kind = sim::SceneKind::Dark;
		std::fill(std::begin(s.sensor.pedestal), std::end(s.sensor.pedestal),
			  uint16_t(pedestal[p]));
		driver.setScene(s);
		capture("raw", pages[p]);
		Json black = json(post("/api/measure/calibrate?step=black", pages[p]));
		EXPECT_EQ(black["values"][0], pedestal[p]) << black.dump();
	}
	for (int p = 0; p < 2; p++) {
		json(post("/api/measure/apply?step=black", pages[p]));
		EXPECT_EQ(le16(driver.module(VPIX_ID_BLC), VISP_BLC_LEVEL), pedestal[p])
			<< pages[p] << " applied another page's black level";
	}
	/* A page that measured nothing has nothing to apply. */
	json(post("/api/measure/apply?step=black", "page-c"), 409);
}

/* Frames that do not suit a step are refused (422) with their reason; a verdict comes with verify.
 */
TEST_F(Measure, FramesThatDoNotSuitTheStepAreRefused)
{
	scene(sim::SceneKind::Chart, 6500);
	capture("raw");
	const struct {
		const char *path;
		int status;
		const char *says;
	} cases[] = {
		{ "/api/measure/calibrate?step=black", 422, "the dark frame is not dark" },
		{ "/api/measure/calibrate?step=lsc&black=64", 422, "the flat field is not flat" },
		{ "/api/measure/calibrate?step=wb&black=64&chart=50,50,250,150", 400,
		  "does not hold the chart" },
		{ "/api/measure/calibrate?step=ccm&black=64&chart=50,50,250,150", 400,
		  "does not hold the chart" },
	};
	for (const auto &c : cases) {
		Json j = json(post(c.path), c.status);
		EXPECT_NE(j.value("error", "").find(c.says), std::string::npos)
			<< c.path << j.dump();
	}
	capture("nv12");
	Json check = json(post("/api/measure/verify?chart=" + chartCorners()));
	EXPECT_EQ(check["pass"], false) << check.dump();
	EXPECT_EQ(check["verdict"].get<std::string>().rfind("fail: mean dE2000 ", 0), 0u)
		<< check.dump();
	json(post("/api/measure/verify?chart=50,50,250,150"), 400);

	/* A writer that never writes: the frame of zeros is no dark frame. */
	sim::RawFrameSettings raw = board_.driver().raw();
	raw.mode = sim::FrameMode::NeverComplete;
	board_.driver().setRaw(raw);
	capture("raw");
	Json zeros = json(post("/api/measure/calibrate?step=black"), 422);
	EXPECT_NE(zeros.value("error", "").find("all zeros"), std::string::npos) << zeros.dump();
}

TEST_F(MeasureWithoutProfile, CalibrationsNeedTheProfileOnlyForTheirFields)
{
	scene(sim::SceneKind::Dark);
	capture("raw");
	json(post("/api/measure/calibrate?step=black"));
	Json j = json(post("/api/measure/apply?step=black"), 409);
	EXPECT_NE(j.value("error", "").find("profile"), std::string::npos) << j.dump();
	scene(sim::SceneKind::Flat);
	capture("raw");
	for (const char *path :
	     { "/api/measure/calibrate?step=lsc", "/api/measure/calibrate?step=lsc&black=64" }) {
		j = json(post(path), 409);
		EXPECT_NE(j.value("error", "").find("profile"), std::string::npos) << path;
	}
}

} /* namespace */
} /* namespace web */
