#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "update/semantic_version.h"

namespace quorvel::update {

// What a release's signature vouches for, from its trusted comment. A release is signed with the
// comment "version:<version> platform:<target key> file:<archive file name>", exactly so: one space
// between the three, in that order.
struct SignedRelease {
    SemanticVersion version;
    std::string platform;
    std::string file;
};

Result<SignedRelease> parse_trusted_comment(std::string_view comment);

// The file name an archive's address ends in: its last path segment, without query or fragment.
std::string archive_file_name(std::string_view url);

// The release a check is about to install, which the signature must vouch for.
struct OfferedRelease {
    SemanticVersion version; // from the manifest, which nobody signed
    SemanticVersion running;
    std::string platform; // the target key the archive was taken for
    std::string url; // the archive's address from the manifest
};

// Ok only when the (already verified) trusted comment names the offered version exactly, that
// version is newer than the running one, and platform and file name match: an archive signed for
// an older version, another machine or another file cannot be passed off as the release offered.
Result<void> check_trusted_comment(std::string_view comment, OfferedRelease const& offered);

} // namespace quorvel::update
