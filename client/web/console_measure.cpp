/* SPDX-License-Identifier: MIT */
/*
 * The measuring routes of console_measure.h. The Console's MeasureBench
 * holds the frames and the calibration results between requests, under one
 * lock; the work on a frame (statistics, a calibration) runs on the
 * handler's thread on a shared copy of the held frame, so a capture
 * meanwhile does not disturb it. Everything that asks the board goes
 * through the BoardLink as one job. The statistics, calibrations and the
 * verification are the client library's (frame_stats.h, calibrate.h,
 * colour_calibrate.h, verify.h), the ones tuning-cli prints; each
 * calibration step is a function of the steps table, which finds the
 * fields of one or more modules from the held raw frame.
 */
#include "client/web/console_measure.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/calib/calibrate.h"
#include "client/calib/calibration_steps.h"
#include "client/calib/chart.h"
#include "client/calib/chart_find.h"
#include "client/calib/chart_limit.h"
#include "client/calib/chart_reference.h"
#include "client/calib/colour.h"
#include "client/calib/colour_calibrate.h"
#include "client/calib/frame_checks.h"
#include "client/calib/frame_stats.h"
#include "client/calib/stats.h"
#include "client/calib/verify.h"
#include "client/core/board_profile.h"
#include "client/core/dng_capture.h"
#include "client/core/fields.h"
#include "client/core/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_routes.h"
#include "client/web/http_server.h"
#include "common/vpix_abi.h"

namespace web
{

namespace
{

using Bytes = std::vector<uint8_t>;

/* A frame held for measuring, and how to read it. */
struct HeldFrame {
	std::shared_ptr<const Bytes> bytes;
	unsigned width = 0, height = 0, bits = 8;
	std::string bayer;
	uint32_t sensor = 0;

