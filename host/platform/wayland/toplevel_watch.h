#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace quorvel::platform::wayland {

class Connection;
class DisplayThread;
struct Toplevels;

// The compositor's toplevels as a task bar sees them (wlroots compositors): which one has the
// keyboard, whether one has closed, and a way to give it the keyboard. On a connection and a
// thread of its own; callable from any other thread.
class ToplevelWatch {
public:
    // An error when the compositor tells nobody about its toplevels. `own_app_id` is ours, which
    // never counts as another program's window.
    static Result<std::unique_ptr<ToplevelWatch>> connect(std::string own_app_id);
    ~ToplevelWatch();
    ToplevelWatch(ToplevelWatch const&) = delete;
    ToplevelWatch& operator=(ToplevelWatch const&) = delete;

    // The toplevel of another program that has the keyboard; its id is ours, for this run.
    std::optional<ForeignWindow> focused();
    ForeignFocus focus_of(ForeignWindow const& window);
    Result<void> activate(ForeignWindow const& window);

private:
    ToplevelWatch() = default;
    Result<void> on_loop(std::function<void(Toplevels&)> task);

    std::string m_own_app_id;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<Toplevels> m_toplevels;
    // Last, so that it stops first: its tasks use the members above.
    std::unique_ptr<DisplayThread> m_thread;
};

} // namespace quorvel::platform::wayland
