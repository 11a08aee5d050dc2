/*
 * Checks parsing, printing and ordering of semantic versions. The parse table sends each text
 * through parse_semantic_version and compares to_string of the result, so both directions are
 * tested together. The ordering tests build their operands with the version helper, which makes
 * them depend on parsing being right.
 */
#include "update/semantic_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::update {
namespace {

struct ParseCase {
    char const* text;
    std::string canonical; // empty when the text must be refused
};

// The last accepted row is the largest 64-bit number and the last refused row is one above it. A
// capital V, surrounding spaces and a wrong count of core numbers are refused, and so is a leading
// zero in a core number or a numeric pre-release identifier.
TEST(ParseSemanticVersion, AcceptsSemVerWithOrWithoutLeadingV)
{
    ParseCase const cases[] = {
        { "1.0.0", "1.0.0" },
        { "v1.0.1", "1.0.1" },
        { "vv2.3.4", "2.3.4" },
        { "0.0.0", "0.0.0" },
        { "10.20.30", "10.20.30" },
        { "1.0.0-alpha.1", "1.0.0-alpha.1" },
        { "1.0.0-0.3.7", "1.0.0-0.3.7" },
        { "1.0.0-x-y-z.--", "1.0.0-x-y-z.--" },
        { "1.0.0-rc.1+build.1", "1.0.0-rc.1+build.1" },
        { "1.0.0+20130313144700", "1.0.0+20130313144700" },
        { "1.0.0+001", "1.0.0+001" }, // leading zeros are fine in build metadata
        { "18446744073709551615.0.0", "18446744073709551615.0.0" },
        { "", "" },
        { "v", "" },
        { "V1.0.0", "" },
        { " 1.0.0", "" },
        { "1.0.0 ", "" },
        { "1.0", "" },
        { "1.0.0.0", "" },
        { "1..0", "" },
        { "01.0.0", "" },
        { "1.02.0", "" },
        { "1.0.0-", "" },
        { "1.0.0-01", "" },
        { "1.0.0-alpha..1", "" },
        { "1.0.0-alpha_1", "" },
        { "1.0.0+", "" },
        { "1.0.0+a..b", "" },
        { "-1.0.0", "" },
        { "+1.0.0", "" },
        { "1.0.x", "" },
        { "18446744073709551616.0.0", "" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_semantic_version(c.text);
        if (c.canonical.empty()) {
            EXPECT_TRUE(parsed.is_error()) << '"' << c.text << '"';
            if (parsed.is_error()) {
                // The message must quote the text as it was given, before any leading v is
                // stripped. The check is guarded because EXPECT_TRUE above does not stop the test,
                // and error() needs a failed result.
                EXPECT_NE(parsed.error().message.find(c.text), std::string::npos) << parsed.error().message;
            }
        } else {
            ASSERT_TRUE(parsed.is_ok()) << '"' << c.text << "\": " << parsed.error().message;
            EXPECT_EQ(to_string(parsed.value()), c.canonical);
        }
    }
}

// Records a failure for a text that doesn't parse and hands back 0.0.0, so the calling comparison
// can still run. ASSERT_TRUE is not possible here, because it needs a function returning void.
SemanticVersion version(char const* text)
{
    auto parsed = parse_semantic_version(text);
    EXPECT_TRUE(parsed.is_ok()) << text;
    return parsed.is_ok() ? parsed.value() : SemanticVersion{};
}

// Compares every pair in both directions, and each version with itself. As the list is ascending,
// the order of two versions must equal the order of their indexes: for i = 2 and j = 3, 1.0.0-2
// must be less than 1.0.0-10. The twenty-digit identifier does not fit in 64 bits and shows that
// length has no limit.
TEST(CompareSemanticVersion, FollowsSemVerPrecedence)
{
    // Each ranks strictly below the next (the precedence examples of SemVer 2.0, plus number widths).
    std::vector<char const*> const ascending = { "0.9.99", "1.0.0-0", "1.0.0-2", "1.0.0-10",
        "1.0.0-99999999999999999999", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0", "10.0.0" };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            auto order = version(ascending[i]) <=> version(ascending[j]);
            EXPECT_EQ(order, i <=> j) << ascending[i] << " vs " << ascending[j];
        }
    }
}

// The inequality rows guard against equality being too loose: a pre-release must still differ from
// its release.
TEST(CompareSemanticVersion, IgnoresLeadingVAndBuildMetadata)
{
    EXPECT_EQ(version("v1.0.1"), version("1.0.1"));
    EXPECT_EQ(version("1.0.0+build.5"), version("1.0.0+other"));
    EXPECT_EQ(version("1.0.0-rc.1+a"), version("v1.0.0-rc.1"));
    EXPECT_NE(version("1.0.0-rc.1"), version("1.0.0"));
    EXPECT_GT(version("v1.0.1"), version("1.0.0"));
}

} // namespace
} // namespace quorvel::update
