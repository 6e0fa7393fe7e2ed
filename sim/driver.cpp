/* SPDX-License-Identifier: MIT */
/*
 * The host adapter of the simulated ISP driver: the stores and the command
 * table are the shared core's (sim/core/vcore_stores.h, the kernel module's
 * too); here are the lock, the ioctl record, the control file's commands
 * and the frame writers.
 */
#include "sim/driver_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "sim/core/vcore_control.h"
#include "sim/fatal.h"
#include "sim/isp/visp_layout.h"
#include "sim/preload/vpix_sim_proto.h"

namespace sim
{

namespace
{

std::vector<uint8_t> bytesOf(const vcore_buf &buf)
{
	return buf.data ? std::vector<uint8_t>(buf.data, buf.data + buf.len)
			: std::vector<uint8_t>();
}

std::vector<uint8_t> defaultBytes(int32_t which, uint32_t size)
{
	std::vector<uint8_t> bytes(size);
	vcore_default_bytes(which, bytes.data(), size);
	return bytes;
}

[[noreturn]] void outOfMemory()
{
	errno = ENOMEM;
	fatal("driver", "stores");
}

} /* namespace */

std::vector<uint8_t> defaultModule(int parId)
{
	return defaultBytes(parId, vcore_module_size(parId));
}

std::vector<uint8_t> defaultAeInfo()
{
	return defaultBytes(VCORE_AE_INFO, VISP_AE_INFO_SIZE);
}

std::vector<uint8_t> defaultAwbInfo()
{
	return defaultBytes(VCORE_AWB_INFO, VISP_AWB_INFO_SIZE);
}

Driver::Impl::Impl(std::string root, int events) : root_(std::move(root)), events_(events)
{
	if (vcore_stores_defaults(&stores_))
		outOfMemory();
}

Driver::Impl::~Impl()
{
	for (auto &writer : rawWriters_)
		writer.stop();
	nv12Writer_.stop();
	vcore_stores_free(&stores_);
}

ModuleStores Driver::Impl::moduleStores() const
{
	ModuleStores all;
	for (int id = 0; id < VPIX_MODULE_COUNT; id++)
		all[size_t(id)] = bytesOf(stores_.modules[id]);
	return all;
}

int Driver::Impl::handle(uint32_t cmd, uint8_t *block, int &error)
{
	IoctlRecord record{};
	record.cmd = cmd;
	std::memcpy(&record.parId, block + 0, 4);
	std::memcpy(&record.len, block + 4, 4);
	std::memcpy(&record.optParam, block + 8, 4);
	std::memcpy(&record.sensorId, block + 12, 4);
	record.data.assign(block + 16, block + 16 + VPIX_DATA_SIZE);

	std::lock_guard<std::mutex> guard(lock_);
	int read;
	error = vcore_handle(&stores_, cmd, block, &read);
	record.result = error ? -1 : 0;
	ioctls_.push_back(std::move(record));
	changed_.notify_all();
	return error ? -1 : 0;
}

void Driver::Impl::control(const std::string &line)
{
	{
		std::lock_guard<std::mutex> guard(lock_);
		controlWrites_.push_back(line);
		changed_.notify_all();
	}
	vcore_control command;
	vcore_control_parse(line.data(), line.size(), &command);
	if (command.command != VCORE_CONTROL_SNAPRAW)
		return;
	startRaw(command.args[0]);
	std::chrono::milliseconds stall;
	{
		std::lock_guard<std::mutex> guard(lock_);
		stall = raw_.controlStall;
	}
	if (stall.count() > 0)
		std::this_thread::sleep_for(stall);
}

/*
 * "snapraw 0 1" serves sensor 0, "snapraw 1 1" any other: the WDR flag of
 * top record 0 or 1 decides whether a second frame goes to snap1.raw. The
 * files are created or emptied here, before the control write returns;
 * with controlStall set the write then hangs that long.
 */
void Driver::Impl::startRaw(unsigned sensor)
{
	std::lock_guard<std::mutex> capture(captureLock_);
	for (auto &writer : rawWriters_)
		writer.stop();

	RawFrameSettings settings;
	SceneSettings scene;
	ModuleStores stores;
	uint32_t wdr;
	{
		std::lock_guard<std::mutex> guard(lock_);
		settings = raw_;
		scene = scene_;
		if (scene.movingNoise)
			scene.sensor.frame = ++captures_;
		stores = moduleStores();
		unsigned record = sensor == 0 ? 0 : 1;
		wdr = vcore_top_word(&stores_, top_wdr_enable_offset(record));
		lastRaw_[0].clear();
		lastRaw_[1].clear();
	}
	if (settings.mode == FrameMode::NoFile)
		return;

	unsigned frames = wdr ? 2 : 1;
	for (unsigned i = 0; i < frames; i++) {
		FrameMode mode =
			i == 1 ? settings.secondMode.value_or(settings.mode) : settings.mode;
		if (mode == FrameMode::NoFile)
			continue;
		std::string path = root_ + "/tmp/snap" + std::to_string(i) + ".raw";
		UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
		if (!fd.isValid())
			continue;
		FramePlan plan =
			planFrame(frames_.raw(scene, settings, stores, i), mode, settings.pieces);
		{
			std::lock_guard<std::mutex> guard(lock_);
			lastRaw_[i] = plan.content;
		}
		rawWriters_[i].start(std::move(fd), std::move(plan), settings.pieceDelay);
	}
}

void Driver::Impl::nv12Created(const std::string &boardPath)
{
	std::lock_guard<std::mutex> capture(captureLock_);
	nv12Writer_.stop();

	Nv12Settings settings;
	RawFrameSettings raw;
	SceneSettings scene;
	ModuleStores stores;
	{
		std::lock_guard<std::mutex> guard(lock_);
		settings = nv12_;
		raw = raw_;
		scene = scene_;
		if (scene.movingNoise)
			scene.sensor.frame = ++captures_;
		stores = moduleStores();
		lastNv12File_ = boardPath;
		lastNv12_.clear();
	}
	if (settings.mode == FrameMode::NoFile)
		return;

	UniqueFd fd(open((root_ + boardPath).c_str(), O_WRONLY | O_CLOEXEC));
	if (!fd.isValid())
		return;
	FramePlan plan = planFrame(frames_.nv12(scene, raw, settings, stores), settings.mode,
				   settings.pieces);
	{
		std::lock_guard<std::mutex> guard(lock_);
		lastNv12_ = plan.content;
		vcore_put_awb_info(&stores_, &frames_.awb());
	}
	nv12Writer_.start(std::move(fd), std::move(plan), settings.pieceDelay);
}

void Driver::Impl::putTopWord(size_t offset, uint32_t value)
{
	std::lock_guard<std::mutex> guard(lock_);
	vcore_put_top_word(&stores_, uint32_t(offset), value);
}

void Driver::Impl::writeEvent(uint8_t a, uint8_t b, uint8_t c)
{
	const uint8_t record[VPIX_EVENT_SIZE] = { a, b, c };
	if (events_ >= 0 && write(events_, record, sizeof(record)) != sizeof(record))
		std::fprintf(stderr, "board-sim: event not written: %s\n", std::strerror(errno));
}

/* Driver: the tests' side. */

/* Replaces a store's bytes (the old ones kept when memory runs out). */
static void setBytes(vcore_stores &stores, vcore_buf &buf, const std::vector<uint8_t> &bytes)
{
	if (vcore_set_buf(&stores, &buf, bytes.data(), uint32_t(bytes.size())))
		outOfMemory();
}

void Driver::setModule(int parId, std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	if (parId >= 0 && parId < VPIX_MODULE_COUNT)
		setBytes(impl_->stores_, impl_->stores_.modules[parId], bytes);
}

std::vector<uint8_t> Driver::module(int parId) const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	if (parId < 0 || parId >= VPIX_MODULE_COUNT)
		return {};
	return bytesOf(impl_->stores_.modules[parId]);
}

