/* SPDX-License-Identifier: MIT */
/*
 * tuning-cli characterise: the sensor characterised through the daemon, in
 * the manner of EMVA 1288 (client/calib/sensor_char.h). The tool drives the
 * exposure and the analogue gain through the ae block's fields (manual
 * mode), and captures raw frames of a flat field in pairs over a ladder of
 * exposures up to saturation, then dark frames at the ladder's longest
 * exposure; each Bayer channel is characterised on its own over a region of
 * the frame. In order:
 *
 *   probe   two frames at an exposure and its double: each channel's rise
 *           and dark level, so its saturation; the exposure moved by 1/4 or
 *           8 until both are under 80% of full scale and the dimmest rises
 *           by 2% of it
 *   ladder  --steps pairs at equal steps of exposure to 1.3 times the
 *           dimmest channel's saturation, and more past it (as many again
 *           at most) until every channel's signal stalls
 *   darks   --darks frames with the lens capped, or --dark-raw FILE,FILE...
 *
 * The scene is changed by --scene-cmd CMD ("CMD flat", "CMD dark") or by the
 * user, asked on the terminal. The ae block is read before the first set and
 * put back as it was on every way out: done, failed, or interrupted (SIGINT,
 * SIGTERM: taken between two captures; a question on the terminal waits for
 * its answer first). Only the frames' region is held, at
 * most kMaxHeld captures of it.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/calib/sensor_char.h"
#include "client/calib/sensor_plot.h"
#include "client/calib/sensor_report.h"
#include "client/cli/cli_calibrate.h"
#include "client/core/picture.h"

namespace cli
{

namespace
{

constexpr unsigned kDefaultSteps = 16, kMaxSteps = 48, kDefaultDarks = 4, kMaxDarks = 16;
constexpr unsigned kProbeTries = 8; /* two captures each */
/* The captures held: every step's pair and the darks. */
constexpr unsigned kMaxHeld = 2 * kMaxSteps + kMaxDarks;
constexpr unsigned kMaxCaptures = kMaxHeld + 2 * kProbeTries;
constexpr size_t kMaxHeldBytes = size_t(512) << 20;
constexpr double kProbeTop = 0.8, kProbeRise = 0.02, kLadderTop = 1.3, kStalled = 0.05;
/* Sites at a clip code in the darks left out as defective, up to this share. */
constexpr double kDefectShare = 0.002;
/* Sites at a clip code allowed in a frame of the photon-transfer fit's range. */
constexpr double kClippedShare = 0.001;
const char *const kChannelNames[4] = { "r", "gr", "gb", "b" };

volatile std::sig_atomic_t interrupted = 0;

/* SIGINT and SIGTERM noted (not ending the tool) while it lives; the old handlers back after. */
class Interrupts
{
public:
	Interrupts()
	{
		interrupted = 0;
		struct sigaction sa = {};
		sa.sa_handler = [](int) { interrupted = 1; };
		sa.sa_flags = SA_RESTART; /* a capture on the way finishes */
		sigemptyset(&sa.sa_mask);
		sigaction(SIGINT, &sa, &oldInt_);
		sigaction(SIGTERM, &sa, &oldTerm_);
	}
	~Interrupts()
	{
		sigaction(SIGINT, &oldInt_, nullptr);
		sigaction(SIGTERM, &oldTerm_, nullptr);
	}
	Interrupts(const Interrupts &) = delete;
	Interrupts &operator=(const Interrupts &) = delete;

private:
	struct sigaction oldInt_ = {}, oldTerm_ = {};
};

/* One raw frame's region, its samples as they came (16-bit little-endian). */
struct Held {
	std::vector<uint8_t> bytes;
	double exposure = 0;
};

/* The run: the frames' geometry and region, the ae fields, the captures made. */
class Run
{
public:
	Run(Context &c, const Frames &f, CalibrationSets &sets) : c_(c), f_(f), sets_(sets)
	{
		full_ = double((1u << f.bits) - 1);
	}

