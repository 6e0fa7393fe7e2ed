/* SPDX-License-Identifier: MIT */
/*
 * ClientAccess (a board over the tools' own connection) and BlockKeeper
 * (the blocks a change keeps to put the board back on a failure).
 */
#include "client/core/board_access.h"

#include <algorithm>

namespace tc
{

std::string ClientAccess::failed(std::string &error)
{
	error = client_.error();
	client_.close();
	return error;
}

std::optional<uint32_t> ClientAccess::version(std::string &error)
{
	auto reply = client_.version();
	if (!reply) {
		failed(error);
		return std::nullopt;
	}
	auto v = versionNumber(*reply);
	if (!v)
		error = "the version reply is too short";
	return v;
}

std::optional<std::vector<uint8_t>> ClientAccess::get(const Module &m, uint32_t len,
						      const Where &at, std::string &error)
{
	auto reply = client_.get(m.getMode, len, at.optParam, at.sensor);
	if (!reply)
		failed(error);
	return reply;
}

int ClientAccess::set(const Module &m, const std::vector<uint8_t> &payload, const Where &at,
		      std::string &error)
{
	int answer = client_.set(m.setMode, payload, at.optParam, at.sensor);
	if (answer < 0)
		failed(error);
	return answer;
}

CaptureResult ClientAccess::captureRaw(const RawRequest &request, RawCapture &out,
				       std::string &reason)
{
	CaptureResult r = client_.captureRaw(request, out, reason);
	if (r == CaptureResult::Failed)
		failed(reason);
	return r;
}

std::optional<std::vector<uint8_t>> ClientAccess::file(uint32_t kind, uint32_t len, const Where &at,
						       const Progress &progress, std::string &error)
{
	auto reply = client_.file(kind, len, at.optParam, at.sensor, progress);
	if (!reply)
		failed(error);
	return reply;
}

namespace
{

bool same(const Where &a, const Where &b)
{
	return a.optParam == b.optParam && a.sensor == b.sensor;
}

/*
 * A block as read back against the block kept: every byte but the last,
 * which is the place of a set's trailer byte (no field lies there) and holds
 * whatever the driver left in it.
 */
bool sameContent(const std::vector<uint8_t> &back, const std::vector<uint8_t> &kept)
{
	return back.size() == kept.size() && std::equal(kept.begin(), kept.end() - 1, back.begin());
}

} /* namespace */

bool BlockKeeper::keep(const Module &m, uint32_t len, const Where &at, std::string &error)
{
	if (!hold(m, len, at, error))
		return false;
	setting(m, at);
	return true;
}

bool BlockKeeper::hold(const Module &m, uint32_t len, const Where &at, std::string &error)
{
	if (kept(m, at))
		return true;
	if (m.getMode == noMode || m.setMode == noMode || len == 0) {
		error = m.name + " cannot be read and set back";
		return false;
	}
	auto bytes = board_.get(m, len, at, error);
	if (!bytes) {
		error = "reading " + m.name + " to keep it: " + error;
		return false;
	}
	blocks_.push_back({ m, at, std::move(*bytes) });
	return true;
}

const BlockKeeper::Block *BlockKeeper::find(const Module &m, const Where &at) const
{
	for (const Block &b : blocks_)
		if (b.module.name == m.name && same(b.at, at))
			return &b;
	return nullptr;
}

void BlockKeeper::setting(const Module &m, const Where &at)
{
	if (const Block *b = find(m, at))
		blocks_[size_t(b - blocks_.data())].set = true;
}

const std::vector<uint8_t> *BlockKeeper::kept(const Module &m, const Where &at) const
{
	const Block *b = find(m, at);
	return b ? &b->bytes : nullptr;
}

size_t BlockKeeper::toPutBack() const
{
	return size_t(std::count_if(blocks_.begin(), blocks_.end(),
				    [](const Block &b) { return b.set; }));
}

bool BlockKeeper::putBack(std::string &error)
{
	std::string lost;
	for (const Block &b : blocks_) {
		if (!b.set)
			continue;
		std::vector<uint8_t> payload = b.bytes;
		payload.back() = uint8_t(b.module.setMode);
		std::string why;
		int answer = board_.set(b.module, payload, b.at, why);
		std::optional<std::vector<uint8_t>> back;
		/* A set refused leaves the block as it is: as kept, when it reads back so. */
		if (answer >= 0)
			back = board_.get(b.module, uint32_t(b.bytes.size()), b.at, why);
		if (back && sameContent(*back, b.bytes))
			continue;
		if (back)
			why = answer == STATUS_ACCEPTED
				      ? "read back differs"
				      : "the set was answered " + statusText(answer) +
						" and the block differs";
		lost += (lost.empty() ? "" : "; ") + b.module.name + " (" + why + ")";
	}
	if (lost.empty())
		return true;
	error = "not put back as it was: " + lost;
	return false;
}

} /* namespace tc */
