/* SPDX-License-Identifier: MIT */
/*
 * UniqueFile: a stdio stream with one owner, closed when the owner goes.
 *
 * The stream's buffer is flushed by fclose() on every way out of the owner's
 * scope; a caller that must know whether the last write reached the file
 * takes the stream with release() and checks fclose() itself. The ownership
 * rules are in common.h. Header-only.
 */
#ifndef COMMON_UNIQUE_FILE_H
#define COMMON_UNIQUE_FILE_H

#include <stdio.h>

class UniqueFile final
{
public:
	UniqueFile() = default;
	explicit UniqueFile(FILE *file) : file_(file) {}
	~UniqueFile() { reset(); }

	UniqueFile(UniqueFile &&other) noexcept : file_(other.release()) {}
	UniqueFile &operator=(UniqueFile &&other) noexcept
	{
		if (this != &other)
			reset(other.release());
		return *this;
	}
	UniqueFile(const UniqueFile &) = delete;
	UniqueFile &operator=(const UniqueFile &) = delete;

	FILE *get() const { return file_; }
	bool isValid() const { return file_ != nullptr; }

	[[nodiscard]] FILE *release()
	{
		FILE *file = file_;
		file_ = nullptr;
		return file;
	}

	void reset(FILE *file = nullptr)
	{
		if (file_)
			fclose(file_);
		file_ = file;
	}

private:
	FILE *file_ = nullptr;
};

#endif /* COMMON_UNIQUE_FILE_H */
