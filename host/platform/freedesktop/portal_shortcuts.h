#pragma once

// System-wide shortcuts through the desktop's org.freedesktop.portal.GlobalShortcuts (GIO only).
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "base/result.h"
#include "platform/freedesktop/shortcut_way.h"

namespace quorvel::platform {

class PortalShortcuts {
public:
    struct Activation {
        // The token that lets our window take the focus (newer portals send one), or empty.
        std::string activation_token;
    };
    using Handler = std::function<void(Activation const&)>;
    using Log = std::function<void(std::string const&)>;

    // Whether the session's portal offers GlobalShortcuts. Starts the portal when the bus can,
    // and waits for it.
    static PortalState probe(GDBusConnection* bus);

    // `description` is what the desktop shows the user beside each shortcut.
    PortalShortcuts(GDBusConnection* bus, std::string description, Log log);
    ~PortalShortcuts();
    PortalShortcuts(PortalShortcuts const&) = delete;
    PortalShortcuts& operator=(PortalShortcuts const&) = delete;

    // `trigger` is in the portal's notation and serves as the shortcut's id. The portal binds a
    // session's shortcuts only once, so every change binds all of them in a new session; the
    // desktop may ask the user first and answers later (failures are logged).
    Result<void> add(std::string const& trigger, Handler on_activated);
    void remove(std::string const& trigger);

    // The session that holds the current bind, once the portal made it (empty before).
    std::string const& session() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// What register_hot_key answers when there is no way to a global shortcut. The settings screen
// recognises it by the command it names.
std::string shortcut_refusal();

} // namespace quorvel::platform