	/* The region from --roi (even corners, so that its Bayer order is the frame's), else the
	 * centre half; false with status. */
	bool region(int &status)
	{
		tc::Region r;
		std::string error;
		if (auto text = c_.o.value("--roi")) {
			if (!tc::parseRegion(*text, r, error))
				return (status = complain(Usage, error)), false;
		} else {
			r = { f_.width / 4, f_.height / 4, f_.width / 2, f_.height / 2 };
		}
		r.x &= ~1u;
		r.y &= ~1u;
		r.width &= ~1u;
		r.height &= ~1u;
		if (r.width < 2 || r.height < 2 || r.x >= f_.width || r.y >= f_.height ||
		    r.width > f_.width - r.x || r.height > f_.height - r.y)
			return (status = complain(Usage,
						  "--roi " + c_.o.value("--roi").value_or("") +
							  " does not lie in the " +
							  std::to_string(f_.width) + "x" +
							  std::to_string(f_.height) + " frame")),
			       false;
		if (size_t(r.width) * r.height * 2 * kMaxHeld > kMaxHeldBytes)
			return (status = complain(Usage, "a region of " + std::to_string(r.width) +
								 "x" + std::to_string(r.height) +
								 " over up to " +
								 std::to_string(kMaxHeld) +
								 " frames would hold more than 512 "
								 "MiB: give a smaller --roi")),
			       false;
		roi_ = r;
		return true;
	}

	/* The ae block kept and its fields found; the gain from --gain, else the board's. */
	bool start(int &status)
	{
		const tc::BoardProfile *p = c_.board();
		std::string error;
		for (const char *field : { "mode", "exposure", "gain" })
			if (!p->field("ae", field))
				return (status = complain(
						Usage, "characterise drives the ae block's mode, "
						       "exposure and gain fields, and " +
							       c_.profileName() + " has no ae " +
							       field + " field")),
				       false;
		auto exposure = p->resolve("ae", "exposure", error);
		auto gain = p->resolve("ae", "gain", error);
		if (!exposure || !gain)
			return (status = complain(Usage, "characterise: " + error)), false;
		lo_ = std::max(1.0, exposure->field->value(exposure->field->rawMin));
		hi_ = exposure->field->value(exposure->field->rawMax);
		std::optional<double> given;
		if (auto text = c_.o.value("--gain")) {
			char *end = nullptr;
			const double g = std::strtod(text->c_str(), &end);
			const double top = gain->field->value(gain->field->rawMax),
				     bottom = gain->field->value(gain->field->rawMin);
			if (end == text->c_str() || *end || !(g >= bottom && g <= top))
				return (status = complain(Usage,
							  "--gain " + *text +
								  " is not an analogue gain "
								  "of the ae block's range, " +
								  number(bottom) + " to " +
								  number(top))),
				       false;
			given = g;
		}
		/* Nothing was read before this: the command line and the profile are checked. */
		if (!sets_.keep({ "ae" }, status))
			return false;
		std::vector<double> value;
		if (!tc::decodeField(*gain, *sets_.kept("ae"), value, error) || value.size() != 1)
			return (status = complain(Failed, "characterise: the ae gain: " + error)),
			       false;
		gain_ = given.value_or(value[0]);
		if (!tc::decodeField(*exposure, *sets_.kept("ae"), value, error) ||
		    value.size() != 1)
			return (status = complain(Failed,
						  "characterise: the ae exposure: " + error)),
			       false;
		boardExposure_ = value[0];
		return true;
	}

	/* A raw capture at exposure (us) of the scene in view: its region into out. */
	bool shoot(double exposure, Held &out, std::string &why, int &status)
	{
		if (interrupted) {
			why = "interrupted";
			status = Failed;
			return false;
		}
		if (captures_ == kMaxCaptures) {
			why = "the run took its " + std::to_string(kMaxCaptures) + " captures";
			status = Failed;
			return false;
		}
		if (exposure != now_) {
			if ((status = sets_.set({ { "ae", "mode", { 0 }, "" },
						  { "ae", "exposure", { exposure }, "" },
						  { "ae", "gain", { gain_ }, "" } },
						why)) != Ok)
				return false;
			now_ = exposure;
		}
		captures_++;
		auto frame = capture(c_, true, f_, status);
		if (!frame) {
			why = "no frame at exposure " + number(exposure) + " us";
			return false;
		}
		if (std::all_of(frame->begin(), frame->end(), [](uint8_t b) { return b == 0; })) {
			why = "the frame at exposure " + number(exposure) +
			      " us is all zeros: the board wrote none";
			status = Failed;
			return false;
		}
		out.exposure = exposure;
		crop(*frame, out);
		return true;
	}

	/* A saved raw frame's region ('raw -o'); false with status. */
	bool saved(const std::string &file, Held &out, int &status)
	{
		auto frame = savedRaw(file, f_, status);
		if (!frame)
			return false;
		crop(*frame, out);
		return true;
	}

