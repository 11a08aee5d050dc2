#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "platform/wayland/connection.h"

namespace quorvel::platform::wayland {

// Types Ctrl+C into the focused window on a virtual keyboard of ours that uses the seat's
// current keymap. An error when the compositor has no keyboard for us or refuses it.
Result<void> type_copy_keystroke(Connection& connection);

// The same for the paste keystroke, Ctrl+V, or Ctrl+Shift+V where `with_shift`. A keyboard of
// ours that went away leaves the seat without a keymap until the user's keyboard is used again:
// `known_keymap`, the seat's keymap read earlier, stands in then.
Result<void> type_paste_keystroke(
    Connection& connection, bool with_shift, std::optional<std::string> const& known_keymap);

// The seat's keymap as its keyboard has it now; nothing when it names none.
Result<std::optional<std::string>> seat_keymap(Connection& connection);

} // namespace quorvel::platform::wayland
