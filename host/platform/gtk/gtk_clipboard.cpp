// The general clipboard, read and written for worker threads: through data control on a Wayland
// compositor that offers it, through GTK on the main thread otherwise.
#include "platform/gtk/gtk_platform_impl.h"

#include <future>
#include <memory>

namespace quorvel::platform {

Result<std::optional<std::string>> GtkPlatform::read_clipboard_text()
{
    if (is_main_thread())
        return Error::from("the clipboard is read from a worker thread");
    if (m_data_control)
        return m_data_control->read_text();
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    post([promise] {
        auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        auto* holder = new std::shared_ptr<std::promise<std::optional<std::string>>>(promise);
        gtk_clipboard_request_text(
            clipboard,
            [](GtkClipboard*, gchar const* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<std::optional<std::string>>>> owned(
                    static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data));
                (*owned)->set_value(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
            },
            holder);
    });
    if (future.wait_for(main_thread_wait) != std::future_status::ready)
        return Error::from("the clipboard did not answer");
    return future.get();
}

Result<void> GtkPlatform::write_clipboard_text(std::string const& text)
{
    if (is_main_thread())
        return Error::from("the clipboard is written from a worker thread");
    if (m_data_control)
        return m_data_control->write_text(text);
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    post([promise, text] {
        // Setting text takes ownership of the selection and drops every earlier type.
        gtk_clipboard_set_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
        promise->set_value();
    });
    if (future.wait_for(main_thread_wait) != std::future_status::ready)
        return Error::from("the clipboard did not answer");
    return {};
}

} // namespace quorvel::platform
