/* SPDX-License-Identifier: MIT */
/*
 * ModuleMemory (console_memory.h). The entries carry a sequence number; when
 * the bytes held pass the bound, the entry with the lowest one (a known
 * block, or the bottom of an undo stack of any page) is dropped until they
 * fit.
 */
#include "client/web/console_memory.h"

namespace web
{

namespace
{

size_t changeBytes(const ModuleMemory::Change &c)
{
	return c.before.size() + c.after.size();
}

} /* namespace */

void ModuleMemory::add(Entry &slot, const Block &bytes)
{
	bytes_ -= slot.bytes.size();
	slot.seq = ++seq_;
	slot.bytes = bytes;
	bytes_ += bytes.size();
}

void ModuleMemory::dropPage(std::map<std::string, Page>::iterator page)
{
	for (const auto &[key, stack] : page->second.stacks)
		for (const Undo &u : stack)
			bytes_ -= changeBytes(u.change);
	pages_.erase(page);
}

void ModuleMemory::trim()
{
	using Stacks = std::map<Key, std::deque<Undo>>;
	while (bytes_ > MAX_MEMORY_BYTES) {
		auto oldKnown = known_.end();
		Stacks *oldStacks = nullptr;
		Stacks::iterator oldStack;
		uint64_t oldest = UINT64_MAX;
		for (auto it = known_.begin(); it != known_.end(); ++it)
			if (it->second.seq < oldest) {
				oldest = it->second.seq;
				oldKnown = it;
			}
		for (auto &[name, page] : pages_)
			for (auto it = page.stacks.begin(); it != page.stacks.end(); ++it)
				if (it->second.front().seq < oldest) {
					oldest = it->second.front().seq;
					oldStacks = &page.stacks;
					oldStack = it;
					oldKnown = known_.end();
				}
		if (oldStacks) {
			bytes_ -= changeBytes(oldStack->second.front().change);
			oldStack->second.pop_front();
			if (oldStack->second.empty())
				oldStacks->erase(oldStack);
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

void ModuleMemory::push(const std::string &page, const Key &key, const Change &change)
{
	std::lock_guard<std::mutex> guard(lock_);
	if (!pages_.count(page) && pages_.size() >= MAX_UNDO_PAGES) {
		auto least = pages_.begin();
		for (auto it = pages_.begin(); it != pages_.end(); ++it)
			if (it->second.used < least->second.used)
				least = it;
		dropPage(least);
	}
	Page &p = pages_[page];
	p.used = ++seq_;
	std::deque<Undo> &stack = p.stacks[key];
	if (stack.size() >= MAX_UNDO_DEPTH) {
		bytes_ -= changeBytes(stack.front().change);
		stack.pop_front();
	}
	stack.push_back({ ++seq_, change });
	bytes_ += changeBytes(change);
	trim();
}

std::optional<ModuleMemory::Change> ModuleMemory::pop(const std::string &page, const Key &key)
{
	std::lock_guard<std::mutex> guard(lock_);
	auto p = pages_.find(page);
	if (p == pages_.end())
		return std::nullopt;
	p->second.used = ++seq_;
	auto it = p->second.stacks.find(key);
	if (it == p->second.stacks.end())
		return std::nullopt;
	Change top = std::move(it->second.back().change);
	bytes_ -= changeBytes(top);
	it->second.pop_back();
	if (it->second.empty())
		p->second.stacks.erase(it);
	return top;
}

size_t ModuleMemory::depth(const std::string &page, const Key &key) const
{
	std::lock_guard<std::mutex> guard(lock_);
	auto p = pages_.find(page);
	if (p == pages_.end())
		return 0;
	auto it = p->second.stacks.find(key);
	return it == p->second.stacks.end() ? 0 : it->second.size();
}

std::map<ModuleMemory::Key, size_t> ModuleMemory::depths(const std::string &page) const
{
	std::lock_guard<std::mutex> guard(lock_);
	std::map<Key, size_t> out;
	auto p = pages_.find(page);
	if (p != pages_.end())
		for (const auto &[key, stack] : p->second.stacks)
			out[key] = stack.size();
	return out;
}

} /* namespace web */
