#pragma once

// Private to the GTK platform: one instance per user through GApplication on the session bus.
#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_platform.h"

namespace quorvel::platform {

// What a second start asked of the instance already running: the request and the launcher's
// activation token (empty when it gave none), which lets the window take the focus.
struct LaunchHandover {
    LaunchRequest request = LaunchRequest::Show;
    std::string activation_token;
};

class GtkSingleInstance {
public:
    enum class Takeover {
        // A second start hands its request over and ends.
        HandOver,
        // A start takes the name from the instance holding it and runs on (automation:
        // the driver's session lives in the process it started).
        Replace,
    };

    struct Claim {
        enum class Outcome {
            // This start runs the application.
            Primary,
            // The running instance took the request; this start has nothing left to do.
            HandedOver,
        };
        Outcome outcome = Outcome::Primary;
        // Null for a primary that could not register (it runs alone, unreachable for later
        // starts) and for a start that handed over.
        std::unique_ptr<GtkSingleInstance> instance;
    };

    // Claims the bundle id on the session bus or hands `request` to its holder. Without a
    // session bus this start runs alone, as a primary that no other start can reach.
    static Result<Claim> claim(std::string const& bundle_id, LaunchRequest request, Takeover takeover);

    ~GtkSingleInstance();
    GtkSingleInstance(GtkSingleInstance const&) = delete;
    GtkSingleInstance& operator=(GtkSingleInstance const&) = delete;

    // Requests from later starts, on the main thread.
    void set_handler(std::function<void(LaunchHandover const&)> handler) { m_handler = std::move(handler); }

private:
    explicit GtkSingleInstance(GObjectPtr<GApplication> application);
    void add_action(char const* name);
    static void on_action(GSimpleAction* action, GVariant* parameter, gpointer self);
    static void on_activate(GApplication*, gpointer self);
    static gboolean on_name_lost(GApplication*, gpointer self);

    GObjectPtr<GApplication> m_application;
    std::function<void(LaunchHandover const&)> m_handler;
};

// The token a launcher gave this process for taking the focus (Wayland's xdg-activation
// token, or X11's startup id), or empty.
std::string launcher_activation_token();

} // namespace quorvel::platform
