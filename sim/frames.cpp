/* SPDX-License-Identifier: MIT */
/*
 * The host's frames (see frames.h): the patterns and the piece plans are
 * the shared core's (sim/core/vcore_frames.h, the kernel module's too);
 * here they become byte vectors, and the writer fills a file on a thread.
 */
#include "sim/frames.h"

#include <unistd.h>

#include "sim/core/vcore_frames.h"

namespace sim
{

namespace
{

uint32_t coreMode(FrameMode mode)
{
	switch (mode) {
	case FrameMode::Normal:
		return VCORE_MODE_NORMAL;
	case FrameMode::NeverComplete:
		return VCORE_MODE_NEVER_COMPLETE;
	case FrameMode::Overshoot:
		return VCORE_MODE_OVERSHOOT;
	case FrameMode::NoFile:
		break;
	}
	return VCORE_MODE_NO_FILE;
}

std::vector<uint8_t> bytesOf(const vcore_frame &frame)
{
	std::vector<uint8_t> bytes(frame.size);
	vcore_frame_fill(&frame, nullptr, 0, 0, bytes.data(), bytes.size());
	return bytes;
}

} /* namespace */

std::vector<uint8_t> rawPattern(const RawFrameSettings &settings, unsigned index)
{
	vcore_frame frame;
	vcore_raw_frame(&frame, settings.frameSize, settings.bitDepth, settings.width, 1, index,
			VCORE_MODE_NORMAL);
	return bytesOf(frame);
}

std::vector<uint8_t> nv12Pattern(const Nv12Settings &settings)
{
	vcore_frame frame;
	vcore_nv12_frame(&frame, settings.frameSize, settings.width, settings.height, 1,
			 VCORE_MODE_NORMAL);
	return bytesOf(frame);
}

FramePlan planFrame(std::vector<uint8_t> frame, FrameMode mode, unsigned pieces)
{
	vcore_frame shape;
	vcore_raw_frame(&shape, static_cast<uint32_t>(frame.size()), 16, 0, pieces, 0,
			coreMode(mode));
	shape.rendered = 1;
	FramePlan plan;
	plan.content.resize(vcore_frame_content(&shape));
	vcore_frame_fill(&shape, frame.data(), frame.size(), 0, plan.content.data(),
			 plan.content.size());
	vcore_piece_iter it{};
	FramePlan::Piece piece;
	while (vcore_next_piece(&shape, &it, &piece.offset, &piece.length))
		plan.pieces.push_back(piece);
	return plan;
}

void FrameWriter::start(UniqueFd fd, FramePlan plan, std::chrono::milliseconds delay)
{
	stop();
	std::lock_guard<std::mutex> guard(lock_);
	stopping_ = false;
	busy_ = true;
	thread_ = std::thread(&FrameWriter::run, this, std::move(fd), std::move(plan), delay);
}

void FrameWriter::stop()
{
	{
		std::lock_guard<std::mutex> guard(lock_);
		stopping_ = true;
	}
	wake_.notify_all();
	if (thread_.joinable())
		thread_.join();
}

bool FrameWriter::busy() const
{
	std::lock_guard<std::mutex> guard(lock_);
	return busy_;
}

void FrameWriter::run(UniqueFd fd, FramePlan plan, std::chrono::milliseconds delay)
{
	for (auto &piece : plan.pieces) {
		{
			std::unique_lock<std::mutex> guard(lock_);
			if (wake_.wait_for(guard, delay, [this] { return stopping_; }))
				break;
		}
		const uint8_t *p = plan.content.data() + piece.offset;
		uint64_t done = 0;
		while (done < piece.length) {
			ssize_t n = pwrite(fd.get(), p + done, piece.length - done,
					   static_cast<off_t>(piece.offset + done));
			if (n <= 0)
				break;
			done += static_cast<uint64_t>(n);
		}
	}
	std::lock_guard<std::mutex> guard(lock_);
	busy_ = false;
}

} /* namespace sim */
