#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/semantic_version.h"

namespace quorvel::update {

// Where one build's archive lives and the base64 of its minisign signature file.
struct ReleaseAsset {
    std::string url;
    std::string signature;

    friend bool operator==(ReleaseAsset const&, ReleaseAsset const&) = default;
};

struct ReleaseManifest {
    SemanticVersion version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // checked to be RFC 3339, otherwise unused
    std::optional<std::map<std::string, ReleaseAsset>> platforms; // by target key
    std::optional<ReleaseAsset> top_level; // the top-level url and signature, read only without platforms
};

// Parses the JSON the update endpoint serves. Any malformed or missing required field, or a
// pub_date that is not RFC 3339, makes the whole manifest invalid.
Result<ReleaseManifest> parse_release_manifest(std::string_view json_text);

// The archive for `target`. With platforms present only its entry counts (none → nullopt),
// even when the manifest also has a top-level url and signature.
Result<std::optional<ReleaseAsset>> asset_for(ReleaseManifest const& manifest, std::string_view target);

// "<os>-<arch>" of the machine this program was built for, e.g. "linux-x86_64", "darwin-aarch64".
std::string target_key();

} // namespace quorvel::update
