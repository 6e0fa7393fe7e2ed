/*
 * UniqueFile: a stdio stream with one owner, closed when the owner goes.
 *
 * The stream's buffer is flushed by fclose() on every way out of the owner's
 * scope. Header-only, no C++ runtime.
 */
#ifndef COMMON_UNIQUE_FILE_H
#define COMMON_UNIQUE_FILE_H

#include <stdio.h>

class UniqueFile
{
public:
	UniqueFile() = default;
	explicit UniqueFile(FILE *file) : file_(file) {}
	~UniqueFile() { reset(); }

	UniqueFile(const UniqueFile &) = delete;
	UniqueFile &operator=(const UniqueFile &) = delete;

	FILE *get() const { return file_; }
	bool isValid() const { return file_ != nullptr; }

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
