/*
 * Copies the focused program's selection by trying the ways that copy_ways lists, in order, until
 * one succeeds. A virtual keyboard is tried first if it heads the list built from the compositor's
 * globals alone. Otherwise, or when it fails, the session bus is asked about the portal, the list
 * is built again with that answer, and failures are gathered into one error.
 */
#include "platform/wayland/wayland_copy.h"

#include <algorithm>
#include <gio/gio.h>
#include <string>

#include "platform/wayland/connection.h"
#include "platform/wayland/copy_way.h"
#include "platform/wayland/primary_selection_copy.h"
#include "platform/wayland/remote_desktop_keystroke.h"
#include "platform/wayland/virtual_keyboard_copy.h"

namespace quorvel::platform::wayland {

Result<void> copy_selection(std::filesystem::path const& data_directory)
{
    // Copied out of the connection because the second pass needs the list after the block below
    // has let the connection go.
    std::vector<Global> globals;
    {
        auto connection = TRY(Connection::open());
        globals = connection->globals();
        auto ways = copy_ways(globals, false);
        // Our own keyboard needs no session bus and no question to the user: try it first.
        if (!ways.empty() && ways.front() == CopyWay::VirtualKeyboard) {
            auto typed = type_copy_keystroke(*connection);
            if (typed.is_ok())
                return {};
            g_printerr("quorvel-osascript: %s\n", typed.error().message.c_str());
        }
    }

    // A missing session bus is no error here: `portal` is then false and the loop still runs.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool const portal = bus != nullptr && remote_desktop_has_keyboard(bus);
    std::string failures;
    for (auto way : copy_ways(globals, portal)) {
        Result<void> copied;
        if (way == CopyWay::VirtualKeyboard)
            continue;
        if (way == CopyWay::RemoteDesktop)
            copied = type_copy_keystroke_through_portal(bus, data_directory / "remote-desktop-token");
        else
            copied = copy_primary_selection_to_clipboard();
        if (copied.is_ok()) {
            if (bus != nullptr)
                g_object_unref(bus);
            return {};
        }
        // Still empty after the loop when no way was tried in it, which selects the general
        // message below.
        failures += std::string(failures.empty() ? "" : "; ") + describe(way) + ": " + copied.error().message;
    }
    if (bus != nullptr)
        g_object_unref(bus);
    if (failures.empty())
        return Error::from("this desktop offers no way to copy the selection of another program");
    return Error::from(failures);
}

} // namespace quorvel::platform::wayland
