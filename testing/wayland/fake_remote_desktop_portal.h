#pragma once

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>

// A desktop portal for tests: the remote-control interface as xdg-desktop-portal documents it,
// served from a thread of its own on a private bus, recording what its client asked for.
namespace quorvel::platform::wayland::testing {

// How the fake answers a request: through the Request object's Response signal, or never.
enum class Answer {
    Grant,
    Cancel, // the user closed the dialog: response 1
    Fail, // response 2
    Silent,
};

struct PortalSetup {
    // False: the portal's name is owned but it has no remote-control interface.
    bool remote_desktop = true;
    std::uint32_t available_devices = 1 | 2;
    // What the user grants at Start.
    std::uint32_t granted_devices = 1;
    // Per method (CreateSession, SelectDevices, Start); Grant when absent.
    std::map<std::string, Answer> answers;
    // Older portals hand out the session handle as a string, newer ones as an object path.
    bool session_handle_as_object_path = false;
};

struct PortalRecord {
    std::vector<std::string> calls;
    std::vector<std::pair<int, std::uint32_t>> keys;
    std::optional<std::uint32_t> selected_types;
    std::optional<std::uint32_t> persist_mode;
    std::optional<std::string> restore_token;
    // Times the user saw the permission dialog (no valid restore token came with the request).
    int dialogs = 0;
    std::vector<std::string> created_sessions;
    std::vector<std::string> closed_sessions;
};

class FakeRemoteDesktopPortal {
public:
    FakeRemoteDesktopPortal(std::string bus_address, PortalSetup setup);
    ~FakeRemoteDesktopPortal();
    FakeRemoteDesktopPortal(FakeRemoteDesktopPortal const&) = delete;
    FakeRemoteDesktopPortal& operator=(FakeRemoteDesktopPortal const&) = delete;

    void set_setup(PortalSetup setup);
    // Forgets what was asked (the tokens it handed out stay valid).
    void clear_record();
    PortalRecord record() const;

    // Called on the portal's thread by GDBus.
    void handle_call(GDBusConnection* connection, char const* sender, char const* path, char const* interface,
        char const* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    GVariant* property(char const* name);

private:
    void run(std::string const& address, std::promise<void>& ready);
    void answer_request(GDBusConnection* connection, char const* sender, GVariant* options, char const* method,
        GVariant* results, GDBusMethodInvocation* invocation);

    mutable std::mutex m_mutex;
    PortalSetup m_setup;
    PortalRecord m_record;
    std::set<std::string> m_valid_tokens;
    int m_issued_tokens = 0;
    std::map<std::string, guint> m_sessions;
    std::set<std::string> m_started_sessions;
    std::set<std::string> m_selected_sessions;

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
};

} // namespace quorvel::platform::wayland::testing
