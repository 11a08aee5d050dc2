#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/json.h"
#include "bridge/clipboard_service.h"
#include "bridge/handlers.h"
#include "bridge/operation_spec.h"
#include "bridge/page_channel.h"
#include "bridge/paste_back.h"
#include "bridge/paste_back_service.h"
#include "bridge/program_service.h"
#include "bridge/shortcut_service.h"
#include "bridge/window_service.h"
#include "bridge/worker_pool.h"
#include "platform/platform.h"

namespace quorvel::bridge {

struct HostServicesOptions {
    std::string product_name = "Quorvel";
    // Requests from anywhere else are never answered.
    std::string page_origin = "quorvel://localhost";
    // Made at random once per run when empty.
    std::string page_key;
    unsigned worker_threads = 4;
    // Applied to every address handed to the system opener after openUrl's rule: the app's local
    // server's pages get its ticket, and nothing goes to a server that is not this install's.
    std::function<Result<std::string>(std::string const&)> url_to_open;
};

// The page's requests: checked against operations.json and handed to the handler registered for
// each operation, on the thread the table names. The desktop's own services (shortcuts, clipboard,
// programs, window, paste back, events) are registered here; the app registers the others.
class HostServices final : public EventEmitter {
public:
    HostServices(platform::Platform& platform, HostServicesOptions options);
    ~HostServices() override;

    // Where services register their handlers, before the first request.
    Handlers& handlers() { return m_handlers; }
    // Fails, naming each, where operations.json and the registered handlers disagree.
    Result<void> check_handlers() const;
    // The table generated from operations.json.
    static std::span<OperationSpec const> operations();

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

    Result<void> emit(std::string_view event, std::optional<std::string> window_label, Json payload) override
    {
        return m_pages.emit(event, std::move(window_label), std::move(payload));
    }

    // `quorvel --action <n>`: a capture the host began, run by the page's instant action `n`.
    void begin_action(int action)
    {
        m_paste_back.capture_began();
        (void)m_pages.emit("instant-action://run", std::nullopt, Json(action));
    }

    // At a normal end of the event loop.
    void kill_programs() { m_programs.kill_all(); }
    std::string const& page_key() const { return m_options.page_key; }

private:
    struct Request {
        OperationSpec const* operation;
        Json args;
        Caller caller;
    };

    void run(Request& request, platform::PageReply const& reply) const;

    platform::Platform& m_platform;
    HostServicesOptions m_options;
    std::vector<platform::Window*> m_windows;
    PageChannel m_pages{ m_windows };
    Handlers m_handlers;
    std::mutex m_clipboard_lock;
    PasteBack m_paste_back;
    ShortcutService m_shortcuts;
    ClipboardService m_clipboard;
    ProgramService m_programs;
    WindowService m_window;
    PasteBackService m_paste_back_service;
    // Last: its threads stop before the state above goes.
    std::unique_ptr<WorkerPool> m_workers;
};

} // namespace quorvel::bridge
