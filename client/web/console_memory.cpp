/* SPDX-License-Identifier: MIT */
/*
 * ModuleMemory (console_memory.h). The entries carry a sequence number; when
 * the bytes held pass the bound, the entry with the lowest one (a known
 * block, or the bottom of an undo stack) is dropped until they fit.
 */
#include "client/web/console_memory.h"

namespace web
{

void ModuleMemory::add(Entry &slot, const Block &bytes)
{
	bytes_ -= slot.bytes.size();
	slot.seq = ++seq_;
	slot.bytes = bytes;
	bytes_ += bytes.size();
}

void ModuleMemory::trim()
{
	while (bytes_ > MAX_MEMORY_BYTES) {
		auto oldKnown = known_.end();
		auto oldUndo = undo_.end();
		uint64_t oldest = UINT64_MAX;
		for (auto it = known_.begin(); it != known_.end(); ++it)
			if (it->second.seq < oldest) {
				oldest = it->second.seq;
				oldKnown = it;
			}
		for (auto it = undo_.begin(); it != undo_.end(); ++it)
			if (it->second.front().seq < oldest) {
				oldest = it->second.front().seq;
				oldUndo = it;
				oldKnown = known_.end();
			}
		if (oldUndo != undo_.end()) {
			bytes_ -= oldUndo->second.front().bytes.size();
			oldUndo->second.pop_front();
			if (oldUndo->second.empty())
				undo_.erase(oldUndo);
		} else if (oldKnown != known_.end()) {
			bytes_ -= oldKnown->second.bytes.size();
			known_.erase(oldKnown);
		} else {
			break;
		}
	}
}

void ModuleMemory::remember(const Key &key, const Block &bytes)
{
	std::lock_guard<std::mutex> guard(lock_);
	add(known_[key], bytes);
	while (known_.size() > MAX_KNOWN_BLOCKS) {
		auto oldest = known_.begin();
		for (auto it = known_.begin(); it != known_.end(); ++it)
			if (it->second.seq < oldest->second.seq)
				oldest = it;
		bytes_ -= oldest->second.bytes.size();
		known_.erase(oldest);
	}
	trim();
}

std::map<ModuleMemory::Key, ModuleMemory::Block> ModuleMemory::known() const
{
	std::lock_guard<std::mutex> guard(lock_);
	std::map<Key, Block> out;
	for (const auto &[key, entry] : known_)
		out[key] = entry.bytes;
	return out;
}

void ModuleMemory::push(const Key &key, const Block &before)
{
	std::lock_guard<std::mutex> guard(lock_);
	std::deque<Entry> &stack = undo_[key];
	if (stack.size() >= MAX_UNDO_DEPTH) {
		bytes_ -= stack.front().bytes.size();
		stack.pop_front();
	}
	stack.push_back({});
	add(stack.back(), before);
	trim();
}

std::optional<ModuleMemory::Block> ModuleMemory::pop(const Key &key)
{
	std::lock_guard<std::mutex> guard(lock_);
	auto it = undo_.find(key);
	if (it == undo_.end())
		return std::nullopt;
	Block top = std::move(it->second.back().bytes);
	bytes_ -= top.size();
	it->second.pop_back();
	if (it->second.empty())
		undo_.erase(it);
	return top;
}

size_t ModuleMemory::depth(const Key &key) const
{
	std::lock_guard<std::mutex> guard(lock_);
	auto it = undo_.find(key);
	return it == undo_.end() ? 0 : it->second.size();
}

std::map<ModuleMemory::Key, size_t> ModuleMemory::depths() const
{
	std::lock_guard<std::mutex> guard(lock_);
	std::map<Key, size_t> out;
	for (const auto &[key, stack] : undo_)
		out[key] = stack.size();
	return out;
}

} /* namespace web */
