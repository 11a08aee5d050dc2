#pragma once

// Private to the GTK platform: one instance per user, by a name on the session bus.
#include <filesystem>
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
    // For LaunchRequest::Action: which one, from 1.
    int action = 0;
};

// The running instance owns the bundle id on the session bus and serves one method there, to
// which later starts hand their request. It takes requests only from a process that runs this
// very program: any other program on the bus could otherwise run a capture (a copy keystroke in
// whatever window has the focus) or bring our window forward.
class GtkSingleInstance {
public:
    enum class Takeover {
        // A second start hands its request over and ends.
        HandOver,
        // A start takes the name from the instance holding it and runs on (automation:
        // the driver's session lives in the process it started).
        Replace,
    };

    enum class Replacement {
        // No later start can take the name: a program that took it would receive every later
        // start's requests and activation tokens.
        Refused,
        // Automation builds only, so that the test driver's start can take over.
        Allowed,
    };

    struct ClaimOptions {
        Takeover takeover = Takeover::HandOver;
        Replacement replacement = Replacement::Refused;
        // The program whose starts may hand requests over; empty for this very program.
        std::filesystem::path trusted_program;
        // The instant action's number for LaunchRequest::Action.
        int action = 0;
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
    static Result<Claim> claim(std::string const& bundle_id, LaunchRequest request, ClaimOptions const& options);

    ~GtkSingleInstance();
    GtkSingleInstance(GtkSingleInstance const&) = delete;
    GtkSingleInstance& operator=(GtkSingleInstance const&) = delete;

    // Requests from later starts, on the main thread.
    void set_handler(std::function<void(LaunchHandover const&)> handler) { m_handler = std::move(handler); }

private:
    GtkSingleInstance(GObjectPtr<GDBusConnection> bus, std::string bundle_id, std::filesystem::path trusted_program);
    Result<void> export_launch_object();
    void watch_name_lost();
    // Whether the caller with that unique bus name runs our program, as our user.
    Result<void> check_caller(char const* sender) const;

    static void on_method_call(GDBusConnection*, gchar const* sender, gchar const* object_path,
        gchar const* interface_name, gchar const* method_name, GVariant* parameters, GDBusMethodInvocation* invocation,
        gpointer self);
    static void on_name_lost(
        GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters, gpointer self);

    GObjectPtr<GDBusConnection> m_bus;
    std::string m_bundle_id;
    std::filesystem::path m_trusted_program;
    guint m_registration = 0;
    guint m_name_lost = 0;
    bool m_owns_name = false;
    std::function<void(LaunchHandover const&)> m_handler;
};

// The token a launcher gave this process for taking the focus (Wayland's xdg-activation
// token, or X11's startup id), or empty.
std::string launcher_activation_token();

} // namespace quorvel::platform
