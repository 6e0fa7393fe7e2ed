/* SPDX-License-Identifier: MIT */
/*
 * Frame writers of the simulated board.
 *
 * A FrameWriter fills one open file in pieces, with a pause before each, on
 * a thread of its own, so that a reader polling the file's size watches it
 * grow. The plan of the pieces depends on the FrameMode: the whole frame;
 * all but the last piece; or, for an overshoot, the bytes behind the frame
 * size first (one step from below the size to above it) and the gap after,
 * so that the size is never exactly the frame size.
 */
#ifndef SIM_FRAMES_H
#define SIM_FRAMES_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "sim/frame_settings.h"

namespace sim
{

/* What a writer puts into the file, given the frame and the mode. */
struct FramePlan {
	struct Piece {
		uint64_t offset, length;
	};
	std::vector<uint8_t> content; /* the file's content once every piece is written */
	std::vector<Piece> pieces;
};

/* frame: the frame as it should be (the shared core's plan, sim/core/vcore_frames.h). */
FramePlan planFrame(std::vector<uint8_t> frame, FrameMode mode, unsigned pieces);

class FrameWriter
{
public:
	FrameWriter() = default;
	~FrameWriter() { stop(); }
	FrameWriter(const FrameWriter &) = delete;
	FrameWriter &operator=(const FrameWriter &) = delete;

	/* Stops a previous run, then writes plan into fd (which it owns from now on). */
	void start(UniqueFd fd, FramePlan plan, std::chrono::milliseconds delay);
	void stop();
	bool busy() const;

private:
	void run(UniqueFd fd, FramePlan plan, std::chrono::milliseconds delay);

	mutable std::mutex lock_;
	std::condition_variable wake_;
	bool stopping_ = false;
	bool busy_ = false;
	std::thread thread_;
};

} /* namespace sim */

#endif /* SIM_FRAMES_H */
