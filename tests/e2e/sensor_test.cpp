/* SPDX-License-Identifier: MIT */
/*
 * Sensor-setting requests (file requests of dataMode 32): the file of the
 * sensor under /etc/sensor/, named from the top block the daemon last read,
 * and (in tuning_server and tuning_server_uclibc) the block of the tag
 * partition that the multi-sensor mode selects.
 *
 * Files and partition images are written into the simulated board; the
 * images come from the test generator, whose block headers are computed
 * with zlib. Each test compares the reply with the bytes it put there and
 * reads the log lines that name the source.
 */
#include <algorithm>
#include <functional>

#include "common/vpix_abi.h"
#include "tests/e2e/e2e.h"
#include "tests/support/tag_image.h"

namespace e2e
{
namespace
{

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTopSize = 456;
constexpr uint32_t kTagData = IQTAG_DELIVER_SIZE;	 /* 204800 */
const char *const kNames[] = { "imx307", "gc2053", "" }; /* the driver's default top block */
const char kTagDevice[] = "/dev/mtdblock1";
const char kCopyFile[] = "/read_sensor_m71.bin";

/* bytes cut or padded with zeros to len: what a reply of len bytes holds. */
Bytes fitted(Bytes bytes, size_t len)
{
	bytes.resize(len, 0);
	return bytes;
}

std::string sensorPath(const std::string &name)
{
	return "/etc/sensor/" + name + "-m71.bin";
}

/* The line that announces a read of /etc/sensor/. */
std::string fileLine(const std::string &path)
{
	return (target().dn ? "fine name is " : "IPC:file name is ") + path + "\n";
}

std::string tagLine(const std::string &name)
{
	return "Battery:file name is " + name + "-m71.bin\n";
}

class Sensor : public Daemon
{
protected:
	void SetUp() override
	{
		start();
		client_ = connect();
	}

	Bytes bin(uint32_t optParam, uint32_t sensorId, uint32_t len)
	{
		auto reply = client_.file(tc::SensorBin, len, optParam, sensorId);
		EXPECT_TRUE(reply) << client_.error() << "\n" << out();
		return reply ? *reply : Bytes();
	}

	/* Lets the daemon take the driver's top block as its snapshot. */
	void readTop() { ASSERT_TRUE(client_.get(0, kTopSize)) << client_.error(); }

	/* Waits until the log holds every line of the requests so far. */
	void flushLog()
	{
		/* A request whose first line is unique comes after them. */
		const uint32_t marker = 1000 + markers_++;
		ASSERT_TRUE(client_.file(0, 0, 0, marker)) << client_.error();
		ASSERT_TRUE(waitOut("sensor id is " + std::to_string(marker) + "\n")) << out();
	}

