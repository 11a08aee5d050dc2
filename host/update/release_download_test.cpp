/*
 * Checks the URL rule on its own and http_get against a local ReleaseServer. The server plays back
 * the answers a test gives it and records the requests, so a test can look at both ends: the
 * Result that came back and what was asked for. The refusals are tested at their edges, with a
 * body one byte over the limit, a redirect to plain http and an address where nothing listens.
 */
#include "update/release_download.h"

#include <gtest/gtest.h>

#include "testing/update/update_test_support.h"

namespace quorvel::update {
namespace {

// A limit no answer in these tests comes near.
constexpr std::uint64_t ample = std::uint64_t{ 1024 } * 1024;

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
        { "http://127.attacker.example/releases.json", false },
        { "http://127.0.0.2:8787/releases.json", true },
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

    auto const response = http_get(server.url("/releases.json"), "application/json", ample);
    ASSERT_TRUE(response.is_ok()) << response.error().message;
    EXPECT_EQ(response.value().status, 200);
    EXPECT_TRUE(response.value().is_success());
    EXPECT_FALSE(response.value().is_no_content());
    EXPECT_EQ(std::string(response.value().body.begin(), response.value().body.end()), R"({"version":"1.0.1"})");

    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].accept, "application/json");
    // The version comes from the build settings, so this literal has to change along with them.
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
    // 204 is both a success and no content, as is_success covers 200 to 299.
    Case const cases[] = { { 204, true, true }, { 404, false, false }, { 500, false, false } };
    for (auto const& c : cases) {
        server.serve_manifest(c.status, "{}");
        auto const response = http_get(server.url("/releases.json"), "application/json", ample);
        ASSERT_TRUE(response.is_ok()) << response.error().message;
        EXPECT_EQ(response.value().status, c.status);
        EXPECT_EQ(response.value().is_success(), c.success) << c.status;
        EXPECT_EQ(response.value().is_no_content(), c.no_content) << c.status;
    }
}

TEST(HttpGet, ABodyLargerThanTheLimitIsRefused)
{
    testing::ReleaseServer server;
    std::vector<std::uint8_t> const archive(100000, 0x5a);
    server.serve_archive(archive);
    struct Case {
        char const* path;
        std::uint64_t max_bytes;
        bool fetched;
    };
    // The limit is inclusive: 100000 bytes pass at 100000 and fail at 99999. A limit of 0 sets no
    // curl maximum, so there the refusal comes from append_body at the first byte.
    Case const cases[] = {
        { "/quorvel.tar.gz", archive.size(), true },
        { "/quorvel.tar.gz", archive.size() - 1, false }, // refused from its Content-Length
        { "/chunked.tar.gz", archive.size(), true },
        { "/chunked.tar.gz", archive.size() - 1, false }, // no length: counted as it arrives
        { "/chunked.tar.gz", 0, false },
    };
    for (auto const& c : cases) {
        auto const response = http_get(server.url(c.path), "application/octet-stream", c.max_bytes);
        ASSERT_EQ(response.is_ok(), c.fetched) << c.path << " limited to " << c.max_bytes;
        if (response.is_ok()) {
            EXPECT_EQ(response.value().body, archive);
        } else {
            // Both ways of refusing, by announced length and by counting, must give the same
            // message.
            EXPECT_EQ(response.error().message,
                "the download is larger than the limit of " + std::to_string(c.max_bytes) + " bytes");
        }
    }

    // A body that never ends is stopped soon after the limit, not read on and on.
    auto const endless = http_get(server.url("/endless"), "application/octet-stream", std::uint64_t{ 256 } * 1024);
    EXPECT_TRUE(endless.is_error());
    // The server may send more than the 256 KiB limit before it notices the closed connection, so
    // only a loose bound is checked.
    EXPECT_LT(server.endless_bytes_sent(), testing::endless_limit / 4);
}

TEST(HttpGet, ARedirectNeverLeavesTls)
{
    // Plain http is let in for this machine only when asked for directly, never through a
    // redirect: a release host on https must not hand the download to an unencrypted one.
    testing::ReleaseServer server;
    server.serve_manifest(200, R"({"version":"1.0.1"})");
    // The target is an address http_get would accept if asked for directly, so the redirect is
    // what makes this request fail.
    server.serve_redirect(server.url("/releases.json"));

    auto const response = http_get(server.url("/moved"), "application/json", ample);
    EXPECT_TRUE(response.is_error());
    auto const requests = server.requests();
    // One recorded request shows that the redirect was not followed.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/moved");
}

TEST(HttpGet, FailuresBelowHttpAreErrors)
{
    // Refused before any connection is made.
    EXPECT_TRUE(http_get("http://releases.quorvel.test/releases.json", "application/json", ample).is_error());

    // The server is gone at the end of the block, which leaves an address whose port nothing
    // should be listening on.
    std::string closed_port_url;
    {
        testing::ReleaseServer server;
        closed_port_url = server.url("/releases.json");
    }
    EXPECT_TRUE(http_get(closed_port_url, "application/json", ample).is_error());
}

} // namespace
} // namespace quorvel::update
