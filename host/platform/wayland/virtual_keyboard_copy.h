#pragma once

#include "base/result.h"
#include "platform/wayland/connection.h"

namespace quorvel::platform::wayland {

// Types Ctrl+C into the focused window on a virtual keyboard of ours that uses the seat's
// current keymap. An error when the compositor has no keyboard for us or refuses it.
Result<void> type_copy_keystroke(Connection& connection);

} // namespace quorvel::platform::wayland
