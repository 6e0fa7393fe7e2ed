/* SPDX-License-Identifier: MIT */
/*
 * The simulated ISP driver as the tests see it (sim/driver.cpp): its module
 * stores and records, the events and frames it makes, the record of every
 * ioctl. The in-process simulator implements it (Driver::Impl,
 * sim/driver_impl.h); the emulated board's driver overrides it over its
 * link to the guest (sim/vm_board.cpp).
 */
#ifndef SIM_DRIVER_H
#define SIM_DRIVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/frame_settings.h"
#include "sim/isp/visp_layout.h"

namespace sim
{

/* One ioctl as the program issued it on "/dev/vpix". */
struct IoctlRecord {
	uint32_t cmd;
	int32_t parId;
	uint32_t len;
	uint32_t optParam;
	uint32_t sensorId;
	std::vector<uint8_t> data; /* all 20480 data bytes as the program sent them */
	int result;		   /* what the simulated driver answered: 0 or -1 */
};

/* Default contents of the driver's stores (what a fresh Driver holds). */
std::vector<uint8_t> defaultModule(int parId);
std::vector<uint8_t> defaultAeInfo();
std::vector<uint8_t> defaultAwbInfo();

/*
 * The simulated ISP driver and frame writers. Thread-safe.
 *
 * Module stores: one per parId 0..25, each with a default length (top: 456
 * bytes with sensor names "imx307", "gc2053" and "" in records 0..2, WDR off,
 * multiSensorMode 0; the others a few hundred bytes to a few KiB) filled with
 * a recognisable pattern (defaultModule()), over which the fields the
 * simulated ISP reads hold their untuned values (the profile's, sim/isp/visp_layout.h).
 * - Module read (0x20007400): len = store size (or the override of
 *   setReportedLen) and the store copied to data (at most 20480 bytes).
 * - Module write (0x20007401): the block's len is whatever the last read
 *   left, so the first (store size) bytes of data become the module's new
 *   content; the store keeps its size.
 * - AE/AWB information read/write and AE limits write use their own records,
 *   whatever the parId; reads set len to the record's size.
 * - A parId outside 0..25 on a module command: -1 with EINVAL.
 * Every call is recorded, failed ones included.
 */
class Driver
{
public:
	class Impl;

	virtual void setModule(int parId, std::vector<uint8_t> bytes); /* read returns len = size */
	virtual std::vector<uint8_t> module(int parId) const;	       /* last write or set */
	virtual void setReportedLen(int parId,
				    std::optional<uint32_t> len); /* len a read reports */

	virtual void setAeInfo(std::vector<uint8_t> bytes);
	virtual void setAwbInfo(std::vector<uint8_t> bytes);
	virtual std::vector<uint8_t> aeInfo() const;
	virtual std::vector<uint8_t> awbInfo() const;
	/* The first kAeLimitsSize data bytes of the last AE limits write (zeros before). */
	virtual std::vector<uint8_t> aeLimits() const;
	static constexpr size_t kAeLimitsSize = VISP_AE_LIMITS_SIZE;

	/* Edit the top block (parId 0) store. */
	virtual void setSensorName(unsigned sensor, const std::string &name);
	virtual void setWdrEnable(unsigned sensor, uint32_t value);
	virtual void setMultiSensorMode(uint32_t value);

	virtual void setFailAll(bool fail); /* every ioctl returns -1 with EIO (still recorded) */
	/* Module writes of parId return -1 with EIO (the simulated driver only, not the VM's). */
	virtual void setFailWrites(int parId, bool fail);

	virtual std::vector<IoctlRecord> ioctls() const;
	virtual void clearIoctls();
	/* True once at least count ioctls are recorded. */
	virtual bool waitForIoctls(size_t count, std::chrono::milliseconds timeout) const;

	/* Events on "/dev/vpix": a record 00 00 mode; a read failing with EIO; a read of 0. */
	virtual void injectEvent(uint8_t mode);
	virtual void injectFailedRead();
	virtual void injectEmptyRead();

	virtual void setRaw(const RawFrameSettings &settings);
	virtual void setNv12(const Nv12Settings &settings);
	virtual RawFrameSettings raw() const;
	virtual Nv12Settings nv12() const;
	/* Raw and NV12 frames of width x height, heights too; the writers' other settings kept. */
	void setFrameSize(unsigned width, unsigned height);

	/* The scene and the sensor's truths; frames made from now on show them. */
	virtual void setScene(const SceneSettings &settings);
	virtual SceneSettings scene() const;

	/* Lines written to isp-w02, without their newline, in order. */
	virtual std::vector<std::string> controlWrites() const;
	/* The bytes the last raw capture wrote to snap0.raw (0) / snap1.raw (1). */
	virtual std::vector<uint8_t> lastRaw(unsigned index) const;
	/* The bytes the last NV12 capture wrote, and the board path it wrote them to. */
	virtual std::vector<uint8_t> lastNv12() const;
	virtual std::string lastNv12File() const;
	/* True once no frame writer is busy (all pieces written or abandoned). */
	virtual bool waitIdle(std::chrono::milliseconds timeout) const;

	explicit Driver(Impl &impl) : impl_(&impl) {}
	virtual ~Driver() = default;
	Driver(const Driver &) = delete;
	Driver &operator=(const Driver &) = delete;

protected:
	Driver() = default; /* a driver that is not the in-process simulator */

private:
	Impl *impl_ = nullptr;
};

} /* namespace sim */

#endif /* SIM_DRIVER_H */
