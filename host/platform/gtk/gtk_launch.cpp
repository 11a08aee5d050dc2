// Requests of later starts (`quorvel`, `quorvel --capture`) reaching the running instance.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/gtk/gtk_platform_impl.h"

namespace quorvel::platform {

void GtkPlatform::adopt_activation_token(std::string const& token)
{
    if (token.empty())
        return;
    auto* display = gdk_display_get_default();
    if (display == nullptr)
        return;
#ifdef GDK_WINDOWING_WAYLAND
    // The compositor moves the focus to a window already on view only with a valid token: the
    // next present of our window hands it this one, the launcher's.
    if (m_display == DisplayKind::Wayland) {
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
        return;
    }
#endif
    // On X11 the focus goes by the server's time (see the window's focus); the startup id only
    // ends the launcher's busy feedback.
    gdk_notify_startup_complete_with_id(token.c_str());
}

void GtkPlatform::take_handover(LaunchHandover const& handover)
{
    // The login start of an app the user has already started: it runs as they left it.
    if (handover.request == LaunchRequest::Background)
        return;
    // Runs in the page with our window left as it is: hidden, or wherever it was.
    if (handover.request == LaunchRequest::Action) {
        g_log("Quorvel", G_LOG_LEVEL_MESSAGE, "quorvel --action %d", handover.action);
        if (m_on_action_request)
            m_on_action_request(handover.action);
        return;
    }
    adopt_activation_token(handover.activation_token);
    if (handover.request == LaunchRequest::Capture) {
        if (m_shortcuts && m_shortcuts->press_latest())
            return;
        g_log("Quorvel", G_LOG_LEVEL_MESSAGE,
            "quorvel --capture: no shortcut is registered (the composer is not on view); showing the window");
    }
    if (m_windows.empty())
        return;
    auto& window = *m_windows.front();
    (void)window.show();
    (void)window.set_focus();
}

} // namespace quorvel::platform