	/* Each channel's mean of a region (r, gr, gb, b). */
	std::array<double, 4> means(const Held &h) const
	{
		unsigned channel[4];
		tc::bayerChannels(f_.bayer, channel);
		std::array<double, 4> sum = {};
		for (unsigned y = 0; y < roi_.height; y++)
			for (unsigned x = 0; x < roi_.width; x++) {
				const size_t i = (size_t(y) * roi_.width + x) * 2;
				sum[channel[(y % 2) * 2 + x % 2]] +=
					h.bytes[i] | unsigned(h.bytes[i + 1]) << 8;
			}
		for (double &s : sum)
			s /= double(roi_.width) * roi_.height / 4;
		return sum;
	}

	tc::PlaneView view(const Held &h) const
	{
		tc::PlaneView v;
		v.data = h.bytes.data();
		v.type = tc::SampleType::Le16;
		v.width = roi_.width;
		v.height = roi_.height;
		v.stride = roi_.width;
		v.clipLow = 0;
		v.clipHigh = full_;
		return v;
	}

	double full() const { return full_; }
	double lowest() const { return lo_; }
	double highest() const { return hi_; }
	/* The probe's first exposure: half the board's. */
	double probeStart() const { return std::clamp(boardExposure_ / 2, lo_, hi_ / 2); }
	double gain() const { return gain_; }
	unsigned captures() const { return captures_; }
	const tc::Region &roi() const { return roi_; }

	static std::string number(double v)
	{
		char text[32];
		std::snprintf(text, sizeof(text), "%g", v);
		return text;
	}

private:
	void crop(const std::vector<uint8_t> &frame, Held &out) const
	{
		out.bytes.resize(size_t(roi_.width) * roi_.height * 2);
		for (unsigned y = 0; y < roi_.height; y++)
			std::copy_n(frame.begin() +
					    long((size_t(roi_.y + y) * f_.width + roi_.x) * 2),
				    roi_.width * 2,
				    out.bytes.begin() + long(size_t(y) * roi_.width * 2));
	}

	Context &c_;
	Frames f_;
	CalibrationSets &sets_;
	tc::Region roi_;
	double full_ = 0, gain_ = 1, boardExposure_ = 0, lo_ = 1, hi_ = 1, now_ = -1;
	unsigned captures_ = 0;
};

/*
 * The ladder's step of exposure from a probe: two frames at e and 2e, each
 * under kProbeTop of full scale, the dimmest channel rising by kProbeRise of
 * it; each channel's dark level (the line through the two at exposure 0) into
 * dark. 0 with why when no exposure gives such a pair.
 */
double ladderStep(Run &run, unsigned steps, std::array<double, 4> &dark, std::string &why,
		  int &status)
{
	double e = std::round(run.probeStart());
	for (unsigned tries = 0; tries < kProbeTries; tries++) {
		const double e2 = std::min(2 * e, run.highest());
		Held one, two;
		if (!(e2 > e)) {
			why = "the ae exposure's range (" + Run::number(run.lowest()) + " to " +
			      Run::number(run.highest()) + " us) leaves no room for a probe";
			status = Failed;
			return 0;
		}
		if (!run.shoot(e, one, why, status) || !run.shoot(e2, two, why, status))
			return 0;
		const auto m1 = run.means(one), m2 = run.means(two);
		double brightest = 0, rise = 1e300, saturation = 0;
		for (unsigned k = 0; k < 4; k++) {
			brightest = std::max(brightest, m2[k]);
			rise = std::min(rise, m2[k] - m1[k]);
			const double slope = (m2[k] - m1[k]) / (e2 - e);
			dark[k] = m1[k] - slope * e;
			if (slope > 0)
				saturation = std::max(saturation, (run.full() - dark[k]) / slope);
		}
		if (brightest > kProbeTop * run.full()) {
			if (e <= run.lowest()) {
				why = "the flat field reaches " +
				      Run::number(std::round(100 * brightest / run.full())) +
				      "% of full scale at the shortest exposure: dim the light or "
				      "lower --gain";
				return 0;
			}
			e = std::max(run.lowest(), std::round(e / 4));
		} else if (rise < kProbeRise * run.full()) {
			if (e2 >= run.highest()) {
				why = "the flat field is too dim: its dimmest channel rises by " +
				      Run::number(rise) + " DN at the longest exposures";
				return 0;
			}
			e = std::min(std::round(run.highest() / 2), std::round(e * 8));
		} else {
			const double step = kLadderTop * saturation / steps;
			if (step < 1) {
				why = "the flat field is too bright for " + std::to_string(steps) +
				      " steps of a whole microsecond: dim the light or lower "
				      "--gain";
				return 0;
			}
			return step;
		}
	}
	why = "no exposure found for the ladder in " + std::to_string(kProbeTries) + " probes";
	return 0;
}

