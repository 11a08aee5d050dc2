/*
 * Exposes the paste back to the page as four named handlers. They capture `this`, so the service
 * has to outlive the handlers it registers. Two of them only ask about the latest capture, one
 * shows a notification, and "pasteBack" finds the calling page's window and runs the paste.
 */
#include "bridge/paste_back_service.h"

namespace quorvel::bridge {

void PasteBackService::register_handlers(Handlers& handlers)
{
    handlers.add("captureSource", [this](Caller const&) -> Result<JsonObject> {
        auto source = m_paste_back.source();
        return JsonObject{ Json{ { "capture", source.capture }, { "pasteBack", source.can_paste_back },
            { "application", source.application.empty() ? Json(nullptr) : Json(source.application) } } };
    });
    handlers.add("captureSourceFocused", [this](Caller const&, std::uint64_t capture) -> Result<bool> {
        return m_paste_back.source_has_keyboard(capture);
    });
    // `replaces` comes as a double, and its range is checked before the cast because converting an
    // out-of-range value is undefined. NaN and -1 become 0; 7.9 is cut to 7.
    handlers.add("notify",
        [this](Caller const&, double replaces, std::string const& summary,
            std::string const& body) -> Result<std::uint32_t> {
            // Anything that is not a notification's number replaces nothing.
            auto id = replaces >= 0 && replaces <= 4294967295.0 ? static_cast<std::uint32_t>(replaces) : 0U;
            return m_platform.notify(id, summary, body);
        });
    handlers.add("pasteBack",
        [this](Caller const& caller, std::uint64_t capture, std::string const& text,
            std::optional<std::string> const& restore, std::optional<std::string> const& html) -> Result<void> {
            auto* window = m_pages.window(caller.window_label);
            if (window == nullptr)
                return Error::from("no window `" + caller.window_label + "`");
            // Held until the old clipboard text is back, so that no other holder of this lock
            // touches the clipboard in between.
            std::lock_guard lock(m_clipboard_lock);
            return m_paste_back.run(capture, text, restore, *window, html);
        });
}

} // namespace quorvel::bridge
