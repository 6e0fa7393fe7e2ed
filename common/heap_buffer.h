/* SPDX-License-Identifier: MIT */
/*
 * HeapBuffer: a zero-filled byte buffer from calloc(), freed by its one owner.
 *
 * The deliverables size request buffers by what a client announces, after
 * checking it against a bound; a failed allocation leaves the buffer empty
 * (data() is null) so that every caller can answer it. Moving hands the
 * buffer over; the ownership rules are in common.h. Header-only, no C++
 * runtime.
 */
#ifndef COMMON_HEAP_BUFFER_H
#define COMMON_HEAP_BUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

class HeapBuffer final
{
public:
	HeapBuffer() = default;
	explicit HeapBuffer(size_t size) { allocate(size); }
	~HeapBuffer() { free(data_); }

	HeapBuffer(HeapBuffer &&other) noexcept : data_(other.data_), size_(other.size_)
	{
		other.data_ = nullptr;
		other.size_ = 0;
	}
	HeapBuffer &operator=(HeapBuffer &&other) noexcept
	{
		if (this != &other) {
			free(data_);
			data_ = other.data_;
			size_ = other.size_;
			other.data_ = nullptr;
			other.size_ = 0;
		}
		return *this;
	}
	HeapBuffer(const HeapBuffer &) = delete;
	HeapBuffer &operator=(const HeapBuffer &) = delete;

	/* Replaces the content by size zero bytes; false when no memory was obtained. */
	bool allocate(size_t size)
	{
		free(data_);
		/* calloc(0) may return null or a unique pointer: ask for one byte. */
		data_ = static_cast<uint8_t *>(calloc(size ? size : 1, 1));
		size_ = data_ ? size : 0;
		return data_ != nullptr;
	}

	uint8_t *data() { return data_; }
	const uint8_t *data() const { return data_; }
	size_t size() const { return size_; }
	bool isValid() const { return data_ != nullptr; }

private:
	uint8_t *data_ = nullptr;
	size_t size_ = 0;
};

#endif /* COMMON_HEAP_BUFFER_H */
