/* SPDX-License-Identifier: MIT */
/*
 * The simulated ISP driver's state and behaviour, behind sim::Driver.
 *
 * Three callers reach it: the driver socket (one call of handle() per
 * forwarded ioctl), the control file system (one call of control() per line
 * written to isp-w02) and the NV12 watcher (nv12Created() when a frame file
 * appears). Tests read and change it through sim::Driver. One lock guards
 * the state; frame writers run on threads of their own.
 */
#ifndef SIM_DRIVER_IMPL_H
#define SIM_DRIVER_IMPL_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "common/vpix_abi.h"
#include "sim/driver.h"
#include "sim/core/vcore_stores.h"
#include "sim/frames.h"
#include "sim/scene_frames.h"

namespace sim
{

class Driver::Impl
{
public:
	/* root: host path of the board root; events: the FIFO, -1 without a device. */
	Impl(std::string root, int events);
	~Impl();

	/* One ioctl: block is the 20496-byte request block, changed in place. */
	int handle(uint32_t cmd, uint8_t *block, int &error);
	void control(const std::string &line);
	void nv12Created(const std::string &boardPath);

private:
	friend class Driver;

	void putTopWord(size_t offset, uint32_t value);
	ModuleStores moduleStores() const; /* under lock_ */
	void startRaw(unsigned sensor);
	void writeEvent(uint8_t a, uint8_t b, uint8_t c);

	const std::string root_;
	const int events_;

	mutable std::mutex lock_;
	mutable std::condition_variable changed_;
	vcore_stores stores_{}; /* the shared core's stores (sim/core/) */
	std::vector<IoctlRecord> ioctls_;
	std::vector<std::string> controlWrites_;

	RawFrameSettings raw_;
	Nv12Settings nv12_;
	SceneSettings scene_;
	uint32_t captures_ = 0; /* the number of the last capture with moving noise */
	std::vector<uint8_t> lastRaw_[2];
	std::vector<uint8_t> lastNv12_;
	std::string lastNv12File_;

	/* Serialises captures; not held while they wait for writer threads. */
	std::mutex captureLock_;
	FrameWriter rawWriters_[2];
	FrameWriter nv12Writer_;
	SceneFrames frames_; /* under captureLock_ */
};

} /* namespace sim */

#endif /* SIM_DRIVER_IMPL_H */
