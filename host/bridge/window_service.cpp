#include "bridge/window_service.h"

namespace quorvel::bridge {

void WindowService::register_handlers(Handlers& handlers)
{
    handlers.add("setFocus", [this](Caller const&, std::string const& label) -> Result<void> {
        auto* found = TRY(window(label));
        return found->set_focus();
    });
    handlers.add("show", [this](Caller const&, std::string const& label) -> Result<void> {
        auto* found = TRY(window(label));
        return found->show();
    });
    // Modal: the dispatch runs it from the interface thread's queue, and it returns when the box closes.
    handlers.add("showMessage", [this](Caller const&, std::string const& message) -> Result<void> {
        m_platform.show_message(m_product_name, message);
        return {};
    });
}

Result<platform::Window*> WindowService::window(std::string const& label) const
{
    auto* found = m_pages.window(label);
    if (found == nullptr)
        return Error::from("no window `" + label + "`");
    return found;
}

} // namespace quorvel::bridge