/* A whole number from an option, lo..hi, else fallback; false with status. */
bool countOption(Context &c, const char *key, unsigned fallback, unsigned lo, unsigned hi,
		 unsigned &out, int &status)
{
	uint32_t v = 0;
	if (!optionNumber(c, key, fallback, v, status))
		return false;
	if (v < lo || v > hi) {
		status = complain(Usage, std::string(key) + " " + std::to_string(v) + " is not " +
						 std::to_string(lo) + " to " + std::to_string(hi));
		return false;
	}
	out = v;
	return true;
}

/* The figures of the four channels as one JSON object (the darks' exposure null: saved). */
std::string runJson(const Run &run, const std::string &bayer,
		    const std::array<tc::SensorFigures, 4> &figures, double darkExposure)
{
	const tc::Region &r = run.roi();
	std::string out =
		"{\"gain\": " + Run::number(run.gain()) + ", \"region\": [" + std::to_string(r.x) +
		", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
		std::to_string(r.height) + "], \"bayer\": \"" + bayer +
		"\", \"captures\": " + std::to_string(run.captures()) + ", \"dark_exposure_us\": " +
		(darkExposure < 0 ? std::string("null") : Run::number(darkExposure)) +
		",\n\"channels\": {";
	for (unsigned k = 0; k < 4; k++) {
		std::string one = tc::sensorJson(figures[k]);
		while (!one.empty() && one.back() == '\n')
			one.pop_back();
		out += std::string(k ? ",\n" : "\n") + "\"" + kChannelNames[k] + "\": " + one;
	}
	return out + "\n}}\n";
}

} /* namespace */

