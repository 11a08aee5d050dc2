#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace quorvel::platform::wayland {

// Puts the primary selection (the text the user selected) on the clipboard, for a compositor
// where no keystroke can be sent. A process of ours keeps serving the clipboard afterwards,
// until another program replaces it or `primary_selection_serve_time` has passed: the capture
// takes the text within a second and gives the user's clipboard back, and a selection that
// may be anything the user marked should not linger. The text is marked as secret for clipboard
// managers. That process is this program
// started again with `primary_selection_server_argument` (a plain fork would copy a process
// whose other threads, such as GDBus's, hold locks the copy can never take): every program
// that calls this must pass its arguments to serve_primary_selection_if_asked first thing.
Result<void> copy_primary_selection_to_clipboard();

inline constexpr std::string_view primary_selection_server_argument = "--quorvel-serve-primary-selection";

inline constexpr std::chrono::milliseconds primary_selection_serve_time = std::chrono::minutes(1);

// Runs the clipboard's server when the arguments ask for it and returns its exit status;
// nothing when they do not. It serves for `serve_time` at most.
std::optional<int> serve_primary_selection_if_asked(
    int argc, char** argv, std::chrono::milliseconds serve_time = primary_selection_serve_time);

} // namespace quorvel::platform::wayland
