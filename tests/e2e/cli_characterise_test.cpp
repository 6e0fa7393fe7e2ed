/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli characterise on the simulated camera (640 x 480): the sensor's
 * truths recovered through the daemon at three settings (conversion gain
 * within 2%, read noise within 5%, full well within 5%; the simulated sensor
 * has no fixed pattern, so DSNU and PRNU come out near zero), the ae block
 * put back after a run that succeeds and after one whose dark capture fails,
 * the plots written, and a profile without the ae fields (or a command line
 * it cannot run) refused in one line with nothing sent.
 *
 * The simulated sensor draws the same noise for the same settings, while a
 * real one's differs from frame to frame, which is what the difference of a
 * pair measures. So these tests give every capture a noise of its own: once
 * a frame has been rendered, the sensor's seed moves on. Its defects (which
 * move with the seed) are switched off.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

#include "common/unique_fd.h"
#include "common/vpix_abi.h"
#include "tests/e2e/cli_runner.h"
#include "tests/e2e/scene_fixture.h"

namespace e2e
{
namespace
{

constexpr unsigned kW = 640, kH = 480;
constexpr uint16_t kPedestal = 64;

class CliCharacterise : public Cli
{
protected:
	void SetUp() override
	{
		REQUIRE_DRIVER();
		Cli::SetUp();
		smallFrames(driver(), kW, kH);
	}

	/* The sensor's truths (visp_sensor's units), no defects; the noise new in every capture. */
	struct Truths {
		uint32_t k, readE, fullWell, dsnu, prnu;
	};
	void sensor(const Truths &t)
	{
		sim::SceneSettings s = driver().scene();
		s.sensor.conversion_gain = t.k;
		s.sensor.read_noise_e = t.readE;
		s.sensor.full_well = t.fullWell;
		s.sensor.dsnu = t.dsnu;
		s.sensor.prnu = t.prnu;
		s.sensor.defects = 0;
		std::fill(std::begin(s.sensor.pedestal), std::end(s.sensor.pedestal), kPedestal);
		s.kind = sim::SceneKind::Flat;
		s.movingNoise = true;
		driver().setScene(s);
	}

	void show(sim::SceneKind kind)
	{
		std::lock_guard<std::mutex> guard(sceneLock_);
		sim::SceneSettings s = driver().scene();
		s.kind = kind;
		driver().setScene(s);
	}

