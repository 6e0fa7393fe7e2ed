/* SPDX-License-Identifier: MIT */
/*
 * The gate of tuning-web: which requests pass, by Host, Origin,
 * Sec-Fetch-Site and token, and the token itself.
 */
#include <gtest/gtest.h>

#include "client/web/request_guard.h"

namespace web
{
namespace
{

const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST(RequestGuard, PassesOnlyTheConsolesOwnRequests)
{
	RequestGuard guard(kToken, "127.0.0.1", 8900);
	const std::string h = "127.0.0.1:8900";
	struct Case {
		const char *what;
		RequestFacts facts;
		bool passes;
	} cases[] = {
		{ "header token", { h, "", "", kToken, "", "/api/module" }, true },
		{ "query token for the page", { h, "", "", "", kToken, "/" }, true },
		{ "query token for its script", { h, "", "", "", kToken, "/app.js" }, true },
		{ "query token for its style", { h, "", "", "", kToken, "/style.css" }, true },
		{ "query token for the API", { h, "", "", "", kToken, "/api/module" }, false },
		{ "query token for a path like the page's",
		  { h, "", "", "", kToken, "/app.js/x" },
		  false },
		{ "same-origin fetch",
		  { h, "http://" + h, "same-origin", kToken, "", "/api/module" },
		  true },
		{ "localhost, any case",
		  { "LocalHost:8900", "http://localhost:8900", "", kToken, "", "/api/module" },
		  true },
		{ "IPv6 loopback", { "[::1]:8900", "", "", kToken, "", "/api/module" }, true },
		{ "no token", { h, "", "", "", "", "/api/module" }, false },
		{ "token one digit off",
		  { h, "", "", "0123456789abcdef0123456789abcdee", "", "/api/module" },
		  false },
		{ "token prefix", { h, "", "", kToken.substr(0, 31), "", "/api/module" }, false },
		{ "token with more behind it",
		  { h, "", "", kToken + "0", "", "/api/module" },
		  false },
		{ "a wrong header token is not saved by the query",
		  { h, "", "", "x", kToken, "/api/module" },
		  false },
		{ "no Host", { "", "", "", kToken, "", "/api/module" }, false },
		{ "Host without the port",
		  { "127.0.0.1", "", "", kToken, "", "/api/module" },
		  false },
		{ "Host with another port",
		  { "127.0.0.1:8901", "", "", kToken, "", "/api/module" },
		  false },
		{ "rebound name",
		  { "tuning.example.com:8900", "", "", kToken, "", "/api/module" },
		  false },
		{ "name that starts like the address",
		  { "127.0.0.1.example.com:8900", "", "", kToken, "", "/api/module" },
		  false },
		{ "foreign origin",
		  { h, "http://evil.example", "", kToken, "", "/api/module" },
		  false },
		{ "origin of another port",
		  { h, "http://127.0.0.1:8901", "", kToken, "", "/api/module" },
		  false },
		{ "https origin", { h, "https://" + h, "", kToken, "", "/api/module" }, false },
		{ "opaque origin", { h, "null", "", kToken, "", "/api/module" }, false },
		{ "cross-site fetch", { h, "", "cross-site", kToken, "", "/api/module" }, false },
	};
	for (const Case &c : cases)
		EXPECT_EQ(guard.refuse(c.facts).empty(), c.passes)
			<< c.what << ": " << guard.refuse(c.facts);
}

TEST(RequestGuard, ListeningAddressIsANameButTheWildcardIsNot)
{
	RequestGuard lan(kToken, "192.168.1.5", 8900);
	EXPECT_EQ(lan.refuse({ "192.168.1.5:8900", "", "", kToken, "", "/api/state" }), "");
	RequestGuard any(kToken, "0.0.0.0", 8900);
	EXPECT_NE(any.refuse({ "0.0.0.0:8900", "", "", kToken, "", "/api/state" }), "");
	EXPECT_EQ(any.refuse({ "127.0.0.1:8900", "", "", kToken, "", "/api/state" }), "");
}

TEST(RequestGuard, TokensAreLongHexAndFresh)
{
	std::string a = randomToken(), b = randomToken();
	ASSERT_EQ(a.size(), 32u);
	EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
	EXPECT_NE(a, b);
	EXPECT_FALSE(sameSecret("", ""));
}

} /* namespace */
} /* namespace web */
