#pragma once

#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace quorvel::platform {

// A key in the desktop portal's shortcut notation, which the GlobalShortcuts
// portal takes as a preferred trigger: modifiers CTRL, ALT, SHIFT and LOGO, then the xkb keysym
// name of the key, joined by "+" ("CTRL+SHIFT+i", "LOGO+F5", "ALT+grave").
Result<std::string> shortcut_trigger(HotKey const& key);

} // namespace quorvel::platform
