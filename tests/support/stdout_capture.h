/* SPDX-License-Identifier: MIT */
/*
 * StdoutCapture: collects what the code under test writes to standard
 * output (through stdio or straight to descriptor 1) while it is alive.
 */
#ifndef TESTS_SUPPORT_STDOUT_CAPTURE_H
#define TESTS_SUPPORT_STDOUT_CAPTURE_H

#include <cstdio>
#include <string>
#include <unistd.h>

class StdoutCapture
{
public:
	StdoutCapture()
	{
		std::fflush(stdout);
		file_ = std::tmpfile();
		saved_ = dup(STDOUT_FILENO);
		dup2(fileno(file_), STDOUT_FILENO);
	}
	~StdoutCapture()
	{
		restore();
		std::fclose(file_);
	}

	/* Everything written so far. */
	std::string text()
	{
		std::fflush(stdout);
		std::string all;
		std::rewind(file_);
		char buf[4096];
		size_t n;
		while ((n = std::fread(buf, 1, sizeof(buf), file_)) > 0)
			all.append(buf, n);
		std::fseek(file_, 0, SEEK_END);
		return all;
	}

private:
	void restore()
	{
		if (saved_ < 0)
			return;
		std::fflush(stdout);
		dup2(saved_, STDOUT_FILENO);
		close(saved_);
		saved_ = -1;
	}

	std::FILE *file_ = nullptr;
	int saved_ = -1;
};

#endif /* TESTS_SUPPORT_STDOUT_CAPTURE_H */
