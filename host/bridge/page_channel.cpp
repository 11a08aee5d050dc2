/*
 * Reaches into the pages by building JavaScript text and evaluating it in their windows. A page
 * first names an event through "listen", which records it under the calling window's label; emit
 * later looks up those records to pick the windows that get the script. The records are shared
 * between both paths and guarded by one lock, which is released before any script is evaluated.
 */
#include "bridge/page_channel.h"

#include <algorithm>

namespace quorvel::bridge {

std::string dump(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_valid_event_name(std::string_view name)
{
    // The empty check is needed because all_of is true for an empty range. "store/key:1" passes,
    // "a b" and "a.b" do not.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/'
            || c == ':' || c == '_';
    });
}

platform::Window* PageChannel::window(std::string_view label) const
{
    auto found = std::find_if(
        m_windows.begin(), m_windows.end(), [&](auto const* window) { return window->label() == label; });
    return found == m_windows.end() ? nullptr : *found;
}

Result<void> PageChannel::call_page(std::string const& window_label, CallbackId callback, Json const& value)
{
    auto* target = window(window_label);
    if (target == nullptr)
        return Error::from("no window `" + window_label + "`");
    // The && makes the script do nothing in a page whose runtime is not set up. Success therefore
    // means the script was handed over, not that the callback ran.
    target->evaluate_script("window.__QUORVEL__ && window.__QUORVEL__.runCallback(" + std::to_string(callback.id) + ", "
        + dump(value) + ");");
    return {};
}

void PageChannel::register_handlers(Handlers& handlers)
{
    // The page keeps its own listener under `handler`; the host only learns which events to send.
    handlers.add("listen",
        [this](Caller const& caller, std::string event, std::optional<std::string> const& /*window_label*/,
            CallbackId /*handler*/) { return listen(caller.window_label, std::move(event)); });
}

Result<std::uint32_t> PageChannel::listen(std::string const& window_label, std::string event)
{
    if (!is_valid_event_name(event))
        return Error::from("invalid event name `" + event + "`: use letters, digits, '-', '/', ':' and '_'");
    {
        std::lock_guard const guard(m_listen_lock);
        // Listening twice for one event leaves a single entry, though each call still gets its own
        // number.
        m_listened[window_label].insert(std::move(event));
    }
    return m_next_listener++;
}

Result<void> PageChannel::emit(std::string_view event, std::optional<std::string> window_label, Json payload)
{
    if (!is_valid_event_name(event))
        return Error::from("invalid event name `" + std::string(event) + "`");
    std::vector<platform::Window*> listening;
    {
        std::lock_guard const guard(m_listen_lock);
        for (auto* window : m_windows) {
            auto const found = m_listened.find(window->label());
            if (found != m_listened.end() && found->second.contains(event))
                listening.push_back(window);
        }
    }
    // Leaving here spares turning the payload into text when no page listens.
    if (listening.empty())
        return {};
    // The label is only passed on to the page's dispatcher and does not narrow which windows get
    // the script. Without one, the page sees null.
    auto label = window_label ? dump(Json(*window_label)) : std::string("null");
    auto script = "window.__QUORVEL__ && window.__QUORVEL__.dispatchEvent(" + dump(Json(std::string(event))) + ", "
        + label + ", " + dump(payload) + ");";
    for (auto* window : listening)
        window->evaluate_script(script);
    return {};
}

} // namespace quorvel::bridge
