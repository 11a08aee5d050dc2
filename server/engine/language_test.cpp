/*
 * Checks detection on real sentences and, separately, the comparison of two results. The first
 * test runs the detector over a table of texts, including ones too short, empty or broken to be
 * told. The second builds its results by hand, so it does not depend on what the detector makes of
 * any text.
 */
#include "engine/language.h"

#include <gtest/gtest.h>

namespace quorvel::server {
namespace {

TEST(Language, TellsLanguagesOfOrdinaryMessagesAndOnlyThose)
{
    struct Case {
        char const* text;
        char const* code; // nullptr: not reliably told
        // Not read when code is null.
        char const* name;
    } const cases[] = {
        { "I believe they are going to the meeting tomorrow, but I am not sure.", "en", "English" },
        { "Ich glaube, sie gehen morgen zu der Besprechung, aber ich bin mir nicht sicher.", "de", "German" },
        { "Merci beaucoup pour votre aide hier soir, je vous rappelle demain.", "fr", "French" },
        { "ok", nullptr, nullptr },
        { "", nullptr, nullptr },
        { "12:30 +1 555 0100 https://example.com/a?b=c", nullptr, nullptr },
        // Invalid UTF-8 is no language at all, not a crash.
        { "Ich glaube, sie gehen morgen \xC3 zu der Besprechung \xFF aber ich bin mir nicht sicher.", nullptr,
            nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const language = detect_language(c.text);
        if (c.code == nullptr) {
            // Only the flag is checked: the detector may still name a language it is unsure of,
            // and that guess is printed on failure.
            EXPECT_FALSE(language.reliable) << language.code;
            continue;
        }
        EXPECT_TRUE(language.reliable);
        EXPECT_EQ(language.code, c.code);
        EXPECT_EQ(language.name, c.name);
    }
}

TEST(Language, DifferentOnlyWhenBothAreToldAndNotCloseKin)
{
    TextLanguage const english{ "en", "English", true, {} };
    TextLanguage const german{ "de", "German", true, {} };
    TextLanguage const unsure_german{ "de", "German", false, {} };
    TextLanguage const norwegian{ "no", "Norwegian", true, "da" };
    TextLanguage const danish{ "da", "Danish", true, {} };
    EXPECT_TRUE(reliably_different(german, english));
    EXPECT_FALSE(reliably_different(german, german));
    // Unsure on either side is enough to say no, so both orders are tried.
    EXPECT_FALSE(reliably_different(unsure_german, english));
    EXPECT_FALSE(reliably_different(english, unsure_german));
    // Only the Norwegian result names the other as runner-up. In this order the second code, "da",
    // matches the first runner-up; swapped, the first code matches the second runner-up, so each
    // order exercises its own comparison.
    EXPECT_FALSE(reliably_different(norwegian, danish));
    EXPECT_FALSE(reliably_different(danish, norwegian));
}

} // namespace
} // namespace quorvel::server
