#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace quorvel::update {

// The folder an update replaces: the executable's own folder, or on macOS the ".app" that holds
// "Contents/MacOS/<executable>".
std::filesystem::path bundle_folder(std::filesystem::path const& executable);

// The program to start after an update: inside "Contents/MacOS" the one that "Contents/Info.plist"
// names under CFBundleExecutable (the new version may have renamed it); otherwise, or when the list
// cannot be read, `executable` itself.
std::filesystem::path restart_executable(std::filesystem::path const& executable);

// How the unpacked version takes the bundle's place.
enum class SwapMethod {
    // One atomic exchange of the two folders, falling back to Renames where the file system has none.
    Exchange,
    // The old folder is moved aside, then the new one moved in (and the old one back if that fails).
    Renames,
};

// Replaces `bundle` with the contents of a gzip tar (all entries under one top-level folder, which is
// dropped). The archive is unpacked beside the bundle first and then swapped in, so a failure or a
// crash at any point leaves one complete version at `bundle`. Only a folder that holds nothing but
// what its install marker lists is replaced (see owned_files), and of the old version only those
// files are deleted; the new version gets a marker listing what was unpacked.
Result<void> install_archive(std::span<std::uint8_t const> archive, std::filesystem::path const& bundle,
    SwapMethod method = SwapMethod::Exchange);

} // namespace quorvel::update
