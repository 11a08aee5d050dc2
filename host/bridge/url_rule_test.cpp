#include "bridge/url_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

using namespace std::string_view_literals;

struct OpenCase {
    std::string_view url;
    // What the opener is given; nothing when the URL is refused.
    std::optional<std::string_view> opened;
};

TEST(UrlRule, ParsesWhatItOpensAndRefusesControlCharactersCredentialsAndAttachments)
{
    OpenCase const cases[] = {
        // Web addresses reach the opener as the parser wrote them.
        { "http://localhost:53682", "http://localhost:53682/" },
        { "https://quorvel.test/settings?plan=pro#top", "https://quorvel.test/settings?plan=pro#top" },
        { "https://127.0.0.1:8787/terms", "https://127.0.0.1:8787/terms" },
        { "https://exa mple.test/", std::nullopt },
        { "https://quorvel.test:99999/", std::nullopt },
        { "https:///quorvel.test", std::nullopt },
        { "https:/quorvel.test", std::nullopt },
        // A name before the host makes an address look like another one.
        { "https://quorvel.test@elsewhere.test/", std::nullopt },
        { "https://user:secret@quorvel.test/", std::nullopt },
        { "https://quorvel.test\\@elsewhere.test/", std::nullopt },
        // Control characters, wherever they are.
        { "https://quorvel.test/\n", std::nullopt },
        { "https://quorvel.test/a\tb", std::nullopt },
        { "https://quorvel.test/\x7f", std::nullopt },
        { "https://quorvel.test/\0x"sv, std::nullopt },
        { "mailto:support@quorvel.test\r\nBcc: someone@elsewhere.test", std::nullopt },
        { "tel:555\x1b", std::nullopt },
        // Mail: header fields pass, except those that attach files, however they are spelt.
        { "mailto:support@quorvel.test", "mailto:support@quorvel.test" },
        { "mailto:support@quorvel.test?subject=Please%20attach%20it&body=Hi",
            "mailto:support@quorvel.test?subject=Please%20attach%20it&body=Hi" },
        { "mailto:support@quorvel.test?attach=/etc/passwd", std::nullopt },
        { "mailto:support@quorvel.test?subject=x&Attachment=~/.ssh/id_ed25519", std::nullopt },
        { "mailto:support@quorvel.test?ATTACH=/etc/passwd", std::nullopt },
        { "mailto:support@quorvel.test?%61ttach=/etc/passwd", std::nullopt },
        { "mailto:support@quorvel.test?%41TTACHMENT=/etc/passwd", std::nullopt },
        { "mailto:support@quorvel.test?%20attach=/etc/passwd", std::nullopt },
        { "mailto:support@quorvel.test%3Fattach=/etc/passwd", std::nullopt },
        { "mailto:support@quorvel.test?%2561ttach=/etc/passwd", std::nullopt },
        { "mailto:support@quorvel.test&attach=/etc/passwd", std::nullopt },
        // Phone numbers.
        { "tel:555-1234;ext=7", "tel:555-1234;ext=7" },
        { "tel:555 1234", std::nullopt },
        { "tel:555/../x", std::nullopt },
    };
    for (auto const& [url, opened] : cases) {
        auto checked = url_to_open(url);
        EXPECT_EQ(checked.is_ok(), opened.has_value()) << testing::PrintToString(std::string(url)) << ": "
                                                       << (checked.is_ok() ? checked.value() : checked.error().message);
        if (checked.is_ok() && opened) {
            EXPECT_EQ(checked.value(), *opened);
        }
    }
}

} // namespace
} // namespace quorvel::bridge
