#pragma once

#include <filesystem>

#include <gio/gio.h>

#include "base/result.h"

namespace quorvel::platform::wayland {

// Whether the desktop portal on `bus` can press keys for us (its remote-control interface
// with a keyboard among its device types).
bool remote_desktop_has_keyboard(GDBusConnection* bus);

// How long the portal may take: to answer a call, and to answer a request (the user may be
// reading its permission dialog).
struct PortalWaits {
    int call_ms = 5000;
    unsigned response_ms = 120'000;
};

// Presses Ctrl+C through a remote-control session of the desktop portal. The desktop asks the
// user once; the restore token it gives back is kept in `token_file`, so later sessions start
// without asking. Blocks until the session has started or was refused.
Result<void> type_copy_keystroke_through_portal(
    GDBusConnection* bus, std::filesystem::path const& token_file, PortalWaits waits = {});

} // namespace quorvel::platform::wayland
