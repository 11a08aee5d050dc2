#pragma once

// Private to the GTK platform: the system-wide shortcuts, whichever way the desktop offers them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/freedesktop/portal_shortcuts.h"
#include "platform/freedesktop/shortcut_way.h"
#include "platform/gtk/gtk_hot_keys.h"
#include "platform/platform.h"

namespace quorvel::platform {

class GtkShortcuts {
public:
    // `display` is the display GTK opened; `adopt_activation_token` takes the token a desktop
    // sends with a press, before the handler runs.
    GtkShortcuts(std::string application_name, DisplayKind display,
        std::function<void(std::string const&)> adopt_activation_token);
    ~GtkShortcuts();
    GtkShortcuts(GtkShortcuts const&) = delete;
    GtkShortcuts& operator=(GtkShortcuts const&) = delete;

    Result<void> add(HotKey const& key, std::function<void()> on_press);
    Result<void> remove(HotKey const& key);

    // Runs the handler of the key registered last, exactly as its press would; false when
    // no key is registered. A key the desktop refused counts: `quorvel --capture` stands in
    // for it there.
    bool press_latest();

private:
    ShortcutWay way();

    std::string m_application_name;
    DisplayKind m_display;
    std::function<void(std::string const&)> m_adopt_activation_token;
    // Chosen at the first registration; a refusal is asked again next time (a portal may come).
    std::optional<ShortcutWay> m_way;
    std::unique_ptr<GtkHotKeys> m_x11;
    std::unique_ptr<PortalShortcuts> m_portal;
    // In registration order.
    std::vector<std::pair<HotKey, std::function<void()>>> m_registered;
};

} // namespace quorvel::platform