	tc::StatsRequest geometry() const
	{
		tc::StatsRequest g;
		g.raw = !bayer.empty();
		g.width = width;
		g.height = height;
		g.bits = bits;
		g.bayer = bayer.empty() ? "RGGB" : bayer;
		return g;
	}
};

/* What a step found (the fields of one or more modules, with their report), and the sensor. */
struct Found {
	std::vector<tc::Calibration> fields;
	std::string text;
	uint32_t sensor = 0;
};

} /* namespace */

/* What one page measures: its held frames and its steps' results. */
class PageBench
{
public:
	std::optional<HeldFrame> frame(bool raw) const
	{
		std::lock_guard<std::mutex> guard(lock_);
		return held_[raw];
	}
	void hold(bool raw, HeldFrame frame)
	{
		std::lock_guard<std::mutex> guard(lock_);
		held_[raw] = std::move(frame);
	}
	std::optional<Found> found(const std::string &step) const
	{
		std::lock_guard<std::mutex> guard(lock_);
		auto it = found_.find(step);
		return it == found_.end() ? std::nullopt : std::optional<Found>(it->second);
	}
	void keep(const std::string &step, Found found)
	{
		std::lock_guard<std::mutex> guard(lock_);
		found_[step] = std::move(found);
	}
	/* The bytes of the frames held. */
	uint64_t heldBytes() const
	{
		std::lock_guard<std::mutex> guard(lock_);
		uint64_t n = 0;
		for (const auto &f : held_)
			n += f ? f->bytes->size() : 0;
		return n;
	}
	void dropFrames()
	{
		std::lock_guard<std::mutex> guard(lock_);
		held_[0].reset();
		held_[1].reset();
	}

private:
	mutable std::mutex lock_;
	std::optional<HeldFrame> held_[2]; /* [0] NV12, [1] raw */
	std::map<std::string, Found> found_;
};

/*
 * The benches of the pages (pageOf(): a page without an id shares the ""
 * one), at most MAX_MEASURE_PAGES: a new page past them takes the place of
 * the one that asked least recently. Their frames together are bounded by
 * MAX_MEASURE_HELD_BYTES: past it (trim(), after each capture) the frames
 * of the pages that asked least recently are dropped, never the asking one's.
 */
struct MeasureBench {
	std::shared_ptr<PageBench> page(const std::string &id)
	{
		std::lock_guard<std::mutex> guard(lock_);
		auto it = std::find_if(pages_.begin(), pages_.end(),
				       [&id](const auto &p) { return p.first == id; });
		std::pair<std::string, std::shared_ptr<PageBench>> entry;
		if (it != pages_.end()) {
			entry = std::move(*it);
			pages_.erase(it);
		} else {
			entry = { id, std::make_shared<PageBench>() };
			if (pages_.size() >= MAX_MEASURE_PAGES)
				pages_.pop_back();
		}
		pages_.insert(pages_.begin(), std::move(entry));
		return pages_.front().second;
	}
	void trim()
	{
		std::lock_guard<std::mutex> guard(lock_);
		uint64_t held = 0;
		for (size_t i = 0; i < pages_.size(); i++) {
			held += pages_[i].second->heldBytes();
			if (i > 0 && held > MAX_MEASURE_HELD_BYTES) {
				held -= pages_[i].second->heldBytes();
				pages_[i].second->dropFrames();
			}
		}
	}

private:
	std::mutex lock_;
	std::vector<std::pair<std::string, std::shared_ptr<PageBench>>> pages_; /* newest first */
};

std::shared_ptr<MeasureBench> makeMeasureBench()
{
	return std::make_shared<MeasureBench>();
}

namespace
{

Json channelsJson(const std::vector<tc::ChannelStats> &channels)
{
	Json list = Json::array();
	for (const tc::ChannelStats &c : channels)
		list.push_back({ { "name", c.name },
				 { "fullScale", c.fullScale },
				 { "count", c.count },
				 { "mean", c.mean },
				 { "stddev", c.stddev },
				 { "min", c.min },
				 { "max", c.max },
				 { "zeroShare", c.zeroShare() },
				 { "fullShare", c.fullShare() },
				 { "histogram", c.histogram } });
	return list;
}

/* The step's fields; "values" are the first field's. */
Json calibrationJson(const std::string &step, const Found &f)
{
	Json fields = Json::array();
	for (const tc::Calibration &c : f.fields)
		fields.push_back(
			{ { "module", c.module }, { "field", c.field }, { "values", c.values } });
	return { { "step", step },
		 { "values", f.fields.empty() ? Json::array() : Json(f.fields.front().values) },
		 { "fields", fields },
		 { "text", f.text },
		 { "sensor", f.sensor } };
}

/* The module's block as the profile sizes it; nullopt with error when it is not known. */
std::optional<uint32_t> moduleBytes(const Console &console, const std::string &module,
				    std::string &error)
{
	std::optional<uint32_t> size = console.moduleSize(module);
	if (!size)
		error = "no board profile with the size of " + module +
			" (tuning-web --profile FILE)";
	return size;
}

void measureCapture(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	FrameRequest frame;
	uint64_t bits = 8;
	HeldFrame held;
	if (!frameRequest(req, res, MAX_MEASURE_FRAME_BYTES, frame))
		return;
	const bool raw = frame.raw;
	/* Without bits=, the board profile's bit depth (10 without a profile). */
	const tc::BoardProfile *profile = console.profile();
	const unsigned given = profile ? profile->raw.bits : 0;
	const uint64_t usual = given >= 8 && given <= 16 ? given : 10;
	if (raw && !number(req, "bits", 8, 16, usual, bits, error))
		return sendError(req, res, 400, error);
	unsigned order[4];
	if (raw && !tc::bayerChannels(held.bayer = req.param("bayer"), order))
		return sendError(req, res, 400, "bayer must be RGGB, BGGR, GRBG or GBRG");
	tc::RawCapture got; /* an NV12 frame's bytes too */
	auto share = fetchFrame(console, req, res, frame,
				raw ? "raw frame to measure" : "NV12 frame to measure", got);
	if (!share)
		return;
	Bytes bytes = std::move(got.bytes);
	/* The first frame of a WDR pair. */
	bytes.resize(frame.frameBytes);
	bytes.shrink_to_fit();
	held.bytes = std::make_shared<const Bytes>(std::move(bytes));
	held.width = unsigned(frame.width);
	held.height = unsigned(frame.height);
	held.bits = unsigned(bits);
	held.sensor = uint32_t(frame.sensor);
	console.bench->page(pageOf(req))->hold(raw, held);
	console.bench->trim();
	/* The reply is the held frame itself, not a copy. */
	res.type = "application/octet-stream";
	res.bytes = std::shared_ptr<const Bytes>(held.bytes.get(),
						 [frame = held.bytes, share](const Bytes *) {});
}

void measureStats(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	bool raw = false;
	uint64_t bins = 0;
	tc::Region region;
	if (!kindParam(req, raw, error) ||
	    !number(req, "bins", 0, MAX_MEASURE_BINS, 256, bins, error) ||
	    (req.has("roi") && !tc::parseRegion(req.param("roi"), region, error)))
		return sendError(req, res, 400, error);
	std::optional<HeldFrame> f = console.bench->page(pageOf(req))->frame(raw);
	if (!f)
		return sendError(req, res, 409,
				 std::string("no ") + (raw ? "raw" : "NV12") +
					 " frame to measure yet: capture one");
	auto channels =
		raw ? tc::rawStats(*f->bytes, f->width, f->height, f->bits, f->bayer, region,
				   unsigned(bins), error)
		    : tc::nv12Stats(*f->bytes, f->width, f->height, region, unsigned(bins), error);
	if (channels.empty())
		return sendError(req, res, 400, error);
	if (!region.width)
		region = { 0, 0, f->width, f->height };
	sendJson(res, { { "kind", raw ? "raw" : "nv12" },
			{ "width", f->width },
			{ "height", f->height },
			{ "region", { region.x, region.y, region.width, region.height } },
			{ "channels", channelsJson(channels) } });
}

/* The blocks of modules as the profile sizes them, read in one job; false with status and error. */
bool readModules(Console &console, const HttpRequest &req, uint32_t sensor,
		 const std::vector<std::string> &names, std::vector<Bytes> &blocks, int &status,
		 std::string &error)
{
	std::vector<std::pair<tc::Module, uint32_t>> modules;
	for (const std::string &name : names) {
		auto size = moduleBytes(console, name, error);
		if (!size) {
			status = 409;
			return false;
		}
		modules.emplace_back(*tc::findModule(name), *size);
	}
	blocks.assign(names.size(), {});
	BoardLink::Job job = [&](tc::Client &c, const tc::Progress &) {
		for (size_t i = 0; i < modules.size(); i++) {
			auto reply = c.get(modules[i].first.getMode, modules[i].second, 0, sensor);
			if (!reply)
				return false;
			blocks[i] = std::move(*reply);
		}
		return true;
	};
	if (!console.link.run("get " + names.front(), job, error, req.gone)) {
		status = 503;
		return false;
	}
	return true;
}

/* What a calibration step works from, and where it puts what it found. */
struct StepInput {
	Console &console;
	const HttpRequest &req;
	const HeldFrame *frame; /* the held raw frame; null for a step without one */
	Found &found;
	int status = 400; /* of a failure */
	std::string error;
	std::string where; /* where the chart was found, a line */