void Driver::setReportedLen(int parId, std::optional<uint32_t> len)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	if (parId >= 0 && parId < VPIX_MODULE_COUNT) {
		impl_->stores_.has_reported[parId] = len.has_value();
		impl_->stores_.reported[parId] = len.value_or(0);
	}
}

void Driver::setAeInfo(std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	setBytes(impl_->stores_, impl_->stores_.ae_info, bytes);
}

void Driver::setAwbInfo(std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	setBytes(impl_->stores_, impl_->stores_.awb_info, bytes);
}

std::vector<uint8_t> Driver::aeInfo() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return bytesOf(impl_->stores_.ae_info);
}

std::vector<uint8_t> Driver::awbInfo() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return bytesOf(impl_->stores_.awb_info);
}

std::vector<uint8_t> Driver::aeLimits() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return bytesOf(impl_->stores_.ae_limits);
}

void Driver::setSensorName(unsigned sensor, const std::string &name)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	vcore_put_name(&impl_->stores_, sensor, reinterpret_cast<const uint8_t *>(name.data()),
		       uint32_t(name.size()));
}

void Driver::setWdrEnable(unsigned sensor, uint32_t value)
{
	if (sensor < TOP_SENSOR_COUNT)
		impl_->putTopWord(top_wdr_enable_offset(sensor), value);
}

