// Desktop notifications through the freedesktop notification service on the session bus. The
// service's own Notify is used rather than GNotification: that one needs an installed desktop
// file, and only Notify's `replaces_id` keeps one action's news in one notification.
#include "platform/gtk/gtk_platform_impl.h"

#include "platform/gtk/gobject_ptr.h"

#include <gio/gio.h>

namespace quorvel::platform {

namespace {

// How long the service has to answer; it shows nothing when it does not.
constexpr int notify_wait_ms = 5000;

} // namespace

Result<std::uint32_t> GtkPlatform::notify(std::uint32_t replaces, std::string const& summary, std::string const& body)
{
    GError* raw_error = nullptr;
    // GDBus connections may be used from any thread.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr bus_error(raw_error);
    if (!bus)
        return Error::from(std::string("no session bus: ") + (bus_error ? bus_error->message : "unknown error"));

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("quorvel"));
    GVariant* arguments = g_variant_new(
        "(susssasa{sv}i)", "Quorvel", replaces, "quorvel", summary.c_str(), body.c_str(), nullptr, &hints, -1);

    raw_error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.Notifications",
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify", arguments, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, notify_wait_ms, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (answer == nullptr)
        return Error::from(
            std::string("the notification was not shown: ") + (error ? error->message : "unknown error"));
    std::uint32_t id = 0;
    g_variant_get(answer, "(u)", &id);
    g_variant_unref(answer);
    return id;
}

} // namespace quorvel::platform
