// Putting a rewrite back into the window its text came from: through the compositor's toplevels,
// data control and a keyboard of ours on Wayland, through X11PasteBack on X11.
#include "platform/gtk/gtk_platform_impl.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/virtual_keyboard_copy.h"

#include <chrono>
#include <future>
#include <memory>

namespace quorvel::platform {

namespace {

// Runs `task` on the main thread and waits for its answer, but not forever.
template<typename T> Result<T> on_main(GtkPlatform& platform, std::function<Result<T>()> task)
{
    if (platform.is_main_thread())
        return task();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    platform.post([promise, task = std::move(task)] { promise->set_value(task()); });
    if (future.wait_for(main_thread_wait) != std::future_status::ready)
        return Error::from("the desktop did not answer");
    return future.get();
}

Error no_paste_back()
{
    return Error::from("this desktop cannot send keys to another program");
}

} // namespace

std::optional<ForeignWindow> GtkPlatform::focused_foreign_window()
{
    if (m_toplevels) {
        auto window = m_toplevels->focused();
        std::optional<std::string> keymap;
        if (auto connection = wayland::Connection::open(); window && connection.is_ok()) {
            if (auto read = wayland::seat_keymap(*connection.value()); read.is_ok())
                keymap = read.release_value();
        }
        // After a keystroke of ours (the last paste back's) the seat names no keymap until the
        // user's own keyboard is used again; the keymap it named last is still the one in force.
        std::lock_guard lock(m_keymap_lock);
        if (keymap)
            m_capture_keymap = std::move(keymap);
        return window;
    }
    if (!m_x11_paste_back)
        return std::nullopt;
    auto found = on_main<std::optional<ForeignWindow>>(
        *this, [this]() -> Result<std::optional<ForeignWindow>> { return m_x11_paste_back->focused_window(); });
    return found.is_ok() ? found.value() : std::nullopt;
}

Result<void> GtkPlatform::focus_foreign_window(ForeignWindow const& window)
{
    if (m_toplevels)
        return m_toplevels->activate(window);
    if (!m_x11_paste_back)
        return no_paste_back();
    return on_main<void>(*this, [this, window] { return m_x11_paste_back->focus(window); });
}

Result<ForeignFocus> GtkPlatform::foreign_focus(ForeignWindow const& window)
{
    if (m_toplevels)
        return m_toplevels->focus_of(window);
    if (!m_x11_paste_back)
        return no_paste_back();
    return on_main<ForeignFocus>(
        *this, [this, window]() -> Result<ForeignFocus> { return m_x11_paste_back->focus_of(window); });
}

Result<void> GtkPlatform::offer_clipboard_text(std::string const& text, ForeignWindow const&)
{
    if (m_toplevels)
        return m_data_control->write_text(text);
    if (!m_x11_paste_back)
        return no_paste_back();
    return on_main<void>(*this, [this, text] { return m_x11_paste_back->offer(text); });
}

Result<void> GtkPlatform::offer_clipboard_formatted(
    std::string const& text, std::string const& html, ForeignWindow const&)
{
    if (m_toplevels)
        return m_data_control->write_formatted(text, html);
    if (!m_x11_paste_back)
        return no_paste_back();
    return on_main<void>(*this, [this, text, html] { return m_x11_paste_back->offer(text, html); });
}

Result<void> GtkPlatform::press_paste(PasteChord chord)
{
    if (m_toplevels) {
        auto connection = TRY(wayland::Connection::open());
        std::lock_guard lock(m_keymap_lock);
        return wayland::type_paste_keystroke(*connection, chord == PasteChord::ControlShiftV, m_capture_keymap);
    }
    if (!m_x11_paste_back)
        return no_paste_back();
    return m_x11_paste_back->press(chord);
}

Result<std::uint64_t> GtkPlatform::offered_text_reads()
{
    // Wayland does not say who reads an offer; X11 does, but a program may read over a
    // connection other than its window's: on both, every read counts.
    if (m_toplevels)
        return m_data_control->texts_sent();
    if (!m_x11_paste_back)
        return no_paste_back();
    return m_x11_paste_back->texts_sent();
}

} // namespace quorvel::platform
