/* SPDX-License-Identifier: MIT */
/*
 * The simulated ISP driver: module stores, the AE/AWB records, the ioctl
 * record, the control file's "snapraw" command and the NV12 writer.
 *
 * Every ioctl is looked up in one table that names the store it reads or
 * writes. A read copies the store into data (at most 20480 bytes) and
 * reports its size (or, for a module, the override set by the test) in len.
 * A write takes the first (store size) bytes of data: the block's len is
 * whatever the last read left, so it says nothing about the write.
 */
#include "sim/driver_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "sim/isp/visp_defaults.h"
#include "sim/isp/visp_layout.h"
#include "sim/preload/vpix_sim_proto.h"

namespace sim
{

namespace
{

const uint32_t moduleSizes[VPIX_MODULE_COUNT] = { VISP_STORE_SIZES };
const char *const defaultSensorNames[TOP_SENSOR_COUNT] = { VISP_SENSOR_NAMES };
const size_t sensorNameSize = TOP_SENSOR_NAME_SIZE;
const uint8_t overshootFill = 0x5a;

std::vector<uint8_t> pattern(size_t size, unsigned seed)
{
	std::vector<uint8_t> bytes(size);
	for (size_t i = 0; i < size; i++)
		bytes[i] = static_cast<uint8_t>(i * 7 + seed * 29 + (i >> 8));
	return bytes;
}

void putWord(std::vector<uint8_t> &bytes, size_t offset, uint32_t value)
{
	if (offset + 4 <= bytes.size())
		std::memcpy(bytes.data() + offset, &value, 4);
}

uint32_t getWord(const std::vector<uint8_t> &bytes, size_t offset)
{
	uint32_t value = 0;
	if (offset + 4 <= bytes.size())
		std::memcpy(&value, bytes.data() + offset, 4);
	return value;
}

void putName(std::vector<uint8_t> &top, unsigned sensor, const std::string &name)
{
	size_t offset = sensor * TOP_SENSOR_RECORD_SIZE + TOP_SENSOR_NAME_OFFSET;
	if (sensor >= TOP_SENSOR_COUNT || offset + sensorNameSize > top.size())
		return;
	std::fill_n(top.begin() + offset, sensorNameSize, 0);
	std::copy_n(name.begin(), std::min(name.size(), sensorNameSize - 1), top.begin() + offset);
}

/* The bytes an overshooting writer adds behind a frame of size bytes. */
std::vector<uint8_t> overshootTail(uint32_t size, unsigned pieces)
{
	size_t extra = std::max<size_t>(2, (size / (2 * std::max(pieces, 1u))) & ~size_t(1));
	return std::vector<uint8_t>(extra, overshootFill);
}

} /* namespace */

std::vector<uint8_t> defaultModule(int parId)
{
	if (parId < 0 || parId >= VPIX_MODULE_COUNT)
		return {};
	std::vector<uint8_t> bytes = pattern(moduleSizes[parId], static_cast<unsigned>(parId));
	if (parId == VPIX_ID_TOP) {
		for (unsigned s = 0; s < TOP_SENSOR_COUNT; s++) {
			putName(bytes, s, defaultSensorNames[s]);
			putWord(bytes, top_wdr_enable_offset(s), 0);
		}
		putWord(bytes, TOP_MULTI_SENSOR_MODE_OFFSET, 0);
	} else {
		/* The fields the simulated ISP reads start untuned. */
		visp_store_untuned(static_cast<uint32_t>(parId), bytes.data(),
				   static_cast<uint32_t>(bytes.size()));
	}
	return bytes;
}

std::vector<uint8_t> defaultAeInfo()
{
	return pattern(VISP_AE_INFO_SIZE, 101);
}

std::vector<uint8_t> defaultAwbInfo()
{
	return pattern(VISP_AWB_INFO_SIZE, 102);
}

Driver::Impl::Impl(std::string root, int events)
    : root_(std::move(root)), events_(events), aeInfo_(defaultAeInfo()), awbInfo_(defaultAwbInfo()),
      aeLimits_(Driver::AE_LIMITS_SIZE)
{
	for (int id = 0; id < VPIX_MODULE_COUNT; id++)
		modules_[id] = defaultModule(id);
}

Driver::Impl::~Impl()
{
	for (auto &writer : rawWriters_)
		writer.stop();
	nv12Writer_.stop();
}

std::vector<uint8_t> *Driver::Impl::store(Store which, int32_t parId)
{
	switch (which) {
	case Store::Module:
		return parId >= 0 && parId < VPIX_MODULE_COUNT ? &modules_[parId] : nullptr;
	case Store::AeInfo:
		return &aeInfo_;
	case Store::AwbInfo:
		return &awbInfo_;
	case Store::AeLimits:
		return &aeLimits_;
	}
	return nullptr;
}

int Driver::Impl::handle(uint32_t cmd, uint8_t *block, int &error)
{
	static const struct {
		uint32_t cmd;
		bool read;
		Store store;
	} commands[] = {
		{ VPIX_CMD_MODULE_READ, true, Store::Module },
		{ VPIX_CMD_MODULE_WRITE, false, Store::Module },
		{ VPIX_CMD_AE_INFO_READ, true, Store::AeInfo },
		{ VPIX_CMD_AE_INFO_WRITE, false, Store::AeInfo },
		{ VPIX_CMD_AE_LIMITS_WRITE, false, Store::AeLimits },
		{ VPIX_CMD_AWB_INFO_READ, true, Store::AwbInfo },
		{ VPIX_CMD_AWB_INFO_WRITE, false, Store::AwbInfo },
	};

	IoctlRecord record{};
	record.cmd = cmd;
	std::memcpy(&record.parId, block + 0, 4);
	std::memcpy(&record.len, block + 4, 4);
	std::memcpy(&record.optParam, block + 8, 4);
	std::memcpy(&record.sensorId, block + 12, 4);
	uint8_t *data = block + 16;
	record.data.assign(data, data + VPIX_DATA_SIZE);

	std::lock_guard<std::mutex> guard(lock_);
	auto command = std::find_if(std::begin(commands), std::end(commands),
				    [cmd](const auto &c) { return c.cmd == cmd; });
	std::vector<uint8_t> *bytes =
		command != std::end(commands) ? store(command->store, record.parId) : nullptr;
	error = 0;
	if (failAll_)
		error = EIO;
	else if (command == std::end(commands))
		error = ENOTTY;
	else if (!bytes)
		error = EINVAL;
	else if (!command->read && command->store == Store::Module &&
		 failWrites_[size_t(record.parId)])
		error = EIO;

	if (!error && command->read) {
		std::copy_n(bytes->begin(), std::min<size_t>(bytes->size(), VPIX_DATA_SIZE), data);
		uint32_t len = static_cast<uint32_t>(bytes->size());
		if (command->store == Store::Module && reportedLen_[record.parId])
			len = *reportedLen_[record.parId];
		std::memcpy(block + 4, &len, 4);
	} else if (!error) {
		bytes->assign(data, data + std::min<size_t>(bytes->size(), VPIX_DATA_SIZE));
	}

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
	std::istringstream words(line);
	std::string command;
	unsigned sensor = 0;
	if (!(words >> command >> sensor && command == "snapraw"))
		return;
	startRaw(sensor);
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
		stores = modules_;
		unsigned record = sensor == 0 ? 0 : 1;
		wdr = getWord(top(), top_wdr_enable_offset(record));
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
		FramePlan plan = planFrame(frames_.raw(scene, settings, stores, i),
					   overshootTail(settings.frameSize, settings.pieces), mode,
					   settings.pieces);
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
		stores = modules_;
		lastNv12File_ = boardPath;
		lastNv12_.clear();
	}
	if (settings.mode == FrameMode::NoFile)
		return;

