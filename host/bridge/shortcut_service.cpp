#include "bridge/shortcut_service.h"

namespace quorvel::bridge {

void ShortcutService::register_handlers(Handlers& handlers)
{
    handlers.add("registerShortcut", [this](Caller const& caller, std::string const& accelerator, CallbackId handler) {
        return register_shortcut(caller, accelerator, handler);
    });
    handlers.add("isShortcutRegistered", [this](Caller const&, std::string const& accelerator) -> Result<bool> {
        return m_shortcuts.contains(accelerator);
    });
    handlers.add("unregisterShortcut",
        [this](Caller const&, std::string const& accelerator) { return unregister_shortcut(accelerator); });
}

Result<void> ShortcutService::register_shortcut(Caller const& caller, std::string const& text, CallbackId handler)
{
    auto accelerator = TRY(parse_accelerator(text));
    if (!accelerator.registrable) {
        return Error::from("shortcut `" + text + "` cannot be registered: "
            + (accelerator.key.empty() ? std::string("it has no key") : "its key has no key code"));
    }
    if (auto global = check_global_shortcut(accelerator); global.is_error())
        return Error::from("shortcut `" + text + "` cannot be registered: " + global.error().message);
    if (m_shortcuts.contains(text))
        return Error::from("shortcut `" + text + "` is already registered");
    for (auto const& [other, shortcut] : m_shortcuts) {
        if (shortcut.accelerator == accelerator)
            return Error::from(std::string("shortcut `")
                                   .append(text)
                                   .append("` is already registered as `")
                                   .append(other)
                                   .append("`"));
    }

    auto label = caller.window_label;
    TRY(m_platform.register_hot_key(
        platform::HotKey{ accelerator.modifiers, accelerator.key }, [this, text, handler, label] {
            // The page's copy keystroke for this press is the one whose window a paste back may use.
            m_paste_back.capture_began();
            (void)m_pages.call_page(label, handler, Json(text));
        }));
    m_shortcuts.emplace(text, Shortcut{ accelerator, handler, label });
    return {};
}

Result<void> ShortcutService::unregister_shortcut(std::string const& text)
{
    auto found = m_shortcuts.find(text);
    if (found == m_shortcuts.end())
        return {};
    auto const& accelerator = found->second.accelerator;
    TRY(m_platform.unregister_hot_key(platform::HotKey{ accelerator.modifiers, accelerator.key }));
    m_shortcuts.erase(found);
    return {};
}

} // namespace quorvel::bridge
