#include "platform/gtk/gtk_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "platform/gtk/gobject_ptr.h"

namespace quorvel::platform {

namespace {

// Without a StatusNotifier host (bare X servers, some desktops) AppIndicator falls back
// to an XEmbed status icon, which many of those setups do not show either. Say so once.
void warn_without_tray_host()
{
    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    bool has_host = false;
    if (bus) {
        auto* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
        if (reply != nullptr) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            has_host = owned == TRUE;
            g_variant_unref(reply);
        }
    }
    if (!has_host)
        g_warning("no tray host (StatusNotifierWatcher) on this desktop; the tray icon may not be visible");
}

} // namespace

GtkTray::GtkTray(TrayConfig const& config, Platform::TrayEventHandler handler)
    : m_config(config)
    , m_handler(std::move(handler))
{
}

GtkTray::~GtkTray()
{
    if (m_indicator != nullptr)
        g_object_unref(m_indicator);
}

Result<void> GtkTray::create(std::string const& id, std::filesystem::path const& icon_directory)
{
    // AppIndicator takes icons from files, so the picture that was decoded at build
    // time is written out as a PNG first. Linux trays have no
    // template images: the monochrome picture is shown as it is.
    auto expected = static_cast<std::size_t>(m_config.image_width) * m_config.image_height * 4;
    if (m_config.image_width <= 0 || m_config.image_rgba.size() != expected)
        return Error::from("the tray picture is not a valid RGBA image");

    std::error_code error;
    std::filesystem::create_directories(icon_directory, error);
    if (error)
        return Error::from("cannot create " + icon_directory.string() + ": " + error.message());

    GObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_data(const_cast<guchar*>(m_config.image_rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
            m_config.image_width, m_config.image_height, m_config.image_width * 4, nullptr, nullptr));
    auto icon_name = id + "-tray";
    auto icon_path = icon_directory / (icon_name + ".png");
    GError* raw_error = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), icon_path.c_str(), "png", &raw_error, nullptr)) {
        GErrorPtr owned(raw_error);
        return Error::from("cannot write the tray picture: " + std::string(owned ? owned->message : "unknown error"));
    }

    m_menu = gtk_menu_new();
    GtkWidget* show_item = nullptr;
    for (auto const& entry : m_config.menu) {
        GtkWidget* widget = nullptr;
        if (entry.kind == TrayMenuItem::Kind::Separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(entry.title.c_str());
            m_item_ids.emplace(GTK_MENU_ITEM(widget), entry.id);
            g_signal_connect(widget, "activate", G_CALLBACK(on_item_activated), this);
            if (show_item == nullptr)
                show_item = widget;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
    }
    gtk_widget_show_all(m_menu);

    // An absolute icon path rather than a theme folder: the theme-folder variant reads
    // past the end of GTK's search path list in the XEmbed fallback and crashes.
    m_indicator = app_indicator_new(id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (m_indicator == nullptr)
        return Error::from("the tray icon could not be created");
    warn_without_tray_host();
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    // StatusNotifier hosts open the menu on a primary click and give no click event
    // to the program; the icon's own activation (a middle click) reaches the first
    // item, "Show", so the window still comes back without the menu.
    app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
    if (show_item != nullptr)
        app_indicator_set_secondary_activate_target(m_indicator, show_item);
    return {};
}

void GtkTray::on_item_activated(GtkMenuItem* item, gpointer self)
{
    auto* tray = static_cast<GtkTray*>(self);
    auto found = tray->m_item_ids.find(item);
    if (found != tray->m_item_ids.end() && tray->m_handler)
        tray->m_handler(TrayEvent{ TrayEventKind::MenuItem, found->second });
}

} // namespace quorvel::platform
