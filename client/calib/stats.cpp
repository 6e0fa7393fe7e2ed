/* SPDX-License-Identifier: MIT */
/*
 * The "stats" command's report (see stats.h): checks the options, cuts
 * the bytes into frames of the geometry and prints each frame's channels
 * with frame_stats; and works out the black level of a dark frame for
 * "calibrate black" (calibrate.cpp encodes it).
 */
#include "client/calib/stats.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "client/calib/frame_stats.h"

namespace tc
{

namespace
{

/* The region and the number of bins the request's texts name. */
bool parseRequest(const StatsRequest &request, Region &region, unsigned &bins, std::string &error)
{
	if (request.region && !parseRegion(*request.region, region, error))
		return false;
	bins = 0;
	if (!request.histogram)
		return true;
	char *end = nullptr;
	unsigned long n = std::strtoul(request.histogram->c_str(), &end, 10);
	if (request.histogram->empty() || *end || n < 1 || n > 65536 ||
	    !std::isdigit(static_cast<unsigned char>((*request.histogram)[0]))) {
		error = "--histogram takes 1 to 65536 bins, not \"" + *request.histogram + "\"";
		return false;
	}
	bins = unsigned(n);
	return true;
}

} /* namespace */

bool checkStats(const StatsRequest &request, std::string &error)
{
	Region region;
	unsigned bins;
	return parseRequest(request, region, bins, error);
}

bool printStats(const std::vector<uint8_t> &bytes, const StatsRequest &request, FILE *out,
		std::string &error)
{
	Region region;
	unsigned bins;
	if (!parseRequest(request, region, bins, error))
		return false;
	const uint64_t frame = request.raw ? rawFrameBytes(request.width, request.height)
					   : nv12FrameBytes(request.width, request.height);
	if (frame == 0 || bytes.size() < frame || bytes.size() % frame) {
		error = std::to_string(bytes.size()) + " bytes are not whole " +
			(request.raw ? "raw" : "NV12") + " frames of " +
			std::to_string(request.width) + "x" + std::to_string(request.height) +
			" (" + std::to_string(frame) + " bytes each)";
		return false;
	}
	const size_t count = bytes.size() / frame;
	std::string text = request.json && count > 1 ? "[\n" : "";
	for (size_t i = 0; i < count; i++) {
		std::vector<uint8_t> one(bytes.begin() + long(i * frame),
					 bytes.begin() + long((i + 1) * frame));
		auto channels = request.raw
					? rawStats(one, request.width, request.height, request.bits,
						   request.bayer, region, bins, error)
					: nv12Stats(one, request.width, request.height, region,
						    bins, error);
		if (channels.empty())
			return false;
		if (request.json) {
			text += (i ? "," : "") + statsJson(channels);
			continue;
		}
		if (count > 1)
			text += (i ? "\n" : "") + std::string("frame ") + std::to_string(i) + "\n";
		text += statsTable(channels);
	}
	if (request.json && count > 1)
		text += "]\n";
	std::fputs(text.c_str(), out);
	return true;
}

bool blackLevels(const std::vector<uint8_t> &frame, const StatsRequest &geometry, double levels[4],
		 std::string &error)
{
	auto channels = rawStats(frame, geometry.width, geometry.height, geometry.bits,
				 geometry.bayer, {}, 0, error);
	if (channels.empty())
		return false;
	for (int c = 0; c < 4; c++)
		levels[c] = std::round(channels[c].mean);
	return true;
}

} /* namespace tc */
