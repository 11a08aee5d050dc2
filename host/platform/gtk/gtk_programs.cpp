// The programs the host starts: the copy script's runner, what they keep of our environment, and
// the opener of addresses.
#include "platform/gtk/gtk_platform_impl.h"

#include <cstdlib>
#include <system_error>

namespace quorvel::platform {

std::optional<std::filesystem::path> GtkPlatform::program_path(std::string_view name) const
{
    // The copy script's runner is our own helper, installed beside the program: it sends
    // the copy keystroke through XTest on X11 and the compositor's best way on Wayland.
    if (name != "osascript")
        return std::nullopt;
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return self.parent_path() / "quorvel-osascript";
}

std::vector<std::string> GtkPlatform::program_environment() const
{
    // Started programs get an empty environment, except what reaching the display takes. On
    // Wayland the copy helper also needs the session bus (the desktop portal) and our data
    // folder (where the portal's permission is remembered).
    std::vector<std::string> environment;
    auto keep = [&environment](char const* name) {
        if (auto const* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    };
    for (auto const* name : { "DISPLAY", "XAUTHORITY" })
        keep(name);
    if (m_display == DisplayKind::Wayland) {
        for (auto const* name :
            { "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "HOME", "XDG_DATA_HOME" })
            keep(name);
    }
    return environment;
}

std::vector<std::string> GtkPlatform::url_opener() const
{
    return { "xdg-open" };
}

} // namespace quorvel::platform