	const tc::BoardProfile *profile() const { return console.profile(); }
	tc::StatsRequest geometry() const { return frame->geometry(); }
	/* A failure of the library: 409 when a profile is what it lacks. */
	bool failed()
	{
		status = profile() ? 400 : 409;
		return false;
	}
	/* The held frame does not suit the step (frame_checks.h). */
	bool unsuitable()
	{
		status = 422;
		return false;
	}
};

/* black=N|R,GR,GB,B, else the board's blc level; false with the input's status. */
bool calibrationBlack(StepInput &in, double black[4])
{
	if (in.req.has("black")) {
		uint16_t given[4];
		if (!tc::parseBlack(in.req.param("black"), in.frame->bits, given, in.error))
			return false;
		std::copy(given, given + 4, black);
		return true;
	}
	std::vector<Bytes> blc;
	if (!readModules(in.console, in.req, in.frame->sensor, { "blc" }, blc, in.status,
			 in.error)) {
		in.error += "; or give black=N";
		return false;
	}
	return tc::blackOfBlock(in.profile(), blc[0], black, in.error) || in.failed();
}

/*
 * The chart in a held frame (raw, else NV12): found, and where said in
 * where, without chart=; chart=x0,y0,x1,y1 inside the frame when it holds
 * the chart found. false with error.
 */
bool chartIn(const HttpRequest &req, const HeldFrame &f, bool raw, tc::ChartCorners &chart,
	     std::string &where, std::string &error)
{
	const tc::ChartFind found =
		raw ? tc::findChartRaw(*f.bytes, f.width, f.height, f.bits, f.geometry().bayer)
		    : tc::findChartNv12(*f.bytes, f.width, f.height);
	const std::string given = req.param("chart");
	if (given.empty()) {
		if (!found.found) {
			error = tc::noChartText(found) + " in the frame: drag or type its corners";
			return false;
		}
		chart = found.chart();
		where = tc::chartFindText(found) + "\n";
		return true;
	}
	return tc::parseChart(given, f.width, f.height, chart, error) &&
	       tc::checkChart(chart, "chart=" + given, found, error);
}

bool chartParam(StepInput &in, tc::ChartCorners &chart)
{
	return chartIn(in.req, *in.frame, true, chart, in.where, in.error);
}

/* reference=measured|published, else measured; false with error. */
bool referenceParam(const HttpRequest &req, tc::ChartReference &reference, std::string &error)
{
	reference = tc::ChartReference::Measured;
	return !req.has("reference") ||
	       tc::parseChartReference(req.param("reference"), reference, error);
}

/*
 * What a registered step needs, gathered from the request, the held frame
 * and the board, in the order of the routes before the registry: the
 * frame a picture, the chart (chart=, else found) or the grey areas
 * (roi=), the black level, the board's gains; then the step's computation.
 */
bool runStep(StepInput &in, const tc::CalibrationStep &step)
{
	tc::StepData data;
	data.profile = in.profile();
	if (!referenceParam(in.req, data.reference, in.error))
		return false;
	if (in.frame) {
		data.frame = &*in.frame->bytes;
		data.geometry = in.geometry();
		if (!tc::checkPicture(*data.frame, data.geometry, in.error))
			return in.unsuitable();
	}
	data.chartGreys = (step.needs & tc::NeedsGreys) && !in.req.has("roi");
	if ((step.needs & tc::NeedsChart) || data.chartGreys) {
		if (!chartParam(in, data.chart))
			return false;
		if (data.chartGreys) {
			const auto patches = tc::chartPatches(data.chart);
			data.areas.assign(patches.begin() + tc::kFirstGrey, patches.end());
		}
	} else if (step.needs & tc::NeedsGreys) {
		auto param = [&in](const char *name) {
			return in.req.has(name) ? std::optional<std::string>(in.req.param(name))
						: std::nullopt;
		};
		if (!tc::greyAreas(param("chart"), param("roi"), in.frame->width, in.frame->height,
				   data.areas, in.error))
			return false;
	}
	if ((step.needs & tc::NeedsBlack) && !calibrationBlack(in, data.pipeline.black))
		return false;
	if (step.needs & tc::NeedsGains) {
		std::vector<Bytes> gains;
		if (!readModules(in.console, in.req, in.frame->sensor, { "lsc", "awb" }, gains,
				 in.status, in.error))
			return false;
		if (!tc::pipelineGains(in.profile(), gains[0], gains[1], data.pipeline, in.error))
			return in.failed();
	}
	tc::StepResult result;
	tc::StepFailure failure = tc::StepFailure::Failed;
	if (!step.compute(data, result, failure, in.error)) {
		if (failure == tc::StepFailure::Unsuitable)
			return in.unsuitable();
		if (failure == tc::StepFailure::Profile) {
			in.status = 409;
			return false;
		}
		return in.failed();
	}
	in.found.fields = std::move(result.fields);
	in.found.text = std::move(result.text);
	return true;
}

/* GET /api/measure/steps: the registered steps, in order, for the page's buttons. */
void measureSteps(Console &, const HttpRequest &, HttpResponse &res)
{
	Json steps = Json::array();
	for (const tc::CalibrationStep *step : tc::calibrationSteps()) {
		Json needs = Json::array();
		const struct {
			unsigned bit;
			const char *name;
		} names[] = { { tc::NeedsBlack, "black" },
			      { tc::NeedsChart, "chart" },
			      { tc::NeedsGreys, "greys" },
			      { tc::NeedsGains, "gains" },
			      { tc::NeedsProfile, "profile" } };
		for (const auto &n : names)
			if (step->needs & n.bit)
				needs.push_back(n.name);
		steps.push_back({ { "name", step->name },
				  { "title", step->title },
				  { "hint", step->hint },
				  { "frame", tc::stepFrameName(step->frame) },
				  { "needs", needs },
				  { "sets", step->sets },
				  { "checks", step->checks } });
	}
	sendJson(res, { { "steps", steps } });
}

void measureCalibrate(Console &console, const HttpRequest &req, HttpResponse &res)
{
	const std::string name = req.param("step");
	const tc::CalibrationStep *step = tc::findCalibrationStep(name);
	if (!step) {
		std::string known;
		for (const tc::CalibrationStep *s : tc::calibrationSteps())
			known += (known.empty() ? "" : ", ") + s->name + " (" + s->hint + ")";
		return sendError(req, res, 400, "step must be one of " + known);
	}
	/* A step from a frame is for the frame's sensor; one without, for sensor=. */
	std::optional<HeldFrame> f;
	uint64_t sensor = 0;
	std::string error;
	if (step->frame == tc::StepFrame::None) {
		if (!number(req, "sensor", 0, TOP_SENSOR_COUNT - 1, 0, sensor, error))
			return sendError(req, res, 400, error);
	} else if ((f = console.bench->page(pageOf(req))->frame(true))) {
		sensor = f->sensor;
	} else {
		return sendError(req, res, 409, "no raw frame to calibrate from yet: capture one");
	}
	Found found;
	found.sensor = uint32_t(sensor);
	StepInput in{ console, req, f ? &*f : nullptr, found, 400, {}, {} };
	if (!runStep(in, *step))
		return sendError(req, res, in.status, in.error);
	if (found.text.empty())
		for (const tc::Calibration &c : found.fields)
			found.text += c.text;
	found.text = in.where + found.text;
	console.bench->page(pageOf(req))->keep(name, found);
	sendJson(res, calibrationJson(name, found));
}

/* The steps an apply of "all" takes, in the loop's order: ccm's awb gains replace wb's. */
const char *const kLoopSteps[] = { "black", "lsc", "wb", "ccm", "gamma" };

/* A module's set in an apply, and what it did. */
struct ModuleSet {
	tc::Module module;
	int status = -1;
	Bytes written, after;
};

/*
 * The step's last result (step=all: every step's this page has, in the
 * loop's order) written into its modules, all or nothing, as one job:
 * every module read and kept first (a block of zeros, or one the fields
 * cannot go into, refuses the apply before anything is set); then each set
 * with its trailer (the block it replaces onto the module's undo stack) and
 * read back. A set the daemon refuses, or a field read back otherwise, puts
 * every kept block back (read back byte for byte; their undo entries taken
 * off again) and gets 502 with the answer and "board": "as it was" (or "NOT
 * as it was" with the blocks that were not).
 */
void measureApply(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	const std::string step = req.param("step");
	std::shared_ptr<PageBench> bench = console.bench->page(pageOf(req));
	std::vector<tc::Calibration> fields;
	std::optional<uint32_t> sensor;
	const tc::CalibrationStep *one = tc::findCalibrationStep(step);
	if (one && one->sets.empty())
		return sendError(req, res, 409,
				 "step " + step + " measures only: nothing to apply");
	std::vector<std::string> names = { step };
	if (step == "all")
		names.assign(std::begin(kLoopSteps), std::end(kLoopSteps));
	for (const std::string &name : names) {
		std::optional<Found> found = bench->found(name);
		if (!found)
			continue;
		if (sensor && *sensor != found->sensor)
			return sendError(req, res, 409,
					 "the steps' results are for different sensors: apply "
					 "each alone");
		sensor = found->sensor;
		fields.insert(fields.end(), found->fields.begin(), found->fields.end());
	}
	if (fields.empty())
		return sendError(req, res, 409,
				 step == "all" ? std::string("no step's result to apply yet")
					       : "no result of step \"" + printable(step) +
							 "\" to apply yet");
	const tc::BoardProfile *profile = console.profile();
	if (!profile)
		return sendError(req, res, 409, "no board profile: tuning-web names no fields");
	std::vector<std::pair<tc::Module, uint32_t>> modules;
	for (const tc::Calibration &c : fields) {
		auto size = moduleBytes(console, c.module, error);
		if (!size || !profile->resolve(c.module, c.field, error))
			return sendError(req, res, 409, error);
		if (std::none_of(modules.begin(), modules.end(),
				 [&c](const auto &m) { return m.first.name == c.module; }))
			modules.emplace_back(*tc::findModule(c.module), *size);
	}
	const tc::Where at{ 0, *sensor };
	std::string refusal; /* a block read cannot take the fields */
	int refusalStatus = 400;
	std::string failure, putBack; /* a set that failed; what putting back did */
	size_t kept = 0;
	std::vector<ModuleSet> sets;
	BoardLink::Job job = [&](tc::Client &client, const tc::Progress &) {
		tc::ClientAccess access(client, "board");
		tc::BlockKeeper keeper(access);
		std::string why;
		for (const auto &[m, size] : modules) {
			if (!keeper.hold(m, size, at, why))
				return false;
			if (tc::allZero(*keeper.kept(m, at))) {
				refusal = zeroBlockText(m.name, size);
				refusalStatus = 409;
				return true;
			}
		}
		std::vector<tc::CalibratedBlock> blocks;
		if (!tc::calibratedBlocks(profile, keeper, at, fields, blocks, refusal))
			return true;
		kept = keeper.size();
		for (const tc::CalibratedBlock &b : blocks) {
			sets.push_back({ b.module, -1, b.bytes, {} });
			ModuleSet &m = sets.back();
			keeper.setting(m.module, at); /* a failure puts back only what was set */
			m.status = setModuleBlock(console, client, pageOf(req), m.module.name,
						  m.module.setMode, *sensor, m.written,
						  keeper.kept(m.module, at));
			std::optional<Bytes> back;
			if (m.status == tc::Accepted)
				back = access.get(m.module, uint32_t(m.written.size()), at, why);
			if (back)
				m.after = std::move(*back);
			if (m.status < 0 || (m.status == tc::Accepted && !back))
				failure = m.module.name + ": no answer (" + client.error() + ")";
			else if (m.status != tc::Accepted)
				failure = m.module.name + ": status " + std::to_string(m.status) +
					  " (" + tc::statusText(m.status) + ")";
			else if (m.after.size() != m.written.size() ||
				 !std::equal(m.written.begin(), m.written.end() - 1,
					     m.after.begin()))
				failure = m.module.name + ": read back is not what was set";
			if (failure.empty())
				continue;
			/* All or nothing: every block as it was, and no undo of what is undone. */
			for (const ModuleSet &done : sets)
				if (done.status == tc::Accepted)
					console.memory.pop(pageOf(req),
							   { done.module.name, *sensor });
			if (!client.connected())
				putBack =
					"NOT as it was: the board is away (" + client.error() + ")";
			else if (keeper.putBack(why))
				putBack = "as it was";
			else
				putBack = "NOT as it was: " + why;
			for (const auto &[km, size] : modules)
				if (putBack == "as it was")
					console.memory.remember({ km.name, *sensor },
								*keeper.kept(km, at));
			return true;
		}
		return true;
	};
	if (!console.link.run("apply " + step, job, error, req.gone))
		return sendBoardError(req, res, error);
	if (!refusal.empty())
		return sendError(req, res, refusalStatus, refusal);
	Json fieldsJson = Json::array(), modulesJson = Json::array();
	for (const ModuleSet &m : sets) {
		modulesJson.push_back(
			{ { "module", m.module.name },
			  { "status", m.status },
			  { "text", tc::statusText(m.status) },
			  { "undo",
			    console.memory.depth(pageOf(req), { m.module.name, *sensor }) } });
		if (m.status != tc::Accepted || !failure.empty())
			continue;
		for (const tc::Calibration &c : fields) {
			if (c.module != m.module.name)
				continue;
			std::vector<double> wanted, readBack;
			auto ref = profile->resolve(c.module, c.field, error);
			if (!ref || !tc::decodeField(*ref, m.written, wanted, error) ||
			    !tc::decodeField(*ref, m.after, readBack, error))
				return sendError(req, res, 400, error);
			fieldsJson.push_back({ { "module", c.module },
					       { "field", c.field },
					       { "written", wanted },
					       { "readBack", readBack },
					       { "matches", wanted == readBack } });
		}
	}
	Json answer = { { "step", step }, { "modules", modulesJson }, { "fields", fieldsJson } };
	if (!failure.empty()) {
		answer["board"] = putBack;
		return sendFailure(req, res, 502, std::move(answer),
				   "apply " + step + ": " + failure + "; the board is " + putBack +
					   (putBack == "as it was"
						    ? " (" + std::to_string(kept) + " block" +
							      (kept == 1 ? "" : "s") + " put back)"
						    : ""));
	}
	sendJson(res, answer);
}

/*
 * The 3x3 limit from the held raw frame of the chart (at the NV12 frame's
 * corners when it is as large, else found in it; checked to hold the chart
 * there), over the board's black level (or black=) and gains; false with
 * why when there is no raw frame or it cannot be measured.
 */
bool heldLimit(Console &console, const HttpRequest &req, const HeldFrame &nv12,
	       const tc::ChartCorners &chart, tc::ChartReference reference, tc::ChartLimit &limit,
	       std::string &why)
{
	std::optional<HeldFrame> raw = console.bench->page(pageOf(req))->frame(true);
	if (!raw) {
		why = "no raw frame of the chart held: capture one";
		return false;
	}
	Found unused;
	StepInput in{ console, req, &*raw, unused, 400, {}, {} };
	tc::RawPipeline pipeline;
	std::vector<Bytes> gains;
	tc::ChartCorners at = chart;
	std::string where;
	tc::ChartCamera camera;
	const bool ok =
		tc::checkPicture(*raw->bytes, raw->geometry(), in.error) &&
		((raw->width == nv12.width && raw->height == nv12.height) ||
		 chartIn(req, *raw, true, at, where, in.error)) &&
		calibrationBlack(in, pipeline.black) &&
		tc::checkChartPatches(*raw->bytes, raw->geometry(), at, pipeline.black, in.error) &&
		readModules(console, req, raw->sensor, { "lsc", "awb" }, gains, in.status,
			    in.error) &&
		tc::pipelineGains(console.profile(), gains[0], gains[1], pipeline, in.error) &&
		tc::chartCamera(*raw->bytes, raw->geometry(), at, pipeline, camera, in.error) &&
		tc::chartLimit(camera, reference, limit, in.error);
	why = "the held raw frame: " + in.error;
	return ok;
}

Json fitJson(const tc::MatrixFit &fit)
{
	return { { "mean", fit.mean }, { "max", fit.max }, { "matrix", fit.m } };
}

Json limitJson(const tc::ChartLimit &limit, double verifiedMean)
{
	return { { "reference", tc::chartReferenceName(limit.reference) },
		 { "patches", limit.patches },
		 { "least_squares", fitJson(limit.fits.leastSquares) },
		 { "least_de2000", fitJson(limit.fits.deltaE) },
		 { "gap_mean", verifiedMean - limit.fits.leastSquares.mean } };
}

/* The held NV12 frame as a flat field: each corner's Y and colour against the centre's. */
void verifyFlat(const HeldFrame &f, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	tc::FlatCheck check;
	if (!tc::verifyFlat(*f.bytes, f.width, f.height, check, error))
		return sendError(req, res, 400, error);
	sendJson(res, { { "centreY", check.centreY },
			{ "cornerRatio", check.cornerRatio },
			{ "colourShift", check.colourShift },
			{ "minRatio", check.minRatio },
			{ "maxColourShift", check.maxColourShift } });
}

/*
 * The chart in the held NV12 frame against its references: per patch the
 * measured sRGB, the reference sRGB, CIEDE2000 and the measured area; the
 * mean and largest difference and the greys' residual chroma. With flat=1
 * the frame is a flat field instead.
 */
void measureVerify(Console &console, const HttpRequest &req, HttpResponse &res)
{
	std::string error;
	std::optional<HeldFrame> f = console.bench->page(pageOf(req))->frame(false);
	if (!f)
		return sendError(req, res, 409, "no NV12 frame to verify yet: capture one");
	if (req.param("flat") == "1")
		return verifyFlat(*f, req, res);
	tc::ChartCorners chart;
	tc::ChartCheck check;
	tc::ChartReference reference;
	std::string where;
	if (!referenceParam(req, reference, error) ||
	    !chartIn(req, *f, false, chart, where, error) ||
	    !tc::verifyChart(*f->bytes, f->width, f->height, chart, reference, check, error))
		return sendError(req, res, 400, error);
	const auto areas = tc::chartPatches(chart);
	Json patches = Json::array();
	for (unsigned i = 0; i < tc::kChartPatches; i++) {
		const tc::Region &a = areas[i];
		patches.push_back({ { "patch", i + 1 },
				    { "name", tc::kChart[i].name },
				    { "srgb", check.patches[i].srgb },
				    { "referenceSrgb", tc::referenceSrgb(i, reference) },
				    { "de2000", check.patches[i].deltaE },
				    { "area", { a.x, a.y, a.width, a.height } } });
	}
	tc::ChartLimit limit;
	std::string noLimit;
	const bool hasLimit = req.param("limit") != "0" &&
			      heldLimit(console, req, *f, chart, reference, limit, noLimit);
	/* The verdict within the profile's bounds, as 'tuning-cli verify' gives it. */
	std::string verdict;
	const tc::BoardProfile *profile = console.profile();
	const bool pass = tc::judgeChart(
		check, profile && profile->verify ? *profile->verify : tc::VerifyLimits(), verdict);
	sendJson(res, { { "chart", { chart.x0, chart.y0, chart.x1, chart.y1 } },
			{ "patches", patches },
			{ "mean_de2000", check.meanDeltaE },
			{ "max_de2000", check.maxDeltaE },
			{ "mean_grey_chroma", check.meanGreyChroma },
			{ "max_grey_chroma", check.maxGreyChroma },
			{ "pass", pass },
			{ "verdict", verdict },
			{ "reference", tc::chartReferenceName(reference) },
			{ "limit", hasLimit ? limitJson(limit, check.meanDeltaE) : Json(nullptr) },
			{ "limitText", hasLimit ? tc::chartLimitText(limit, check.meanDeltaE)
						: "3x3 limit: not measured: " + noLimit } });
}

} /* namespace */

std::vector<Route> measureRoutes()
{
	return {
		{ "POST", "/api/measure/capture", measureCapture },
		{ "GET", "/api/measure/stats", measureStats },
		{ "GET", "/api/measure/steps", measureSteps },
		{ "POST", "/api/measure/calibrate", measureCalibrate },
		{ "POST", "/api/measure/apply", measureApply },
		{ "POST", "/api/measure/verify", measureVerify },
	};
}

} /* namespace web */