	UniqueFd fd(open((root_ + boardPath).c_str(), O_WRONLY | O_CLOEXEC));
	if (!fd.isValid())
		return;
	FramePlan plan = planFrame(frames_.nv12(scene, raw, settings, stores),
				   overshootTail(settings.frameSize, settings.pieces),
				   settings.mode, settings.pieces);
	{
		std::lock_guard<std::mutex> guard(lock_);
		lastNv12_ = plan.content;
	}
	nv12Writer_.start(std::move(fd), std::move(plan), settings.pieceDelay);
}

void Driver::Impl::putTopWord(size_t offset, uint32_t value)
{
	std::lock_guard<std::mutex> guard(lock_);
	putWord(top(), offset, value);
}

void Driver::Impl::writeEvent(uint8_t a, uint8_t b, uint8_t c)
{
	const uint8_t record[VPIX_EVENT_SIZE] = { a, b, c };
	if (events_ >= 0 && write(events_, record, sizeof(record)) != sizeof(record))
		std::fprintf(stderr, "board-sim: event not written: %s\n", std::strerror(errno));
}

/* Driver: the tests' side. */

void Driver::setModule(int parId, std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	if (parId >= 0 && parId < VPIX_MODULE_COUNT)
		impl_->modules_[parId] = std::move(bytes);
}

std::vector<uint8_t> Driver::module(int parId) const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	if (parId < 0 || parId >= VPIX_MODULE_COUNT)
		return {};
	return impl_->modules_[parId];
}

void Driver::setReportedLen(int parId, std::optional<uint32_t> len)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	if (parId >= 0 && parId < VPIX_MODULE_COUNT)
		impl_->reportedLen_[parId] = len;
}

void Driver::setAeInfo(std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	impl_->aeInfo_ = std::move(bytes);
}

void Driver::setAwbInfo(std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	impl_->awbInfo_ = std::move(bytes);
}

std::vector<uint8_t> Driver::aeInfo() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return impl_->aeInfo_;
}

std::vector<uint8_t> Driver::awbInfo() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return impl_->awbInfo_;
}

std::vector<uint8_t> Driver::aeLimits() const
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	return impl_->aeLimits_;
}

void Driver::setSensorName(unsigned sensor, const std::string &name)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	putName(impl_->top(), sensor, name);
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
	impl_->failAll_ = fail;
}

void Driver::setFailWrites(int parId, bool fail)
{
	std::lock_guard<std::mutex> guard(impl_->lock_);
	if (parId >= 0 && parId < int(VPIX_MODULE_COUNT))
		impl_->failWrites_[size_t(parId)] = fail;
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
