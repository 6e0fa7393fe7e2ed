/* SPDX-License-Identifier: MIT */
/*
 * A calibration step added as one file (probe_step.cpp) and linked into a
 * test build of tuning-cli (tuning-cli-probe) and of the console (this
 * test): it is in 'calibrate --help', 'calibrate probe' runs it, and the
 * console lists it among the steps and computes it; the shipped tuning-cli
 * does not know it. And noise, a step that measures only, which the console
 * offers now that it takes its steps from the registry.
 */
#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>

#include "sim/board.h"
#include "tests/web/console_fixture.h"

namespace web
{
namespace
{

using Json = nlohmann::json;

/* A tool's exit status and what it wrote on both streams. */
int runTool(const std::string &tool, const std::string &args, std::string &out)
{
	const std::string command = "TUNING_PROFILE= TUNING_CONSOLE_FILE=/nonexistent " + tool +
				    " --host 127.0.0.1:1 --profile " TS_PROFILE " " + args +
				    " 2>&1";
	out.clear();
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return -1;
	char chunk[512];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
		out.append(chunk, n);
	const int status = pclose(pipe);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CalibStepCli, AStepOfOneFileIsInTheHelpAndRuns)
{
	std::string out;
	ASSERT_EQ(runTool(TS_CLI_PROBE, "calibrate --help", out), 0) << out;
	EXPECT_NE(out.find("black|lsc|wb|ccm|noise|gamma|probe|all"), std::string::npos) << out;
	EXPECT_NE(out.find("  probe   a step of the tests (no frame)"), std::string::npos) << out;
	EXPECT_NE(out.find("probe: a step the tests' builds link"), std::string::npos) << out;

	ASSERT_EQ(runTool(TS_CLI_PROBE, "calibrate probe", out), 0) << out;
	EXPECT_EQ(out, "probe: a step of the tests, on board-sim\n");
	/* It sets nothing, so there is nothing to --apply. */
	EXPECT_EQ(runTool(TS_CLI_PROBE, "calibrate probe --apply", out), 2) << out;
	EXPECT_NE(out.find("calibrate probe measures only: nothing to --apply"), std::string::npos)
		<< out;
	EXPECT_EQ(runTool(TS_CLI_PROBE, "calibrate nosuch", out), 2) << out;
	EXPECT_NE(out.find("\"probe\" (a step of the tests)"), std::string::npos) << out;

	/* The shipped tool is built without it. */
	EXPECT_EQ(runTool(TS_CLI, "calibrate probe", out), 2) << out;
	EXPECT_EQ(out.find("\"probe\""), std::string::npos) << out;
}

class CalibStepConsole : public ConsoleFixture
{
protected:
	void configure() override
	{
		useBoardProfile();
		board_.driver().setFrameSize(320, 240);
		sim::SceneSettings s;
		s.kind = sim::SceneKind::Chart;
		board_.driver().setScene(s);
	}
};

TEST_F(CalibStepConsole, TheConsoleListsTheStepAndComputesIt)
{
	auto r = client_->Get("/api/measure/steps");
	ASSERT_TRUE(r);
	ASSERT_EQ(r->status, 200) << r->body;
	std::vector<std::string> names;
	Json probe;
	const Json answer = Json::parse(r->body);
	for (const Json &step : answer["steps"]) {
		names.push_back(step["name"]);
		if (step["name"] == "probe")
			probe = step;
	}
	EXPECT_EQ(names, (std::vector<std::string>{ "black", "lsc", "wb", "ccm", "noise", "gamma",
						    "probe" }));
	EXPECT_EQ(probe["title"], "Probe");
	EXPECT_EQ(probe["frame"], "none");
	EXPECT_EQ(probe["sets"], Json::array());

	r = client_->Post("/api/measure/calibrate?step=probe&sensor=0", "", "text/plain");
	ASSERT_TRUE(r);
	ASSERT_EQ(r->status, 200) << r->body;
	EXPECT_EQ(Json::parse(r->body)["text"], "probe: a step of the tests, on board-sim\n");
	r = client_->Post("/api/measure/apply?step=probe", "", "text/plain");
	ASSERT_TRUE(r);
	EXPECT_EQ(r->status, 409) << r->body;
	EXPECT_NE(r->body.find("measures only"), std::string::npos) << r->body;
}

/* A step that measures only, which the console did not offer before the registry: noise. */
TEST_F(CalibStepConsole, AMeasuringStepAnswersItsTextAndIsNotApplied)
{
	auto r = client_->Post(
		"/api/measure/capture?kind=raw&width=320&height=240&bits=10&bayer=RGGB", "",
		"text/plain");
	ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
	r = client_->Post("/api/measure/calibrate?step=noise", "", "text/plain");
	ASSERT_TRUE(r);
	ASSERT_EQ(r->status, 200) << r->body;
	const Json noise = Json::parse(r->body);
	EXPECT_EQ(noise["values"], Json::array());
	EXPECT_EQ(noise["fields"], Json::array());
	const std::string text = noise["text"];
	EXPECT_EQ(text.rfind("the chart found at", 0), 0u) << text;
	EXPECT_NE(text.find("noise model (variance = read^2 + slope * mean):"), std::string::npos)
		<< text;
	r = client_->Post("/api/measure/apply?step=noise", "", "text/plain");
	ASSERT_TRUE(r);
	EXPECT_EQ(r->status, 409) << r->body;
	r = client_->Post("/api/measure/calibrate?step=nosuch", "", "text/plain");
	ASSERT_TRUE(r);
	EXPECT_EQ(r->status, 400) << r->body;
	EXPECT_NE(r->body.find("probe (a step of the tests)"), std::string::npos) << r->body;
}

} /* namespace */
} /* namespace web */
