#include "update/release_download.h"

#include <gtest/gtest.h>

#include "update/update_test_support.h"

namespace quorvel::update {
namespace {

TEST(UpdateUrl, PlainHttpOnlyReachesThisMachine)
{
    struct Case {
        char const* url;
        bool allowed;
    };
    Case const cases[] = {
        { "https://releases.quorvel.test/releases.json", true },
        { "HTTPS://releases.quorvel.test/releases.json", true },
        { "http://127.0.0.1:8787/releases.json", true },
        { "http://localhost:8787/releases.json", true },
        { "http://LocalHost/releases.json", true },
        { "http://[::1]:8787/releases.json", true },
        { "http://releases.quorvel.test/releases.json", false },
        { "http://127.0.0.1.quorvel.test/releases.json", false },
        { "http://localhost@releases.quorvel.test/releases.json", false },
        { "http://10.0.0.1/releases.json", false },
        { "ftp://127.0.0.1/releases.json", false },
        { "file:///etc/passwd", false },
        { "not a url", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_allowed_update_url(c.url), c.allowed) << c.url;
}

TEST(HttpGet, ReturnsStatusAndBodyAndSendsTheUpdaterHeaders)
{
    testing::ReleaseServer server;
    server.serve_manifest(200, R"({"version":"1.0.1"})");

    auto const response = http_get(server.url("/releases.json"), "application/json");
    ASSERT_TRUE(response.is_ok()) << response.error().message;
    EXPECT_EQ(response.value().status, 200);
    EXPECT_TRUE(response.value().is_success());
    EXPECT_FALSE(response.value().is_no_content());
    EXPECT_EQ(std::string(response.value().body.begin(), response.value().body.end()), R"({"version":"1.0.1"})");

    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].accept, "application/json");
    EXPECT_EQ(requests[0].user_agent, "quorvel-updater/1.0.0");
}

TEST(HttpGet, StatusesOtherThanOkAreValues)
{
    testing::ReleaseServer server;
    struct Case {
        int status;
        bool success;
        bool no_content;
    };
    Case const cases[] = { { 204, true, true }, { 404, false, false }, { 500, false, false } };
    for (auto const& c : cases) {
        server.serve_manifest(c.status, "{}");
        auto const response = http_get(server.url("/releases.json"), "application/json");
        ASSERT_TRUE(response.is_ok()) << response.error().message;
        EXPECT_EQ(response.value().status, c.status);
        EXPECT_EQ(response.value().is_success(), c.success) << c.status;
        EXPECT_EQ(response.value().is_no_content(), c.no_content) << c.status;
    }
}

TEST(HttpGet, ARedirectNeverLeavesTls)
{
    // Plain http is let in for this machine only when asked for directly, never through a
    // redirect: a release host on https must not hand the download to an unencrypted one.
    testing::ReleaseServer server;
    server.serve_manifest(200, R"({"version":"1.0.1"})");
    server.serve_redirect(server.url("/releases.json"));

    auto const response = http_get(server.url("/moved"), "application/json");
    EXPECT_TRUE(response.is_error());
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/moved");
}

TEST(HttpGet, FailuresBelowHttpAreErrors)
{
    // Refused before any connection is made.
    EXPECT_TRUE(http_get("http://releases.quorvel.test/releases.json", "application/json").is_error());

    std::string closed_port_url;
    {
        testing::ReleaseServer server;
        closed_port_url = server.url("/releases.json");
    }
    EXPECT_TRUE(http_get(closed_port_url, "application/json").is_error());
}

} // namespace
} // namespace quorvel::update