	tc::Client client_;
	uint32_t markers_ = 0;
};

class TagPartition : public Sensor
{
protected:
	void SetUp() override
	{
		if (target().dn)
			GTEST_SKIP() << "tuning_server_dn has no tag partition";
		Sensor::SetUp();
	}
};

TEST_F(Sensor, BeforeTheFirstTopReadTheNameIsEmpty)
{
	/* What the driver holds does not count until the daemon has read it. */
	const Bytes unnamed = tag_image::sensor_data(3000, 1);
	board().writeFile(sensorPath(""), unnamed);
	board().writeFile(sensorPath("imx307"), tag_image::sensor_data(3000, 2));
	const Bytes data = tag_image::sensor_data(SSB_DATA_MAX, 3);
	board().writeFile(kTagDevice, tag_image::render(tag_image::single_layout(
					      tag_image::make_block(SSB_MAGIC_SINGLE, data))));
	if (target().driver)
		driver().setMultiSensorMode(2);

	for (uint32_t optParam : { 0u, 1u }) {
		SCOPED_TRACE("optParam " + std::to_string(optParam));
		Bytes reply = bin(optParam, 0, kTagData);
		if (optParam == 0 || target().dn) {
			EXPECT_TRUE(sameBytes(reply, fitted(unnamed, kTagData)));
			EXPECT_TRUE(waitOut(fileLine(sensorPath("")), optParam + 1)) << out();
		} else {
			/* Area 1, as for a multi-sensor mode of 0. */
			EXPECT_TRUE(sameBytes(reply, fitted(data, kTagData)));
			EXPECT_TRUE(waitOut(tagLine(""))) << out();
		}
	}
	flushLog();
	EXPECT_EQ(count("Battery:"), target().dn ? 0u : 1u);
	EXPECT_EQ(count("open error !"), 0u);
}

TEST_F(Sensor, FileOfTheSensorNamedInTheTopBlock)
{
	REQUIRE_DRIVER();
	const Bytes imx = tag_image::sensor_data(5000, 1);
	const Bytes gc = tag_image::sensor_data(300, 2);
	board().writeFile(sensorPath("imx307"), imx);
	board().writeFile(sensorPath("gc2053"), gc);
	readTop();

	struct Case {
		const char *what;
		uint32_t sensor;
		uint32_t len;
		const Bytes *file; /* null: no file */
	} cases[] = {
		{ "longer file: its first bytes", 0, 1000, &imx },
		{ "file of the asked size", 0, 5000, &imx },
		{ "shorter file: zeros behind it", 1, 1000, &gc },
		{ "empty name, no file", 2, 64, nullptr },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const size_t errors = count("open error !\n");
		Bytes reply = bin(0, c.sensor, c.len);
		EXPECT_TRUE(sameBytes(reply, fitted(c.file ? *c.file : Bytes(), c.len)));
		EXPECT_TRUE(waitOut(fileLine(sensorPath(kNames[c.sensor])))) << out();
		flushLog();
		EXPECT_EQ(count("open error !\n"), errors + !c.file) << out();
	}
}

TEST_F(Sensor, NamesThatCannotFormAPathAreRefused)
{
	REQUIRE_DRIVER();
	const std::string name43(43, 'n');
	const std::string name44(44, 'n');
	const std::string unterminated(TOP_WDR_ENABLE_OFFSET - TOP_SENSOR_NAME_OFFSET, 'x');

	struct Case {
		const char *what;
		uint32_t sensor;
		std::string name;    /* given to sensor 0 */
		bool terminated;     /* false: the name field is full, with no zero byte */
		std::string file;    /* a file the request must (or must not) read */
		std::string refusal; /* empty: the file is read */
	} cases[] = {
		{ "a path out of /etc/sensor/", 0, "../../secret", true, "/secret-m71.bin",
		  "vpix_get_bin: sensor name \"../../secret\" contains '/', refused" },
		{ "a path of 63 characters", 0, name43, true, sensorPath(name43), "" },
		{ "a path that would be cut", 0, name44, true, sensorPath(name44).substr(0, 63),
		  "vpix_get_bin: path for sensor name \"" + name44 +
			  "\" exceeds 63 bytes, refused" },
		{ "a name without its zero byte", 0, "", false,
		  ("/etc/sensor/" + unterminated).substr(0, 63),
		  "vpix_get_bin: sensor 0 has no usable name, nothing read" },
		{ "a sensor without a record", 3, "imx307", true, sensorPath("imx307"),
		  "vpix_get_bin: sensor 3 has no usable name, nothing read" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.terminated) {
			driver().setSensorName(0, c.name);
		} else {
			Bytes top = driver().module(VPIX_ID_TOP);
			std::fill_n(top.begin() + TOP_SENSOR_NAME_OFFSET, unterminated.size(), 'x');
			driver().setModule(VPIX_ID_TOP, top);
		}
		readTop();
		const Bytes content = tag_image::sensor_data(700, 9);
		board().writeFile(c.file, content);
		const size_t announced = count(target().dn ? "fine name is " : "IPC:file name is ");

		Bytes reply = bin(0, c.sensor, 700);
		flushLog();
		if (c.refusal.empty()) {
			EXPECT_TRUE(sameBytes(reply, content));
			EXPECT_EQ(count(fileLine(c.file)), 1u) << out();
		} else {
			EXPECT_EQ(reply, Bytes(700, 0));
			EXPECT_EQ(count(c.refusal + "\n"), 1u) << out();
			EXPECT_EQ(count(target().dn ? "fine name is " : "IPC:file name is "),
				  announced)
				<< out();
		}
		board().removeFile(c.file);
	}
	EXPECT_EQ(count("open error !"), 0u) << out();
}

/*
 * A sensor name is client text (a set of the top block writes it): the lines
 * that show it escape every unprintable byte, so a newline cannot forge a
 * log line and an escape sequence never reaches the terminal. The file is
 * still opened by its real name.
 */
TEST_F(Sensor, ClientBytesInASensorNameReachTheConsoleEscaped)
{
	REQUIRE_DRIVER();
	const struct {
		std::string name;
		std::string shown;
	} cases[] = {
		{ "a\nforged line", "a\\x0aforged line" },
		{ "\x1b[2J\x1b]0;x\x07", "\\x1b[2J\\x1b]0;x\\x07" },
		{ "cr\rdel\x7f", "cr\\x0ddel\\x7f" },
		{ "back\\x41", "back\\\\x41" },
		{ "caf\xc3\xa9", "caf\\xc3\\xa9" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.shown);
		driver().setSensorName(0, c.name);
		readTop();
		const Bytes content = tag_image::sensor_data(300, 7);
		board().writeFile(sensorPath(c.name), content);
		EXPECT_TRUE(sameBytes(bin(0, 0, 300), content));
		if (!target().dn)
			bin(1, 0, 1000); /* the tag's label; /dev/mtdblock1 is empty here */
		flushLog();
		EXPECT_EQ(count(fileLine(sensorPath(c.shown))), 1u) << out();
		if (!target().dn) {
			EXPECT_EQ(count(tagLine(c.shown)), 1u) << out();
		}
		board().removeFile(sensorPath(c.name));
	}
	/* A refused name is shown the same way. */
	driver().setSensorName(0, "x/\ny");
	readTop();
	EXPECT_EQ(bin(0, 0, 16), Bytes(16, 0));
	flushLog();
	EXPECT_EQ(count("vpix_get_bin: sensor name \"x/\\x0ay\" contains '/', refused\n"), 1u)
		<< out();

	const std::string log = out();
	for (const char *raw : { "\nforged line", "\x1b", "\x07", "\x7f", "\xc3" })
		EXPECT_EQ(log.find(raw), std::string::npos) << "raw bytes on the console";
}

TEST_F(TagPartition, LayoutChoosesTheBlockOfTheSensor)
{
	REQUIRE_DRIVER();
	const Bytes only = tag_image::sensor_data(SSB_DATA_MAX, 1);
	const Bytes first = tag_image::sensor_data(SSB_DATA_MAX, 2);
	const Bytes second = tag_image::sensor_data(SSB_DATA_MAX, 3);
	const Bytes single = tag_image::render(
		tag_image::single_layout(tag_image::make_block(SSB_MAGIC_SINGLE, only)));
	const Bytes dual = tag_image::render(
		tag_image::dual_layout(tag_image::make_block(SSB_MAGIC_SINGLE, first),
				       tag_image::make_block(SSB_MAGIC_SECOND, second)));
	/* The file under /etc/sensor/ must not be what comes back. */
	board().writeFile(sensorPath("imx307"), tag_image::sensor_data(kTagData, 4));

	struct Case {
		uint32_t multiSensorMode;
		uint32_t optParam;
		uint32_t sensor;
		const Bytes *image;
		const Bytes *data;
	} cases[] = {
		{ 0, 1, 0, &single, &only },	      { 1, 2, 1, &single, &only },
		{ 4, 0xffffffff, 2, &single, &only }, { 0xffffffff, 1, 1, &single, &only },
		{ 2, 1, 0, &dual, &first },	      { 2, 1, 1, &dual, &second },
		{ 3, 0xffffffff, 2, &dual, &second }, { 3, 2, 0, &dual, &first },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE("multiSensorMode " + std::to_string(c.multiSensorMode) + ", sensor " +
			     std::to_string(c.sensor) + ", optParam " + std::to_string(c.optParam));
		driver().setMultiSensorMode(c.multiSensorMode);
		readTop();
		board().writeFile(kTagDevice, *c.image);
		const size_t announced = count(tagLine(kNames[c.sensor]));

		Bytes reply = bin(c.optParam, c.sensor, kTagData);
		const Bytes expected = fitted(*c.data, kTagData);
		EXPECT_TRUE(sameBytes(reply, expected));
		EXPECT_TRUE(sameBytes(board().readFile(kCopyFile), expected));
		EXPECT_TRUE(waitOut(tagLine(kNames[c.sensor]), announced + 1)) << out();
	}

	/* A sensor id without a record reads nothing. */
	Bytes reply = bin(1, 3, kTagData);
	EXPECT_EQ(reply, Bytes(kTagData, 0));
	EXPECT_TRUE(waitOut("vpix_get_bin: sensor 3 has no record, nothing read\n")) << out();
	flushLog();
	EXPECT_EQ(count("IPC:"), 0u);
	EXPECT_EQ(count("invalid tag"), 0u) << out();
}

TEST_F(TagPartition, ReplyOfAnySizeCarriesTheStartOfTheData)
{
	const Bytes data = tag_image::sensor_data(SSB_DATA_MAX, 5);
	board().writeFile(kTagDevice, tag_image::render(tag_image::single_layout(
					      tag_image::make_block(SSB_MAGIC_SINGLE, data))));
	const Bytes delivered = fitted(data, kTagData);

	for (uint32_t len : { 1000u, kTagData - 1, kTagData, kTagData + 4096 }) {
		SCOPED_TRACE(std::to_string(len) + " bytes");
		board().removeFile(kCopyFile);
		Bytes reply = bin(1, 0, len);
		EXPECT_TRUE(sameBytes(reply, fitted(delivered, len)));
		/* The copy file holds the whole data whatever part of it was asked for. */
		EXPECT_TRUE(sameBytes(board().readFile(kCopyFile), delivered));
	}
}

TEST_F(TagPartition, LabelIsCutLikeTheBufferItIsFormedIn)
{
	/* The label "NAME-m71.bin" is formed in 64 bytes: at most 63 characters of it stand. */
	REQUIRE_DRIVER();
	board().writeFile(kTagDevice,
			  tag_image::render(tag_image::single_layout(tag_image::make_block(
				  SSB_MAGIC_SINGLE, tag_image::sensor_data(4096, 7)))));
	for (size_t length : { 54u, 55u, 56u, 60u }) {
		const std::string name(length, char('a' + length % 26));
		SCOPED_TRACE(std::to_string(length) + " characters");
		driver().setSensorName(1, name);
		readTop();
		bin(1, 1, kTagData);
		const std::string label = (name + "-m71.bin").substr(0, 63);
		EXPECT_TRUE(waitOut("Battery:file name is " + label + "\n")) << out();
	}
}

/*
 * A link planted in the daemon's working directory under the copy file's
 * name (on a board that directory may be a world-writable /tmp): the daemon,
 * root there, neither writes through it nor creates what it names, says so,
 * and still sends the data.
 */
TEST_F(TagPartition, APlantedLinkIsNotFollowedAndTheDataIsStillSent)
{
	const Bytes data = tag_image::sensor_data(SSB_DATA_MAX, 8);
	board().writeFile(kTagDevice, tag_image::render(tag_image::single_layout(
					      tag_image::make_block(SSB_MAGIC_SINGLE, data))));
	const Bytes victim(64, 0x42);
	struct Case {
		const char *what;
		const char *target;
	} cases[] = {
		{ "link to a file", "/etc/victim" },
		{ "link to nothing yet", "/etc/created" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		board().writeFile("/etc/victim", victim);
		board().removeFile(kCopyFile);
		board().makeSymlink(c.target, kCopyFile);
		/* ELOOP's text is the C library's own: only the rest of the line is fixed. */
		const std::string line = "; the data is delivered without a copy\n";
		const size_t lines = count(line);

		Bytes reply = bin(1, 0, kTagData);
		EXPECT_TRUE(sameBytes(reply, fitted(data, kTagData)));
		EXPECT_TRUE(waitOut(line, lines + 1)) << out();
		EXPECT_NE(out().find("read_sensor_m71.bin: "), std::string::npos) << out();
		EXPECT_EQ(board().readFile("/etc/victim"), victim);
		EXPECT_FALSE(board().exists("/etc/created"));
		EXPECT_TRUE(board().isSymlink(kCopyFile));
	}
}

TEST_F(TagPartition, BrokenPartitionGivesZerosAndAnEmptyCopy)
{
	const Bytes block =
		tag_image::make_block(SSB_MAGIC_SINGLE, tag_image::sensor_data(4096, 6));
	tag_image::Image badHead = tag_image::single_layout(block);
	badHead.head = 0x12345678;
	tag_image::Image noEnd = tag_image::single_layout(block);
	noEnd.endSingle.reset();

	struct Case {
		const char *what;
		std::function<void()> prepare;
		std::string line;
	} cases[] = {
		{ "bad head magic",
		  [&] { board().writeFile(kTagDevice, tag_image::render(badHead)); },
		  "invalid tag head\n" },
		{ "no end magic", [&] { board().writeFile(kTagDevice, tag_image::render(noEnd)); },
		  "invalid tag end\n" },
		{ "empty device", [&] { board().writeFile(kTagDevice, {}); }, "empty tag file\n" },
		{ "no device", [&] { board().removeFile(kTagDevice); },
		  "/dev/mtdblock1 can't be read/write: " },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		c.prepare();
		/* A copy from an earlier request, which the failed read must empty. */
		board().writeFile(kCopyFile, Bytes(100, 0x5a));
		const size_t lines = count(c.line);
		Bytes reply = bin(1, 0, kTagData);
		EXPECT_EQ(reply, Bytes(kTagData, 0));
		EXPECT_TRUE(waitOut(c.line, lines + 1)) << out();
		EXPECT_TRUE(board().exists(kCopyFile));
		EXPECT_TRUE(board().readFile(kCopyFile).empty());
	}
}

} /* namespace */
} /* namespace e2e */
