#pragma once

// Private to the GTK platform: X11 key grabs on the root window.
#include <functional>
#include <map>
#include <utility>

#include <gdk/gdk.h>

#include "platform/platform.h"

namespace quorvel::platform {

class GtkHotKeys {
public:
    GtkHotKeys();
    ~GtkHotKeys();

    Result<void> add(HotKey const& key, std::function<void()> on_press);
    Result<void> remove(HotKey const& key);

private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);

    // (key code, X modifier mask) → handler.
    std::map<std::pair<unsigned, unsigned>, std::function<void()>> m_grabs;
    unsigned m_num_lock_mask = 0;
    bool m_filter_installed = false;
};

} // namespace quorvel::platform