	/*
	 * The tool run with --scene-cmd ./scene.sh: the script names its scene
	 * through a FIFO and waits for the answer on another (then runs then, a
	 * line of shell); the test shows the scene (and calls staged with its
	 * name) first.
	 */
	int runWithScenes(const std::string &args,
			  const std::function<void(const std::string &)> &staged = {},
			  const std::string &then = "")
	{
		const std::string ask = path("scene.fifo"), done = path("done.fifo");
		unlink(ask.c_str());
		unlink(done.c_str());
		EXPECT_EQ(mkfifo(ask.c_str(), 0600), 0);
		EXPECT_EQ(mkfifo(done.c_str(), 0600), 0);
		std::ofstream(path("scene.sh"))
			<< "#!/bin/sh\necho \"$1\" > scene.fifo\nread a < done.fifo\n"
			<< then << "\n";
		EXPECT_EQ(chmod(path("scene.sh").c_str(), 0700), 0);
		auto answer = [&done] {
			const auto until =
				std::chrono::steady_clock::now() + std::chrono::seconds(30);
			for (;;) {
				UniqueFd fd(open(done.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
				if (fd.isValid())
					return write(fd.get(), "ok\n", 3) == 3;
				if (errno != ENXIO || std::chrono::steady_clock::now() > until)
					return false;
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		};
		std::thread stage([&] {
			for (;;) {
				std::string word;
				std::ifstream(ask) >> word;
				if (word == "stop")
					return;
				asked_.push_back(word);
				show(word == "dark" ? sim::SceneKind::Dark : sim::SceneKind::Flat);
				if (staged)
					staged(word);
				if (!answer())
					return;
			}
		});
		const int status = run(args + " --width " + std::to_string(kW) + " --height " +
				       std::to_string(kH) + " --scene-cmd ./scene.sh </dev/null");
		std::ofstream(ask) << "stop\n";
		stage.join();
		return status;
	}

	/* The ae store but its last byte (a set's trailer puts the dataMode there). */
	std::vector<uint8_t> ae()
	{
		std::vector<uint8_t> block = driver().module(VPIX_ID_AE);
		if (!block.empty())
			block.pop_back();
		return block;
	}

	/* The ae store in auto mode at an exposure and gain of its own, for a put-back to show. */
	std::vector<uint8_t> aeOfItsOwn()
	{
		std::vector<uint8_t> block = driver().module(VPIX_ID_AE);
		block[0] = 1;			  /* mode: auto */
		block[4] = 0x39, block[5] = 0x30; /* exposure 12345 us */
		block[8] = 0x80, block[9] = 0x01; /* gain 1.5, Q8 */
		driver().setModule(VPIX_ID_AE, block);
		return ae();
	}

	std::vector<std::string> asked_;
	std::mutex sceneLock_; /* the scene's changes */
};

TEST_F(CliCharacterise, RecoversTheSensorsTruthsAndPutsTheAeBlockBack)
{
	/*
	 * The simulated sensor's photon transfer (sim/isp/visp_sensor.h): K DN per
	 * electron at unit gain, so K * gain at the gain used; read noise in
	 * electrons; a full well below what the range holds at that gain, so the
	 * signal clips there; a fixed pattern (DSNU in DN, PRNU a fraction).
	 */
	const struct {
		double gain, k, readE, fullWell, dsnu, prnu;
	} settings[] = { { 2, 0.05, 20, 8000, 1.0, 0.015 },
			 { 4, 0.05, 10, 4000, 1.5, 0.01 },
			 { 1, 0.12, 15, 6000, 0.8, 0.02 } };
	for (const auto &t : settings) {
		const double k = t.gain * t.k;
		SCOPED_TRACE("gain " + std::to_string(t.gain));
		sensor({ uint32_t(std::lround(t.k * 65536)), uint32_t(std::lround(t.readE * 16)),
			 uint32_t(t.fullWell), uint32_t(std::lround(t.dsnu * 16)),
			 uint32_t(std::lround(t.prnu * 65536)) });
		const std::vector<uint8_t> before = aeOfItsOwn();
		const int status = runWithScenes(
			"characterise --json --roi 0,0,640,480 --png ptc.png --gain " +
			std::to_string(t.gain));
		ASSERT_EQ(status, 0) << said();
		EXPECT_EQ(ae(), before) << "the ae block is not as it was";
		EXPECT_EQ(asked_, (std::vector<std::string>{ "flat", "dark" }));
		asked_.clear();
		const nlohmann::json j = nlohmann::json::parse(output_);
		for (const char *channel : { "r", "gr", "gb", "b" }) {
			SCOPED_TRACE(channel);
			const nlohmann::json &c = j["channels"][channel];
			ASSERT_TRUE(c["ok"].get<bool>()) << c.dump();
			const double gotK = c["conversion_gain"], gotRead = c["read_noise_e"],
				     gotWell = c["full_well_e"];
			const double gotDsnu = c["dsnu_dn"], gotPrnu = c["prnu_percent"];
			std::printf(
				"gain %g %s: K %.5f (%.5f), read noise %.3f e- (%.3f), full "
				"well %.0f e- (%.0f), DSNU %.3f DN (%.3f), PRNU %.3f%% (%.3f)\n",
				t.gain, channel, gotK, k, gotRead, t.readE, gotWell, t.fullWell,
				gotDsnu, t.dsnu, gotPrnu, 100 * t.prnu);
			EXPECT_NEAR(gotK, k, 0.02 * k);
			EXPECT_NEAR(gotRead, t.readE, 0.05 * t.readE);
			EXPECT_NEAR(gotWell, t.fullWell, 0.05 * t.fullWell);
			EXPECT_NEAR(gotDsnu, t.dsnu, 0.1 * t.dsnu);
			EXPECT_NEAR(gotPrnu, 100 * t.prnu, 10 * t.prnu);
		}
		/* The plots: photon transfer, SNR and linearity side by side, each with
		 * its channels' curves (in colour: not grey). */
		const tc::Rgb png = readPng(path("ptc.png"));
		ASSERT_EQ(png.width, 1080u);
		ASSERT_EQ(png.height, 300u);
		for (unsigned panel = 0; panel < 3; panel++) {
			unsigned coloured = 0;
			for (unsigned y = 0; y < png.height; y++)
				for (unsigned x = panel * 360; x < (panel + 1) * 360; x++) {
					const uint8_t *p =
						&png.pixels[(size_t(y) * png.width + x) * 3];
					coloured += *std::max_element(p, p + 3) -
							    *std::min_element(p, p + 3) >
						    60;
				}
			EXPECT_GT(coloured, 300u) << "panel " << panel;
		}
	}
}

TEST_F(CliCharacterise, TheAeBlockIsAsItWasAfterAFailureOrAnInterruptMidway)
{
	/* The flats come; then, with the lens capped, the run is cut short. */
	const struct {
		const char *name;
		std::function<void(sim::Driver &)> onDark;
		const char *then; /* the scene script's line after "dark" */
		const char *why;
	} cases[] = {
		{ "the board writes no whole dark frame (the daemon's reply: zeros)",
		  [](sim::Driver &d) {
			  sim::RawFrameSettings raw = d.raw();
			  raw.mode = sim::FrameMode::NeverComplete;
			  d.setRaw(raw);
		  },
		  "", "is all zeros: the board wrote none" },
		{ "SIGTERM to the tool", [](sim::Driver &) {},
		  /* the tool is the first tuning-cli above the script */
		  "[ \"$1\" = dark ] || exit 0; p=$PPID\n"
		  "while [ \"$p\" -gt 1 ] && [ \"$(cat /proc/$p/comm)\" != tuning-cli ]; do "
		  "p=$(cut -d' ' -f4 /proc/$p/stat); done\n"
		  "[ \"$p\" -gt 1 ] && kill -TERM $p",
		  "characterise: interrupted" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		sensor({ 3277, 480, 20000, 8, 655 });
		sim::RawFrameSettings raw = driver().raw();
		raw.mode = sim::FrameMode::Normal;
		driver().setRaw(raw);
		const std::vector<uint8_t> before = aeOfItsOwn();
		const int status = runWithScenes(
			"characterise --steps 6",
			[&](const std::string &scene) {
				if (scene == "dark")
					c.onDark(driver());
			},
			c.then);
		EXPECT_EQ(status, 1) << said();
		EXPECT_EQ(asked_, (std::vector<std::string>{ "flat", "dark" }));
		asked_.clear();
		EXPECT_NE(error_.find(c.why), std::string::npos) << said();
		EXPECT_NE(error_.find("; the board is as it was (1 block put back)"),
			  std::string::npos)
			<< said();
		EXPECT_EQ(ae(), before) << "the ae block is not as it was";
	}
}

TEST_F(CliCharacterise, RefusesWhatItCannotRunInOneLineAndSendsNothing)
{
	std::ifstream in(TS_SIM_PROFILE);
	std::ofstream out(path("no-ae.profile"));
	for (std::string line; std::getline(in, line);)
		if (line.rfind("field ae ", 0) != 0)
			out << line << "\n";
	out.close();
	const std::vector<uint8_t> before = ae();
	driver().clearIoctls();
	const struct {
		const char *args;
		const char *line; /* its opening, after "tuning-cli: " */
	} cases[] = {
		{ "--profile no-ae.profile characterise --dark-raw a.raw,b.raw",
		  "characterise drives the ae block's mode, exposure and gain fields, and "
		  "profile " },
		{ "characterise --dark-raw a.raw,b.raw --gain 99",
		  "--gain 99 is not an analogue gain of the ae block's range, 1 to " },
		{ "characterise --dark-raw a.raw,b.raw --darks 3", "--darks counts the darks" },
		{ "characterise --dark-raw a.raw", "--dark-raw takes 2 to 16 files" },
		{ "characterise --scene-cmd true --steps 40", "--steps 40 is not 6 to 24" },
		{ "characterise", "the camera must see a flat field and then a dark" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args);
		EXPECT_EQ(run(std::string(c.args) + " </dev/null"), 2);
		EXPECT_EQ(error_.rfind(std::string("tuning-cli: ") + c.line, 0), 0u) << error_;
		EXPECT_EQ(std::count(error_.begin(), error_.end(), '\n'), 1) << error_;
	}
	EXPECT_TRUE(driver().ioctls().empty()) << "a request reached the driver";
	EXPECT_TRUE(driver().controlWrites().empty());
	EXPECT_EQ(ae(), before);
}

} /* namespace */
} /* namespace e2e */
