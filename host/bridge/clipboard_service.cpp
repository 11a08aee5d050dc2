#include "bridge/clipboard_service.h"

namespace quorvel::bridge {

void ClipboardService::register_handlers(Handlers& handlers)
{
    handlers.add("readClipboardText", [this](Caller const&) -> Result<std::optional<std::string>> {
        std::lock_guard lock(m_lock);
        return m_platform.read_clipboard_text();
    });
    handlers.add("readClipboardHtml", [this](Caller const&) -> Result<std::optional<std::string>> {
        std::lock_guard lock(m_lock);
        return m_platform.read_clipboard_html();
    });
    handlers.add("writeClipboardText",
        [this](Caller const&, std::string const& text, std::optional<std::string> const& html) -> Result<void> {
            std::lock_guard lock(m_lock);
            if (html && !html->empty())
                return m_platform.write_clipboard_formatted(text, *html);
            return m_platform.write_clipboard_text(text);
        });
}

} // namespace quorvel::bridge
