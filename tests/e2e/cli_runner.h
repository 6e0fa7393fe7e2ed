/* SPDX-License-Identifier: MIT */
/*
 * Running tuning-cli against the daemon of an end-to-end test: the tool of
 * this build tree as a child process, with --host set to the daemon and
 * its working directory in the board's root on the host (which goes away
 * with the board), so relative file names land there. Its exit status, its
 * standard output and its standard error are kept apart.
 */
#ifndef TESTS_E2E_CLI_RUNNER_H
#define TESTS_E2E_CLI_RUNNER_H

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "client/picture.h"
#include "tests/e2e/e2e.h"
#include "tests/support/tag_image.h"

namespace e2e
{

/* A PNG's pixels as 8-bit RGB; empty when it cannot be read (cli_test.cpp). */
tc::Rgb readPng(const std::string &path);

inline std::string cliPath()
{
	return sim::buildDir() + "/client/tuning-cli";
}

class Cli : public Daemon
{
protected:
	void SetUp() override
	{
		if (access(cliPath().c_str(), X_OK) != 0)
			GTEST_SKIP() << cliPath() << " is not built";
		start();
	}

	/* The tool with --host set to the daemon and these arguments. */
	int run(const std::string &args)
	{
		return runRaw("--host 127.0.0.1:" + std::to_string(port()) + " " + args);
	}

	/* The tool with exactly these arguments (a shell's words). */
	int runRaw(const std::string &args)
	{
		const std::string err = board().hostPath("/cli.stderr");
		/* No profile of the user's: the tree's simulated board's, or --profile. */
		/* Nor a console of the user's: only one a test names. */
		std::string command = "cd " + board().root() +
				      " && TUNING_PROFILE= XDG_CONFIG_HOME=" + board().root() +
				      "/.config TUNING_CONSOLE_FILE=" + board().root() +
				      "/no-console " + cliPath() + " " + args + " 2>" + err;
		output_.clear();
		FILE *pipe = popen(command.c_str(), "r");
		if (!pipe)
			return -1;
		char chunk[512];
		size_t n;
		while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
			output_.append(chunk, n);
		int status = pclose(pipe);
		auto bytes = tag_image::read_file(err);
		error_.assign(bytes.begin(), bytes.end());
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	/* A file in the board's root, where the tool's relative names land. */
	std::string path(const std::string &name) const { return board().hostPath("/" + name); }

	/* What the tool printed, both streams, for a failure message. */
	std::string said() const { return "stdout: " + output_ + "\nstderr: " + error_; }

	std::string output_;
	std::string error_;
};

} /* namespace e2e */

#endif /* TESTS_E2E_CLI_RUNNER_H */
