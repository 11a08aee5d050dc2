#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvel::update {

// A SemVer 2.0 version. Build metadata is kept for display but takes no part in ordering or equality.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers, in order
    std::string build;

    friend std::strong_ordering operator<=>(SemanticVersion const& a, SemanticVersion const& b);
    friend bool operator==(SemanticVersion const& a, SemanticVersion const& b);
};

// Release manifests write versions with or without leading "v" characters; both mean the same version.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

std::string to_string(SemanticVersion const& version);

} // namespace quorvel::update
