#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/json.h"
#include "bridge/handlers.h"
#include "platform/platform.h"

namespace quorvel::bridge {

// The host's way into the pages: the windows, callbacks into a page and the events its pages
// listen for (the "events" service: listen).
class PageChannel final : public EventEmitter {
public:
    // The windows are the host's list, which grows only before any request comes.
    explicit PageChannel(std::vector<platform::Window*> const& windows)
        : m_windows(windows)
    {
    }

    platform::Window* window(std::string_view label) const;

    // Runs the page function `callback` of the window's page with `value`.
    Result<void> call_page(std::string const& window_label, CallbackId callback, Json const& value);

    // Runs the page's dispatcher in every window whose page listens for `event`; other windows
    // would only drop it (a 10 KB store value costs the page a script parse on every set).
    Result<void> emit(std::string_view event, std::optional<std::string> window_label, Json payload) override;

    void register_handlers(Handlers& handlers);

private:
    Result<std::uint32_t> listen(std::string const& window_label, std::string event);

    std::vector<platform::Window*> const& m_windows;
    std::atomic<std::uint32_t> m_next_listener{ 1 };
    // Event names each window's page has listened for. Never shrinks: the page keeps its listeners.
    std::mutex m_listen_lock;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> m_listened;
};

// Letters, digits and "-", "/", ":", "_" only.
bool is_valid_event_name(std::string_view name);

// JSON text for a script, with any bad UTF-8 replaced rather than thrown over.
std::string dump(Json const& value);

} // namespace quorvel::bridge
