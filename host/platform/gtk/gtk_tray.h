/*
 * Puts an icon with a menu in the tray through AppIndicator; choosing an entry looks up its widget
 * and passes the entry's id to the handler.
 */
#pragma once

// Private to the GTK platform: holds toolkit types.
#include <filesystem>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/platform.h"

namespace quorvel::platform {

class GtkTray {
public:
    GtkTray(TrayConfig const& config, Platform::TrayEventHandler handler);
    ~GtkTray();

    // The menu signals carry `this`, so the object must stay at its address afterwards.
    Result<void> create(std::string const& id, std::filesystem::path const& icon_directory);

private:
    static void on_item_activated(GtkMenuItem* item, gpointer self);

    TrayConfig m_config;
    Platform::TrayEventHandler m_handler;
    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
    std::map<GtkMenuItem*, std::string> m_item_ids;
};

} // namespace quorvel::platform
