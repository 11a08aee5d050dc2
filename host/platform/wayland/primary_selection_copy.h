#pragma once

#include "base/result.h"

namespace quorvel::platform::wayland {

// Puts the primary selection (the text the user selected) on the clipboard, for a compositor
// where no keystroke can be sent. A process of ours keeps serving the clipboard afterwards,
// until another program replaces it, as a clipboard owner must.
Result<void> copy_primary_selection_to_clipboard();

} // namespace quorvel::platform::wayland
