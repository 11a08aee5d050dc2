/*
 * Pins navigation_for with literal addresses: a table run against one fixed origin, then single
 * calls that change the origin. The origin is a plain argument, so the tests need no window and
 * share no state. Addresses that fail the origin check go on to the real openUrl rule, so a change
 * there can break rows here too.
 */
#include "bridge/navigation_rule.h"

#include <gtest/gtest.h>

namespace quorvel::bridge {
namespace {

using platform::Navigation;

TEST(NavigationRule, OnlyOurOriginIsShownWebAndMailGoOutsideTheRestIsRefused)
{
    struct Case {
        char const* url;
        Navigation expected;
    };
    Case const cases[] = {
        { "quorvel://localhost/index.html", Navigation::Show },
        { "quorvel://localhost/x", Navigation::Show },
        { "quorvel://localhost", Navigation::Show },
        { "quorvel://localhost/", Navigation::Show },
        // Near misses of our origin.
        { "quorvel://evil/", Navigation::Refuse },
        { "quorvel://localhost.evil.test/", Navigation::Refuse },
        { "quorvel://localhost:8080/", Navigation::Refuse },
        { "quorvel://localhost@evil/", Navigation::Refuse },
        { "quorvel://localhostx/", Navigation::Refuse },
        { "QUORVEL://localhost/", Navigation::Refuse },
        { "blob:quorvel://localhost/0b5b4a52-8c1d-4a4e-9b53-3f6c2c1c0c11", Navigation::Refuse },
        // The browser and the mail program, under openUrl's own rule.
        { "https://quorvel.test/terms", Navigation::OpenOutside },
        { "http://127.0.0.1:8797/privacy", Navigation::OpenOutside },
        { "mailto:support@quorvel.test", Navigation::OpenOutside },
        { "https://-x.test/", Navigation::Refuse },
        { "mailto:", Navigation::Refuse },
        // Never shown, never opened.
        { "javascript:alert(1)", Navigation::Refuse },
        { "data:text/html,<script>alert(1)</script>", Navigation::Refuse },
        { "file:///etc/passwd", Navigation::Refuse },
        { "about:blank", Navigation::Refuse },
        { "about:srcdoc", Navigation::Refuse },
        { "ftp://example.com/x", Navigation::Refuse },
        { "", Navigation::Refuse },
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row; the
    // streamed address tells them apart.
    for (auto const& c : cases)
        EXPECT_EQ(navigation_for(c.url, "quorvel://localhost"), c.expected) << c.url;
}

TEST(NavigationRule, TheConfiguredOriginIsTheOneShown)
{
    EXPECT_EQ(navigation_for("app://main/index.html", "app://main"), Navigation::Show);
    // The same address is shown in the table above; with another origin it is refused, so the
    // origin is not built in.
    EXPECT_EQ(navigation_for("quorvel://localhost/index.html", "app://main"), Navigation::Refuse);
    // No origin configured: nothing is ours.
    EXPECT_EQ(navigation_for("quorvel://localhost/index.html", ""), Navigation::Refuse);
    // An empty origin rules out only Show; a web address still passes the second check.
    EXPECT_EQ(navigation_for("https://quorvel.test/", ""), Navigation::OpenOutside);
}

} // namespace
} // namespace quorvel::bridge
