/*
 * Runs is_rfc3339_date_time over a table of texts, each paired with the verdict it must get.
 */
#include "update/rfc3339.h"

#include <gtest/gtest.h>

namespace quorvel::update {
namespace {

// The valid rows cover both letter cases, fractions, offsets and the extremes of each rule, such
// as offset 23:59 and second 60. Most of the refused rows change one part of a valid text, so a
// failing row shows which check moved.
TEST(IsRfc3339DateTime, AcceptsOnlyFullDateTimes)
{
    struct Case {
        char const* text;
        bool valid;
    };
    // The February rows separate the leap year rules: 2024 and 2000 have a 29th, 2023 and 1900 do
    // not.
    Case const cases[] = {
        { "2026-12-14T10:30:00Z", true },
        { "2026-12-14t10:30:00z", true },
        { "2026-12-14T10:30:00.123456789Z", true },
        { "2026-12-14T10:30:00+01:00", true },
        { "2026-12-14T10:30:00.5-23:59", true },
        { "2024-02-29T00:00:00Z", true },
        { "2000-02-29T00:00:00Z", true },
        { "2016-12-31T23:59:60Z", true },
        { "0000-01-01T00:00:00Z", true },
        { "", false },
        { "2026-12-14", false },
        { "2026-12-14 10:30:00Z", false },
        { "2026-12-14T10:30Z", false },
        { "2026-12-14T10:30:00", false },
        { "2026-12-14T10:30:00.Z", false },
        { "2026-12-14T10:30:00+0100", false },
        { "2026-12-14T10:30:00+1:00", false },
        { "2026-12-14T10:30:00+24:00", false },
        { "2026-12-14T10:30:00+01:60", false },
        { "2026-12-14T10:30:00ZZ", false },
        { "2026-12-14T10:30:00Z ", false },
        { "26-12-14T10:30:00Z", false },
        { "2026-1-14T10:30:00Z", false },
        { "2026-00-14T10:30:00Z", false },
        { "2026-13-14T10:30:00Z", false },
        { "2026-12-00T10:30:00Z", false },
        { "2026-12-32T10:30:00Z", false },
        { "2026-04-31T10:30:00Z", false },
        { "2023-02-29T00:00:00Z", false },
        { "1900-02-29T00:00:00Z", false },
        { "2026-12-14T24:00:00Z", false },
        { "2026-12-14T10:60:00Z", false },
        { "2026-12-14T10:30:61Z", false },
        { "2026-12-14T10:30:0aZ", false },
        { "Mon, 14 Dec 2026 10:30:00 GMT", false },
    };
    // Uses EXPECT, so one wrong row doesn't hide the rest, and the quotes in the message make a
    // trailing space or an empty text visible.
    for (auto const& c : cases)
        EXPECT_EQ(is_rfc3339_date_time(c.text), c.valid) << '"' << c.text << '"';
}

} // namespace
} // namespace quorvel::update
