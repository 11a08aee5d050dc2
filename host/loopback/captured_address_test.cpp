/*
 * Checks the two steps that a captured address depends on: repairing its bytes into UTF-8 and
 * deciding whether the text is an absolute URL. Both tests walk a table and name the failing entry
 * in their output.
 */
#include "base/utf8.h"
#include "loopback/captured_address.h"

#include <gtest/gtest.h>

namespace quorvel::loopback {
namespace {

using namespace std::string_literals;

struct DecodeCase {
    std::string bytes;
    std::string text;
};

TEST(DecodeUtf8Lossy, ReplacesEachBrokenSequence)
{
    // The literal "a\xFF" is split from "b" because a hex escape takes in all the hex digits after
    // it, and "\xFFb" would be read as one escape. The surrogate case gives three replacements
    // since A0 may not follow ED, which leaves each byte broken by itself.
    DecodeCase const cases[] = { DecodeCase{ "http://h/#a=1", "http://h/#a=1" },
        DecodeCase{ "#caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "#caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80" },
        DecodeCase{ "a\xFF"
                    "b",
            "a\xEF\xBF\xBD"
            "b" },
        DecodeCase{ "\xC3", "\xEF\xBF\xBD" }, // cut at the end
        DecodeCase{ "\xE2\x9Cx", "\xEF\xBF\xBDx" }, // one replacement for the whole broken character
        DecodeCase{ "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // overlong
        DecodeCase{ "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // surrogate
        DecodeCase{ "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // above U+10FFFF
        DecodeCase{ "\xF0\x9F\x98", "\xEF\xBF\xBD" } };
    for (auto const& decode : cases)
        EXPECT_EQ(sanitize_utf8(decode.bytes), decode.text) << testing::PrintToString(decode.bytes);
}

TEST(CheckAbsoluteUrl, AcceptsAddressesAndNamesTheFault)
{
    for (char const* address : { "http://localhost:4321/?code=x#access_token=t&type=bearer", "quorvel://callback",
             "http://127.0.0.1:80/caf\xC3\xA9" })
        EXPECT_TRUE(check_absolute_url(address).is_ok()) << address;

    struct Fault {
        // A std::string, so that the case with a NUL inside keeps the text after it.
        std::string text;
        char const* message;
    };
    // The expected messages are libcurl's own wording, apart from the choice of code for the NUL
    // case, which check_absolute_url makes itself.
    for (auto const& fault : { Fault{ "", "Bad scheme" }, Fault{ "/cb?code=x", "Bad scheme" },
             Fault{ "http://", "No host part in the URL" }, Fault{ "http://h/#a b", "Bad fragment" },
             Fault{ "http://h/\0#x"s, "Malformed input to a URL function" } }) {
        auto checked = check_absolute_url(fault.text);
        // Stops the test here on an unexpected success, because the next line reads the error.
        ASSERT_TRUE(checked.is_error()) << fault.text;
        EXPECT_EQ(checked.error().message, fault.message);
    }
}

} // namespace
} // namespace quorvel::loopback
