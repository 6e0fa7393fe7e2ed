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
#include <atomic>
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

	void TearDown() override
	{
		stopSeeds();
		Cli::TearDown();
	}

	/* The sensor of the next scenes: read noise (DN, Q4), full well, no defects. */
	void sensor(uint16_t readNoise, uint32_t fullWell)
	{
		sim::SceneSettings s = driver().scene();
		s.sensor.read_noise = readNoise;
		s.sensor.full_well = fullWell;
		s.sensor.defects = 0;
		std::fill(std::begin(s.sensor.pedestal), std::end(s.sensor.pedestal), kPedestal);
		s.kind = sim::SceneKind::Flat;
		driver().setScene(s);
	}

	void show(sim::SceneKind kind)
	{
		std::lock_guard<std::mutex> guard(sceneLock_);
		sim::SceneSettings s = driver().scene();
		s.kind = kind;
		driver().setScene(s);
	}

	/* Every raw frame rendered moves the sensor's seed on: the next capture's noise is new. */
	void freshNoise()
	{
		seeding_ = true;
		seeder_ = std::thread([this] {
			size_t handled = driver().controlWrites().size();
			std::vector<uint8_t> seen;
			while (seeding_) {
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
				const size_t writes = driver().controlWrites().size();
				if (writes == handled)
					continue;
				std::vector<uint8_t> frame = driver().lastRaw(0);
				if (frame.empty() || frame == seen)
					continue;
				seen = std::move(frame);
				handled = writes;
				std::lock_guard<std::mutex> guard(
					sceneLock_); /* one change at a time */
				sim::SceneSettings s = driver().scene();
				s.sensor.seed++;
				driver().setScene(s);
			}
		});
	}

	void stopSeeds()
	{
		seeding_ = false;
		if (seeder_.joinable())
			seeder_.join();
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
	std::atomic<bool> seeding_{ false };
	std::mutex sceneLock_; /* the scene's changes: the seed's and the scene script's */
	std::thread seeder_;
};

TEST_F(CliCharacterise, RecoversTheSensorsTruthsAndPutsTheAeBlockBack)
{
	/*
	 * The simulated sensor: shot noise of full_well electrons at full scale at gain 1, so
	 * K = gain * (1023 - pedestal) / full_well DN per electron; read noise in DN. Its
	 * noise's sigma is a whole number of 1/16 DN, rounded down, which takes some 1.5%
	 * off K at its default (gain 1, 20000 electrons: K 0.048); these settings' K are
	 * 0.24 and more, where that is 0.5% or less.
	 */
	const struct {
		double gain;
		uint32_t fullWell;
		uint16_t readNoise; /* DN, Q4 */
	} settings[] = { { 2, 8000, 32 }, { 4, 10000, 40 }, { 8, 5000, 64 } };
	for (const auto &t : settings) {
		const double range = 1023 - kPedestal, k = t.gain * range / t.fullWell;
		const double readE = t.readNoise / 16.0 / k, fullWellE = t.fullWell / t.gain;
		SCOPED_TRACE("gain " + std::to_string(t.gain));
		sensor(t.readNoise, t.fullWell);
		const std::vector<uint8_t> before = aeOfItsOwn();
		freshNoise();
		const int status = runWithScenes(
			"characterise --json --roi 0,0,640,480 --png ptc.png --gain " +
			std::to_string(t.gain));
		stopSeeds();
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
			std::printf("gain %g %s: K %.5f (%.5f), read noise %.3f e- (%.3f), full "
				    "well %.0f e- (%.0f), DSNU %.3f DN, PRNU %.3f%%\n",
				    t.gain, channel, gotK, k, gotRead, readE, gotWell, fullWellE,
				    c["dsnu_dn"].get<double>(), c["prnu_percent"].get<double>());
			EXPECT_NEAR(gotK, k, 0.02 * k);
			EXPECT_NEAR(gotRead, readE, 0.05 * readE);
			EXPECT_NEAR(gotWell, fullWellE, 0.05 * fullWellE);
			/* No fixed pattern: what the region's sites can tell from none (the
			 * lens's fall-off, a PRNU of some 10% about the mean, is removed). */
			EXPECT_LT(c["dsnu_dn"].get<double>(), 0.1 * t.readNoise / 16.0);
			EXPECT_LT(c["prnu_percent"].get<double>(), 1.0);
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
		sensor(24, 20000);
		sim::RawFrameSettings raw = driver().raw();
		raw.mode = sim::FrameMode::Normal;
		driver().setRaw(raw);
		const std::vector<uint8_t> before = aeOfItsOwn();
		freshNoise();
		const int status = runWithScenes(
			"characterise --steps 6",
			[&](const std::string &scene) {
				if (scene == "dark")
					c.onDark(driver());
			},
			c.then);
		stopSeeds();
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
