/* SPDX-License-Identifier: MIT */
/* What a board keeps of a program's output (see console_text.h). */
#include "sim/console_text.h"

#include <string_view>

namespace sim
{

namespace
{

size_t occurrences(std::string_view text, const std::string &what)
{
	size_t n = 0;
	if (what.empty())
		return 0;
	for (size_t pos = text.find(what); pos != std::string_view::npos;
	     pos = text.find(what, pos + what.size()))
		n++;
	return n;
}

} /* namespace */

void ConsoleText::append(const char *data, size_t n)
{
	kept_.append(data, n);
	/* Trimmed only once the tail part is twice its bound: each byte moves at most once. */
	if (kept_.size() > head_ + 2 * tail_) {
		size_t drop = kept_.size() - head_ - tail_;
		kept_.erase(head_, drop);
		dropped_ += drop;
	}
}

void ConsoleText::clear()
{
	kept_.clear();
	dropped_ = 0;
}

std::string ConsoleText::text() const
{
	if (dropped_ == 0)
		return kept_;
	std::string line = "\n[board-sim: " + std::to_string(dropped_) +
			   " bytes of this output dropped here]\n";
	std::string all;
	all.reserve(kept_.size() + line.size());
	all.append(kept_, 0, head_).append(line).append(kept_, head_, std::string::npos);
	return all;
}

size_t ConsoleText::count(const std::string &what) const
{
	std::string_view all(kept_);
	if (dropped_ == 0)
		return occurrences(all, what);
	return occurrences(all.substr(0, head_), what) + occurrences(all.substr(head_), what);
}

} /* namespace sim */
