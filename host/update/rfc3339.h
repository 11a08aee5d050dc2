#pragma once

#include <string_view>

namespace quorvel::update {

// True for an RFC 3339 date-time ("2026-12-14T10:30:00Z", "2026-12-14t10:30:00.5+01:00"): a full
// date whose day exists in its month, T or t, hours, minutes and seconds (60 allowed for a leap
// second), an optional fraction, then Z, z or a numeric offset. Nothing else is accepted.
bool is_rfc3339_date_time(std::string_view text);

} // namespace quorvel::update
