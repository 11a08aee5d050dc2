#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/json.h"
#include "bridge/accelerator.h"
#include "bridge/paste_back.h"
#include "bridge/process_table.h"
#include "bridge/worker_pool.h"
#include "platform/platform.h"

namespace quorvel::bridge {

enum class ArgumentKind {
    String,
    NullableString,
    Number,
    Boolean,
    Callback,
    StringList,
    OptionalObject,
    Any,
};

struct Argument {
    std::string_view name;
    ArgumentKind kind;
};

// A host service registered at start-up ("store", "oauth", "autostart"): it receives the operation
// name, the decoded arguments and the label of the window that asked.
using ServiceHandler
    = std::function<Result<Json>(std::string_view operation, Json const& args, std::string const& window_label)>;

struct HostServicesOptions {
    std::string product_name = "Quorvel";
    // Requests from anywhere else are never answered.
    std::string page_origin = "quorvel://localhost";
    // Made at random once per run when empty.
    std::string page_key;
    unsigned worker_threads = 4;
};

// The catalogue of operations the page may call and the events the host pushes to it.
class HostServices final : public EventEmitter {
public:
    HostServices(platform::Platform& platform, HostServicesOptions options);
    ~HostServices() override;

    void register_service(std::string name, ServiceHandler handler);
    void add_window(platform::Window& window);

    // What the page runs before its own code: the page key, the window labels, invoke,
    // callbacks, the event dispatcher and the replacements of alert and confirm.
    std::string startup_script(std::string const& window_label) const;

    // One page message, on the main thread. Every accepted request is answered once
    // through `reply`; one without the right page key, or from a document that is not our
    // committed page, is never answered.
    void handle(platform::PageMessage const& message, platform::PageReply reply, std::string const& window_label);

    // An address the window would not show (a link, a new window, a dropped link): handed to the
    // system opener under the rules of openUrl, on a worker; a refusal is only logged.
    void open_outside(std::string url);

    // Runs the page's dispatcher in every window whose page listens for `event`; other windows
    // would only drop it (a 10 KB store value costs the page a script parse on every set).
    Result<void> emit(std::string_view event, std::optional<std::string> window_label, Json payload) override;

    // The argument lists of the catalogue, for the check against the shared table.
    static std::map<std::string, std::vector<Argument>> catalogue();
    static std::vector<std::string> refused_operations();

    // At a normal end of the event loop.
    void kill_programs() { m_programs.kill_all(); }
    std::string const& page_key() const { return m_options.page_key; }

private:
    struct Request {
        std::string operation;
        Json args;
        std::string window_label;
    };
    struct Shortcut {
        Accelerator accelerator;
        std::uint32_t handler = 0;
        std::string window_label;
    };

    Result<void> call_page(std::string const& window_label, std::uint32_t callback, Json const& value);
    void run(Request const& request, platform::PageReply const& reply);

    Result<Json> register_shortcut(Request const& request);
    Result<Json> unregister_shortcut(Request const& request);
    Result<Json> is_shortcut_registered(Request const& request);
    Result<Json> read_clipboard_text(Request const& request);
    Result<Json> write_clipboard_text(Request const& request);
    Result<Json> spawn_program(Request const& request);
    Result<Json> open_url(Request const& request);
    Result<Json> window_operation(Request const& request);
    Result<Json> listen(Request const& request);
    Result<Json> capture_source(Request const& request);
    Result<Json> paste_back(Request const& request);

    platform::Platform& m_platform;
    HostServicesOptions m_options;
    std::vector<platform::Window*> m_windows;
    std::map<std::string, ServiceHandler, std::less<>> m_services;
    std::map<std::string, Shortcut, std::less<>> m_shortcuts;
    std::mutex m_clipboard_lock;
    std::atomic<std::uint32_t> m_next_listener{ 1 };
    // Event names each window's page has listened for. Never shrinks: the page keeps its listeners.
    std::mutex m_listen_lock;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> m_listened;
    ProcessTable m_programs;
    PasteBack m_paste_back;
    // Last: its threads stop before the state above goes.
    std::unique_ptr<WorkerPool> m_workers;
};

// The arguments of the copy script, the one script the "osascript" program may run.
std::vector<std::string> const& copy_script_arguments();

// Letters, digits and "-", "/", ":", "_" only.
bool is_valid_event_name(std::string_view name);

} // namespace quorvel::bridge
