#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorvel::update {

// The file that makes a folder the application's own: every installer of ours (the CMake install
// rule, the release package, the updater itself) writes it into the folder it fills. Plain text,
// one path a line relative to the folder ("quorvel", "share/icon.png"); a folder is listed, or
// implied by the paths under it; empty lines are ignored. The marker does not list itself.
inline constexpr std::string_view install_marker_name = ".quorvel-install";

// The paths a marker lists, in its order. A path that is absolute, empty between slashes, or
// holds "." or ".." makes the whole marker invalid: it could name something outside the folder.
Result<std::vector<std::filesystem::path>> parse_install_marker(std::string_view text);

// A marker's text for these paths: sorted, without repeats, one a line.
std::string install_marker_text(std::vector<std::filesystem::path> const& paths);

// What `folder`'s marker lists, when the folder holds nothing else (folders on the way to a listed
// path are fine, and listed paths may be missing). Otherwise an error that says why the folder is
// not one the updater may replace: no marker, an invalid one, or a file it does not list.
Result<std::vector<std::filesystem::path>> owned_files(std::filesystem::path const& folder);

// Deletes the listed paths and the marker from `folder`, then the folders they leave empty and
// `folder` itself. Anything else stays where it is, and so does every folder that still holds it;
// nothing is reached through a symlink. Returns whether `folder` is gone.
bool remove_installed(std::filesystem::path const& folder, std::vector<std::filesystem::path> const& listed);

} // namespace quorvel::update
