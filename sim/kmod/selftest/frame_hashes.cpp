// SPDX-License-Identifier: MIT
/*
 * Host side of the module's pattern check: prints, for each case of
 * frame_cases.h, the "HASH name.index size fnv" line that the guest's
 * self-test prints for the file the module wrote, computed here from the
 * host simulator's own sim::rawPattern / sim::nv12Pattern and its piece plan
 * (sim::planFrame), so that kmod-selftest.sh can compare the two.
 */
#include <algorithm>
#include <cstdio>
#include <vector>

#include "sim/board.h"
#include "sim/frames.h"
#include "sim/kmod/selftest/frame_cases.h"

namespace
{

sim::FrameMode mode(vpix_u32 m)
{
	static const sim::FrameMode modes[] = { sim::FrameMode::Normal,
						sim::FrameMode::NeverComplete,
						sim::FrameMode::Overshoot, sim::FrameMode::NoFile };
	return modes[m];
}

/* The bytes an overshooting writer adds behind a frame, as the simulated driver adds them. */
std::vector<uint8_t> overshootTail(uint32_t size, unsigned pieces)
{
	size_t extra = std::max<size_t>(2, (size / (2 * std::max(pieces, 1u))) & ~size_t(1));
	return std::vector<uint8_t>(extra, 0x5a);
}

void print(const char *name, unsigned index, const std::vector<uint8_t> &bytes)
{
	std::printf("HASH %s.%u %zu %016llx\n", name, index, bytes.size(),
		    fnv1a(FNV_START, bytes.data(), bytes.size()));
}

} // namespace

int main()
{
	for (const raw_case &c : raw_cases) {
		sim::RawFrameSettings s;
		s.frameSize = c.frame_size;
		s.bitDepth = c.bit_depth;
		s.width = c.width;
		s.pieces = c.pieces;
		for (unsigned i = 0; i <= (c.wdr ? 1u : 0u); i++) {
			vpix_u32 m = i == 1 && c.second_mode != VPIX_CTL_MODE_SAME ? c.second_mode
										   : c.mode;
			print(c.name, i,
			      sim::planFrame(sim::rawPattern(s, i),
					     overshootTail(s.frameSize, s.pieces), mode(m),
					     s.pieces)
				      .content);
		}
	}
	for (const nv12_case &c : nv12_cases) {
		sim::Nv12Settings s;
		s.frameSize = c.frame_size;
		s.width = c.width;
		s.height = c.height;
		s.pieces = c.pieces;
		print(c.name, 0,
		      sim::planFrame(sim::nv12Pattern(s), overshootTail(s.frameSize, s.pieces),
				     mode(c.mode), s.pieces)
			      .content);
	}
	return 0;
}
