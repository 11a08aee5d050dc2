// The general clipboard, read and written for worker threads: through data control on a Wayland
// compositor that offers it, through GTK on the main thread otherwise.
#include "platform/gtk/gtk_platform_impl.h"

#include <future>
#include <memory>

namespace quorvel::platform {

// Returns an empty optional when the clipboard holds no text, and an error only when called on the
// main thread, when data control reports one or when the wait runs out.
Result<std::optional<std::string>> GtkPlatform::read_clipboard_text()
{
    // The GTK path below blocks until the main loop has run the posted task. On the main thread
    // that loop could not turn, so the wait could only time out.
    if (is_main_thread())
        return Error::from("the clipboard is read from a worker thread");
    if (m_data_control)
        return m_data_control->read_text();
    // Shared, because the wait below can end first: the callback may then still fire later and
    // needs a live promise to set.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = promise->get_future();
    post([promise] {
        auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // GTK hands its callback a single raw pointer, so a heap copy of the shared_ptr carries
        // the ownership across.
        auto* holder = new std::shared_ptr<std::promise<std::optional<std::string>>>(promise);
        gtk_clipboard_request_text(
            clipboard,
            [](GtkClipboard*, gchar const* text, gpointer data) {
                // Takes the holder back, so it is freed when the callback ends.
                std::unique_ptr<std::shared_ptr<std::promise<std::optional<std::string>>>> owned(
                    static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data));
                (*owned)->set_value(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
            },
            holder);
    });
    // Giving up cancels nothing: a late answer goes into a promise that nobody reads any more.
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
    // The text is captured by value, as the caller's string may be gone by the time a task that
    // outlasted the wait runs. A timeout therefore does not mean the clipboard stays unchanged.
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

namespace {

// What a program offers as "text/html": UTF-8, or UTF-16 with its byte order mark (Firefox).
std::string html_from(guchar const* data, gint length)
{
    std::string raw(reinterpret_cast<char const*>(data), static_cast<std::size_t>(length));
    // For example, the bytes FF FE 3C 00 lose the two-byte mark, and the remaining 3C 00 becomes
    // "<" with `written` at 1. Data without this mark, or shorter than two bytes, is passed on as
    // it came.
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
        gsize written = 0;
        std::unique_ptr<gchar, decltype(&g_free)> utf8(g_convert(raw.data() + 2, static_cast<gssize>(raw.size() - 2),
                                                           "UTF-8", "UTF-16LE", nullptr, &written, nullptr),
            g_free);
        // g_convert gives null for malformed input; the reader then gets a present but empty
        // string, not an empty optional.
        return utf8 ? std::string(utf8.get(), written) : std::string();
    }
    return raw;
}

// Both forms of one clipboard offer, kept on the heap for as long as GTK may ask for them.
struct Formatted {
    std::string text;
    std::string html;
};

} // namespace

Result<std::optional<std::string>> GtkPlatform::read_clipboard_html()
{
    if (is_main_thread())
        return Error::from("the clipboard is read from a worker thread");
    if (m_data_control)
        return m_data_control->read_html();
    using Promise = std::promise<std::optional<std::string>>;
    auto promise = std::make_shared<Promise>();
    auto future = promise->get_future();
    post([promise] {
        auto* holder = new std::shared_ptr<Promise>(promise);
        gtk_clipboard_request_contents(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern_static_string("text/html"),
            [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
                std::unique_ptr<std::shared_ptr<Promise>> owned(static_cast<std::shared_ptr<Promise>*>(user));
                // Missing data counts as -1, and a length of 0 also ends up as an empty optional
                // below.
                auto length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
                // A negative length: the owner offers no HTML.
                (*owned)->set_value(length > 0
                        ? std::optional<std::string>(html_from(gtk_selection_data_get_data(data), length))
                        : std::nullopt);
            },
            holder);
    });
    if (future.wait_for(main_thread_wait) != std::future_status::ready)
        return Error::from("the clipboard did not answer");
    return future.get();
}

Result<void> GtkPlatform::write_clipboard_formatted(std::string const& text, std::string const& html)
{
    if (is_main_thread())
        return Error::from("the clipboard is written from a worker thread");
    if (m_data_control)
        return m_data_control->write_formatted(text, html);
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    post([promise, text, html] {
        auto* list = gtk_target_list_new(nullptr, 0);
        // Formatted first: a program takes the first type it understands.
        gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, 1);
        // The text targets carry info 0 and the HTML target info 1; the callback below picks the
        // form by that number.
        gtk_target_list_add_text_targets(list, 0);
        gint count = 0;
        auto* targets = gtk_target_table_new_from_list(list, &count);
        auto* content = new Formatted{ text, html };
        // Nothing is copied out here: GTK calls the first function whenever a program asks for the
        // data, and the second once the offer is replaced or cleared, which frees the content.
        auto set = gtk_clipboard_set_with_data(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, static_cast<guint>(count),
            [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
                auto const* formatted = static_cast<Formatted const*>(user);
                if (info == 1)
                    gtk_selection_data_set(data, gdk_atom_intern_static_string("text/html"), 8,
                        reinterpret_cast<guchar const*>(formatted->html.data()),
                        static_cast<gint>(formatted->html.size()));
                else
                    gtk_selection_data_set_text(
                        data, formatted->text.c_str(), static_cast<gint>(formatted->text.size()));
            },
            [](GtkClipboard*, gpointer user) { delete static_cast<Formatted*>(user); }, content);
        // After a failed call GTK uses neither callback, so the content has to be freed here.
        if (set == FALSE)
            delete content;
        gtk_target_table_free(targets, count);
        gtk_target_list_unref(list);
        // The flag lets the waiting thread tell a refused clipboard from a main loop that never
        // answered.
        promise->set_value(set != FALSE);
    });
    if (future.wait_for(main_thread_wait) != std::future_status::ready)
        return Error::from("the clipboard did not answer");
    if (!future.get())
        return Error::from("the clipboard could not be taken");
    return {};
}

} // namespace quorvel::platform
