/* SPDX-License-Identifier: MIT */
/*
 * Test patterns of the simulated frames and the writer that fills a frame
 * file in pieces (see frames.h).
 *
 * Raw: 16-bit little-endian samples of bitDepth bits in RGGB tiles, each
 * channel a diagonal ramp starting at its own quarter of the range; frame 1
 * (the second WDR frame) is frame 0 inverted. NV12: eight vertical colour
 * bars (BT.601 studio range) in the Y plane and the interleaved UV plane.
 */
#include "sim/frames.h"

#include <algorithm>
#include <unistd.h>

namespace sim
{

std::vector<uint8_t> rawPattern(const RawFrameSettings &settings, unsigned index)
{
	unsigned width = settings.width ? settings.width : 1920;
	unsigned depth = std::clamp(settings.bitDepth, 1u, 16u);
	uint32_t max = (1u << depth) - 1;
	std::vector<uint8_t> frame(settings.frameSize);

	for (size_t i = 0; i < frame.size(); i += 2) {
		size_t sample = i / 2;
		uint32_t x = sample % width, y = static_cast<uint32_t>(sample / width);
		uint32_t channel = (y & 1) * 2 + (x & 1);
		uint32_t value = (x * 4 + y * 2 + channel * ((max + 1) / 4)) & max;
		if (index == 1)
			value = max - value;
		frame[i] = static_cast<uint8_t>(value);
		if (i + 1 < frame.size())
			frame[i + 1] = static_cast<uint8_t>(value >> 8);
	}
	return frame;
}

std::vector<uint8_t> nv12Pattern(const Nv12Settings &settings)
{
	static const uint8_t Y[8] = { 235, 210, 170, 145, 106, 81, 41, 16 };
	static const uint8_t U[8] = { 128, 16, 166, 54, 202, 90, 240, 128 };
	static const uint8_t V[8] = { 128, 146, 16, 34, 222, 240, 110, 128 };
	size_t width = settings.width ? settings.width : 1920;
	size_t height = settings.height ? settings.height : settings.frameSize * 2 / 3 / width;
	size_t ySize = std::min<size_t>(width * height, settings.frameSize);
	std::vector<uint8_t> frame(settings.frameSize);

	for (size_t i = 0; i < frame.size(); i++) {
		bool luma = i < ySize;
		size_t j = luma ? i : i - ySize;
		size_t x = luma ? j % width : (j % width) & ~size_t(1);
		size_t bar = x * 8 / width;
		frame[i] = luma ? Y[bar] : (j & 1) ? V[bar] : U[bar];
	}
	return frame;
}

FramePlan planFrame(std::vector<uint8_t> frame, const std::vector<uint8_t> &overshootTail,
		    FrameMode mode, unsigned pieces)
{
	FramePlan plan;
	uint64_t size = frame.size();
	pieces = std::max(pieces, 1u);

	std::vector<uint64_t> bounds;
	for (unsigned k = 0; k <= pieces; k++)
		bounds.push_back(size * k / pieces);
	unsigned whole = mode == FrameMode::Normal ? pieces : pieces - 1;
	if (mode == FrameMode::NoFile)
		whole = 0;
	for (unsigned k = 0; k < whole; k++)
		if (bounds[k + 1] > bounds[k])
			plan.pieces.push_back({ bounds[k], bounds[k + 1] - bounds[k] });

	if (mode == FrameMode::Overshoot) {
		uint64_t last = bounds[pieces - 1];
		frame.insert(frame.end(), overshootTail.begin(), overshootTail.end());
		plan.pieces.push_back({ size, overshootTail.size() });
		if (size > last)
			plan.pieces.push_back({ last, size - last });
	} else if (mode != FrameMode::Normal) {
		frame.resize(plan.pieces.empty()
				     ? 0
				     : plan.pieces.back().offset + plan.pieces.back().length);
	}
	plan.content = std::move(frame);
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
