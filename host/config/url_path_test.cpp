/*
 * Runs percent_decode_utf8 over a table of inputs, from plain escapes through incomplete ones to
 * bytes that aren't valid UTF-8. Each row becomes a test of its own, so one failing row doesn't
 * hide the others.
 */
#include "config/url_path.h"

#include <gtest/gtest.h>

namespace quorvel::config {
namespace {

struct DecodeCase {
    char const* input;
    char const* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase; failures then show the input instead of raw bytes.
void PrintTo(DecodeCase const& decode, std::ostream* out)
{
    *out << decode.input;
}

class PercentDecode : public testing::TestWithParam<DecodeCase> { };

TEST_P(PercentDecode, DecodesAsUtf8WithReplacement)
{
    EXPECT_EQ(percent_decode_utf8(GetParam().input), GetParam().expected);
}

// "%E2%9C" gives one U+FFFD because the two bytes are a proper start of a character, while
// "%C0%AF" gives two because neither byte can start one.
INSTANTIATE_TEST_SUITE_P(Cases, PercentDecode,
    testing::Values(DecodeCase{ "/onboarding%2Fstyle.png", "/onboarding/style.png" }, DecodeCase{ "/a%20b", "/a b" },
        DecodeCase{ "/%e2%9c%93", "/\xE2\x9C\x93" }, DecodeCase{ "/caf\xC3\xA9", "/caf\xC3\xA9" },
        // A stray or half escape stays as written.
        DecodeCase{ "/100%", "/100%" }, DecodeCase{ "/%2", "/%2" }, DecodeCase{ "/%zz", "/%zz" },
        // Invalid UTF-8 becomes U+FFFD, one per maximal broken subpart.
        DecodeCase{ "/%FF", "/\xEF\xBF\xBD" }, DecodeCase{ "/%C3", "/\xEF\xBF\xBD" },
        DecodeCase{ "/%E2%9Cx", "/\xEF\xBF\xBDx" }, DecodeCase{ "/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD" },
        DecodeCase{ "/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        DecodeCase{ "/%F4%90%80%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }));

} // namespace
} // namespace quorvel::config
