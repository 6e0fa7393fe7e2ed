/* SPDX-License-Identifier: MIT */
/*
 * Files written whole or not at all: a write replaces the old file in one
 * step (through a link, the file it names) and leaves nothing beside it; one cut by a file size
 * limit leaves the old file as it was and no temporary file; a device is written in place and its
 * errors count (/dev/full); a file past the tools' read bound is refused before it is read.
 */
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/file_writer.h"
#include "client/param_files.h"

namespace
{

class Files : public ::testing::Test
{
protected:
	void SetUp() override
	{
		char name[] = "/tmp/file_writer_test.XXXXXX";
		ASSERT_NE(mkdtemp(name), nullptr);
		dir_ = name;
	}
	void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

	std::vector<std::string> names() const
	{
		std::vector<std::string> out;
		if (DIR *d = opendir(dir_.c_str())) {
			while (dirent *e = readdir(d))
				if (e->d_name[0] != '.')
					out.push_back(e->d_name);
			closedir(d);
		}
		return out;
	}
	std::string read(const std::string &path) const
	{
		std::vector<uint8_t> bytes;
		std::string reason;
		EXPECT_EQ(tc::readRegularFile(path, bytes, reason), tc::FileRead::Ok) << reason;
		return std::string(bytes.begin(), bytes.end());
	}
	std::string dir_;
};

TEST_F(Files, AWriteReplacesTheOldFileAndKeepsItsMode)
{
	const std::string path = dir_ + "/a.tuning";
	std::string error;
	ASSERT_TRUE(tc::writeWholeFile(path, std::string("old\n"), error)) << error;
	ASSERT_EQ(chmod(path.c_str(), 0640), 0);
	ASSERT_TRUE(tc::writeWholeFile(path, std::string("new\n"), error)) << error;
	EXPECT_EQ(read(path), "new\n");
	struct stat st {
	};
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);
	EXPECT_EQ(names(), std::vector<std::string>{ "a.tuning" });

	/* Through a link: the file it names is replaced, the link stays. */
	const std::string link = dir_ + "/link.tuning";
	ASSERT_EQ(symlink("a.tuning", link.c_str()), 0);
	ASSERT_TRUE(tc::writeWholeFile(link, std::string("linked\n"), error)) << error;
	EXPECT_EQ(read(path), "linked\n");
	ASSERT_EQ(lstat(link.c_str(), &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Files, AWriteCutShortLeavesTheOldFile)
{
	const std::string path = dir_ + "/a.tuning";
	std::string error;
	ASSERT_TRUE(tc::writeWholeFile(path, std::string("old\n"), error)) << error;
	const std::string big(1 << 20, 'x');
	/* A file size limit: the write fails with EFBIG (SIGXFSZ ignored, as the tools do). */
	auto old = std::signal(SIGXFSZ, SIG_IGN);
	rlimit was{}, small{};
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
	small = was;
	small.rlim_cur = 4096;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	const bool ok = tc::writeWholeFile(path, big, error);
	setrlimit(RLIMIT_FSIZE, &was);
	std::signal(SIGXFSZ, old);
	EXPECT_FALSE(ok);
	EXPECT_EQ(error.rfind("cannot write " + path + ": ", 0), 0u) << error;
	EXPECT_EQ(read(path), "old\n");
	EXPECT_EQ(names(), std::vector<std::string>{ "a.tuning" });
}

TEST_F(Files, ADeviceIsWrittenInPlaceAndItsErrorsCount)
{
	std::string error;
	EXPECT_FALSE(tc::writeWholeFile("/dev/full", std::string(300, 'x'), error));
	EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
	EXPECT_TRUE(tc::writeWholeFile("/dev/null", std::string(300, 'x'), error)) << error;
	EXPECT_FALSE(tc::writeWholeFile(dir_, std::string("x"), error));
	EXPECT_FALSE(tc::writeWholeFile(dir_ + "/no/such", std::string("x"), error));
	EXPECT_TRUE(names().empty());
}

TEST_F(Files, AFilePastTheBoundIsNotRead)
{
	const std::string path = dir_ + "/sparse.tuning";
	std::string error;
	ASSERT_TRUE(tc::writeWholeFile(path, std::string("x"), error)) << error;
	ASSERT_EQ(truncate(path.c_str(), off_t(8) << 30), 0); /* 8 GiB, sparse */
	std::vector<uint8_t> bytes;
	EXPECT_EQ(tc::readRegularFile(path, bytes, error), tc::FileRead::Refused);
	EXPECT_EQ(error, "8589934592 bytes, more than the 64 MiB a tool reads of a file");
	EXPECT_TRUE(bytes.empty());
}

} /* namespace */
