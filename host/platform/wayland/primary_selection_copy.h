#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"

namespace quorvel::platform::wayland {

// Puts the primary selection (the text the user selected) on the clipboard, for a compositor
// where no keystroke can be sent. A process of ours keeps serving the clipboard afterwards,
// until another program replaces it, as a clipboard owner must. That process is this program
// started again with `primary_selection_server_argument` (a plain fork would copy a process
// whose other threads, such as GDBus's, hold locks the copy can never take): every program
// that calls this must pass its arguments to serve_primary_selection_if_asked first thing.
Result<void> copy_primary_selection_to_clipboard();

inline constexpr std::string_view primary_selection_server_argument = "--quorvel-serve-primary-selection";

// Runs the clipboard's server when the arguments ask for it and returns its exit status;
// nothing when they do not.
std::optional<int> serve_primary_selection_if_asked(int argc, char** argv);

} // namespace quorvel::platform::wayland
