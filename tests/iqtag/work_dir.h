/* SPDX-License-Identifier: MIT */
/*
 * Fixture helpers of the iqtag tests: a private temporary working directory
 * (the reader and the builder use fixed file names in the working directory)
 * and capture of what a call writes to standard output.
 */
#ifndef TESTS_IQTAG_WORK_DIR_H
#define TESTS_IQTAG_WORK_DIR_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/tag_image.h"

/* Runs each test in a fresh temporary directory, removed afterwards. */
class WorkDirTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		saved_ = std::filesystem::current_path();
		char name[] = "/tmp/iqtag-test-XXXXXX";
		ASSERT_NE(mkdtemp(name), nullptr);
		dir_ = name;
		std::filesystem::current_path(dir_);
	}

	void TearDown() override
	{
		std::filesystem::current_path(saved_);
		std::error_code ec;
		std::filesystem::remove_all(dir_, ec);
	}

	std::string path(const std::string &name) const { return (dir_ / name).string(); }

	std::filesystem::path dir_;

private:
	std::filesystem::path saved_;
};

/* What fn writes to standard output (through stdio or the descriptor). */
template <typename Fn>
std::string capture_stdout(Fn fn)
{
	fflush(stdout);
	FILE *sink = tmpfile();
	if (!sink)
		return "<no capture>";
	int saved = dup(STDOUT_FILENO);
	dup2(fileno(sink), STDOUT_FILENO);
	fn();
	fflush(stdout);
	dup2(saved, STDOUT_FILENO);
	close(saved);

	std::string text;
	rewind(sink);
	int c;
	while ((c = fgetc(sink)) != EOF)
		text.push_back(static_cast<char>(c));
	fclose(sink);
	return text;
}

#endif /* TESTS_IQTAG_WORK_DIR_H */
