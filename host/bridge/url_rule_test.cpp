#include "bridge/url_rule.h"

#include <gtest/gtest.h>

namespace quorvel::bridge {
namespace {

TEST(UrlRule, OpensWebMailAndLoopbackAddresses)
{
    for (auto const* url : { "https://quorvel.test/settings", "http://localhost:53682", "http://127.0.0.1:8787/terms",
             "mailto:support@quorvel.test", "tel:5551234", "https://_x.test" })
        EXPECT_TRUE(url_may_be_opened(url)) << url;
}

TEST(UrlRule, RefusesEverythingElse)
{
    for (auto const* url : { "file:///etc/passwd", "ftp://example.com/x", "https://-x.test", "https://", "https://a",
             "javascript:alert(1)", "mailto:", " https://example.com", "HTTPS://example.com", "/usr/bin/xterm", "" })
        EXPECT_FALSE(url_may_be_opened(url)) << url;
}

} // namespace
} // namespace quorvel::bridge
