#pragma once

// Private to the GTK platform: the system-wide shortcuts, whichever way the desktop offers them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_hot_keys.h"
#include "platform/platform.h"

namespace quorvel::platform {

class GtkShortcuts {
public:
    GtkShortcuts();
    ~GtkShortcuts();
    GtkShortcuts(GtkShortcuts const&) = delete;
    GtkShortcuts& operator=(GtkShortcuts const&) = delete;

    Result<void> add(HotKey const& key, std::function<void()> on_press);
    Result<void> remove(HotKey const& key);

    // Runs the handler of the key registered last, exactly as its press would; false when
    // no key is registered.
    bool press_latest();

private:
    std::unique_ptr<GtkHotKeys> m_x11;
    // In registration order.
    std::vector<std::pair<HotKey, std::function<void()>>> m_registered;
};

} // namespace quorvel::platform