void Driver::setMultiSensorMode(uint32_t value)
{
	impl_->putTopWord(TOP_MULTI_SENSOR_MODE_OFFSET, value);
}

void Driver::setFailAll(bool fail)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	impl_->stores_.fail_all = fail;
}

void Driver::setFailWrites(int parId, bool fail)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	if (parId >= 0 && parId < int(VPIX_MODULE_COUNT))
		impl_->stores_.fail_writes[parId] = fail;
}

std::vector<IoctlRecord> Driver::ioctls() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return impl_->ioctls_;
}

void Driver::clearIoctls()
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	impl_->ioctls_.clear();
}

bool Driver::waitForIoctls(size_t count, std::chrono::milliseconds timeout) const
{
	std::unique_lock<std::mutex> guard(impl_->lock_);
	return impl_->changed_.wait_for(guard, timeout,
					[&] { return impl_->ioctls_.size() >= count; });
}

void Driver::injectEvent(uint8_t mode)
{
	impl_->writeEvent(0, 0, mode);
}

void Driver::injectFailedRead()
{
	impl_->writeEvent(VPIX_SIM_RECORD_MARK, VPIX_SIM_RECORD_MARK, VPIX_SIM_RECORD_FAIL);
}

void Driver::injectEmptyRead()
{
	impl_->writeEvent(VPIX_SIM_RECORD_MARK, VPIX_SIM_RECORD_MARK, VPIX_SIM_RECORD_EMPTY);
}

void Driver::setRaw(const RawFrameSettings &settings)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	impl_->raw_ = settings;
}

void Driver::setNv12(const Nv12Settings &settings)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	impl_->nv12_ = settings;
}

void Driver::setFrameSize(unsigned width, unsigned height)
{
	RawFrameSettings r = raw();
	r.width = width;
	r.height = height;
	r.frameSize = width * height * 2;
	setRaw(r);
	Nv12Settings n = nv12();
	n.width = width;
	n.height = height;
	n.frameSize = width * height * 3 / 2;
	setNv12(n);
}

RawFrameSettings Driver::raw() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return impl_->raw_;
}

Nv12Settings Driver::nv12() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return impl_->nv12_;
}

void Driver::setScene(const SceneSettings &settings)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	impl_->scene_ = settings;
}

SceneSettings Driver::scene() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return impl_->scene_;
}

std::vector<std::string> Driver::controlWrites() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return impl_->controlWrites_;
}

std::vector<uint8_t> Driver::lastRaw(unsigned index) const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return index < 2 ? impl_->lastRaw_[index] : std::vector<uint8_t>();
}

std::vector<uint8_t> Driver::lastNv12() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return impl_->lastNv12_;
}

std::string Driver::lastNv12File() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return impl_->lastNv12File_;
}

bool Driver::waitIdle(std::chrono::milliseconds timeout) const
{
	auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;) {
		bool busy = impl_->nv12Writer_.busy();
		for (auto &writer : impl_->rawWriters_)
			busy = busy || writer.busy();
		if (!busy)
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

} /* namespace sim */