int cmdCharacterise(Context &c)
{
	Frames f;
	Address a;
	int status = Ok;
	std::string why;
	unsigned steps = 0, darkCount = 0;
	const bool json = c.o.has("--json");
	if (!frameRequest(c, true, f, status) || !addressOptions(c, a, status) ||
	    !countOption(c, "--steps", kDefaultSteps, 6, kMaxSteps / 2, steps, status) ||
	    !countOption(c, "--darks", kDefaultDarks, 2, kMaxDarks, darkCount, status))
		return status;
	if (!c.board())
		return complain(Usage, c.profileError);
	unsigned channel[4];
	if (!tc::bayerChannels(f.bayer, channel))
		return complain(Usage, "characterise takes a Bayer frame: \"" + f.bayer +
					       "\" is not RGGB, BGGR, GRBG or GBRG");
	std::vector<std::string> darkFiles;
	if (auto files = c.o.value("--dark-raw")) {
		for (size_t at = 0; at <= files->size();) {
			const size_t comma = std::min(files->find(',', at), files->size());
			darkFiles.push_back(files->substr(at, comma - at));
			at = comma + 1;
		}
		if (darkFiles.size() < 2 || darkFiles.size() > kMaxDarks)
			return complain(Usage, "--dark-raw takes 2 to " +
						       std::to_string(kMaxDarks) +
						       " files, FILE,FILE...");
		if (c.o.value("--darks"))
			return complain(Usage,
					"--darks counts the darks to capture, and --dark-raw "
					"gives them: one of the two");
	}
	Scenes scenes;
	scenes.command = c.o.value("--scene-cmd");
	if (!scenes.command && !isatty(STDIN_FILENO)) {
		if (darkFiles.empty())
			return complain(Usage, "the camera must see a flat field and then a dark: "
					       "give --scene-cmd CMD, or --dark-raw FILE,FILE with "
					       "the flat field in view, or run on a terminal");
		scenes.current = "flat"; /* the camera looks at it already */
	}
	std::string png;
	if (auto file = c.o.value("--png")) {
		if (!writable(*file))
			return complain(Usage, "cannot write " + *file);
		png = *file;
	}
	if (json)
		c.info = stderr;

	CalibrationSets sets(c, a, "characterise");
	Run run(c, f, sets);
	if (!run.region(status) || !run.start(status))
		return status;
	const Interrupts interrupts;

	/* The flat field: the probe, then the ladder. */
	if (!scenes.bring("flat", status))
		return sets.fail("", "the flat field is not in view", status);
	std::array<double, 4> dark = {};
	const double step = ladderStep(run, steps, dark, why, status);
	if (step == 0)
		return sets.fail("", why, status == Ok ? Failed : status);
	std::vector<Held> held;
	held.reserve(kMaxHeld);
	std::array<double, 4> previous = {};
	double previousExposure = 0;
	std::fprintf(c.info, "characterise: gain %s, region %u,%u,%u,%u (%s), steps of %s us\n",
		     Run::number(run.gain()).c_str(), run.roi().x, run.roi().y, run.roi().width,
		     run.roi().height, f.bayer.c_str(), Run::number(step).c_str());
	std::array<bool, 4> stalled = {};
	for (unsigned i = 1; i <= 2 * steps; i++) {
		const double exposure = std::round(step * i);
		if (exposure > run.highest())
			break;
		held.emplace_back();
		held.emplace_back();
		if (!run.shoot(exposure, held[held.size() - 2], why, status) ||
		    !run.shoot(exposure, held.back(), why, status))
			return sets.fail("", why, status);
		const auto one = run.means(held[held.size() - 2]), two = run.means(held.back());
		std::array<double, 4> mean;
		for (unsigned k = 0; k < 4; k++) {
			mean[k] = (one[k] + two[k]) / 2;
			/* Stalled: a rise under kStalled of what the step before promised. */
			if (previousExposure > 0 &&
			    mean[k] - previous[k] < kStalled * (exposure - previousExposure) *
							    (previous[k] - dark[k]) /
							    previousExposure)
				stalled[k] = true;
		}
		std::fprintf(c.info, "step %u: exposure %s us: r %.1f gr %.1f gb %.1f b %.1f DN\n",
			     i, Run::number(exposure).c_str(), mean[0], mean[1], mean[2], mean[3]);
		previous = mean;
		previousExposure = exposure;
		if (i >= steps &&
		    std::all_of(stalled.begin(), stalled.end(), [](bool s) { return s; }))
			break;
	}
	const unsigned ladder = unsigned(held.size() / 2);
	if (ladder < 6)
		return sets.fail("",
				 "the ae exposure ends at " + Run::number(run.highest()) +
					 " us: " + std::to_string(ladder) + " steps of " +
					 Run::number(step) + " us fit below it, 6 are needed",
				 Failed);

	/* The darks at the ladder's longest exposure, or saved. */
	const size_t darks = darkFiles.empty() ? darkCount : darkFiles.size();
	for (size_t i = 0; i < darks; i++) {
		held.emplace_back();
		if (!darkFiles.empty()) {
			if (!run.saved(darkFiles[i], held.back(), status))
				return sets.fail("", "no dark frame from " + darkFiles[i], status);
			continue;
		}
		if (!scenes.bring("dark", status))
			return sets.fail("", "the lens is not capped", status);
		if (!run.shoot(previousExposure, held.back(), why, status))
			return sets.fail("", why, status);
	}
	/* The board as it was before the figures: nothing of the run left set. */
	std::string error;
	if (!sets.putBack(error))
		return complain(Failed, "characterise: the ae block is " + error);
	std::fprintf(c.info, "the ae block put back as it was (%u captures)\n", run.captures());

	tc::SensorSeries series;
	for (unsigned i = 0; i < ladder; i++)
		series.steps.push_back(
			{ held[2 * i].exposure, run.view(held[2 * i]), run.view(held[2 * i + 1]) });
	for (size_t i = 2 * ladder; i < held.size(); i++)
		series.darks.push_back(run.view(held[i]));
	tc::SensorOptions options;
	options.removeShading = true; /* the lens's fall-off is no PRNU */
	options.maxDefectShare = kDefectShare;
	/* A site or two at the clip in the fit range's brightest corner changes nothing. */
	options.maxClippedShare = kClippedShare;
	options.minSteps = 6;
	const std::array<tc::SensorFigures, 4> figures =
		tc::characteriseBayer(series, f.bayer, options);
	if (json)
		std::fputs(runJson(run, f.bayer, figures, darkFiles.empty() ? previousExposure : -1)
				   .c_str(),
			   stdout);
	else
		for (unsigned k = 0; k < 4; k++)
			std::fprintf(stdout, "== %s\n%s", kChannelNames[k],
				     tc::sensorText(figures[k]).c_str());
	if (!png.empty()) {
		std::vector<tc::SensorFigures> curves(figures.begin(), figures.end());
		const tc::Rgb picture = tc::sensorPlot(curves);
		if (picture.pixels.empty())
			return complain(Failed, "characterise: no channel to plot in " + png);
		if (!tc::writePng(png, picture, error))
			return complain(Failed, error);
	}
	for (unsigned k = 0; k < 4; k++)
		if (!figures[k].ok)
			status = complain(Failed, std::string("characterise: channel ") +
							  kChannelNames[k] + ": " +
							  figures[k].refusal);
	return status;
}

} /* namespace cli */
