#pragma once

#include <filesystem>

#include "base/result.h"

namespace quorvel::platform::wayland {

// Puts the selection of the focused program on the clipboard, the best way this Wayland
// session allows. `data_directory` keeps what the desktop lets us remember (the portal's token).
Result<void> copy_selection(std::filesystem::path const& data_directory);

} // namespace quorvel::platform::wayland
