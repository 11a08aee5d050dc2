#include "platform/wayland/data_control_clipboard.h"

#include <utility>

#include "platform/wayland/connection.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/display_thread.h"

namespace quorvel::platform::wayland {

namespace {

// As long as a read of GTK's clipboard may take before the page gives up on it.
constexpr int read_timeout_ms = 5000;

} // namespace

Result<std::unique_ptr<DataControlClipboard>> DataControlClipboard::connect()
{
    std::unique_ptr<DataControlClipboard> clipboard(new DataControlClipboard());
    clipboard->m_connection = TRY(Connection::open());
    if (!has_data_control(clipboard->m_connection->globals()))
        return Error::from("the compositor offers no data control");
    clipboard->m_control = TRY(DataControl::create(*clipboard->m_connection));
    clipboard->m_thread = TRY(DisplayThread::start(clipboard->m_connection->display(),
        { "cannot make the clipboard thread's wake-up", "the Wayland connection of the clipboard is gone",
            "the clipboard did not answer" }));
    return clipboard;
}

DataControlClipboard::~DataControlClipboard() = default;

Result<void> DataControlClipboard::on_loop(std::function<void(DataControl&)> task)
{
    return m_thread->run([this, task = std::move(task)] { task(*m_control); });
}

Result<std::optional<std::string>> DataControlClipboard::read_text()
{
    // Shared: a task that outlives a timed-out wait must not write into a finished frame.
    auto pipe = std::make_shared<std::optional<UniqueFd>>();
    TRY(on_loop([pipe](DataControl& control) { *pipe = control.request_text(Selection::Clipboard); }));
    if (!*pipe)
        return std::optional<std::string>();
    // The loop flushes the request before it waits again, and serves us if the text is ours.
    return std::optional<std::string>(TRY(read_to_end((*pipe)->get(), read_timeout_ms)));
}

Result<std::optional<std::string>> DataControlClipboard::read_html()
{
    auto pipe = std::make_shared<std::optional<UniqueFd>>();
    TRY(on_loop([pipe](DataControl& control) { *pipe = control.request_html(Selection::Clipboard); }));
    if (!*pipe)
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(read_to_end((*pipe)->get(), read_timeout_ms)));
}

Result<void> DataControlClipboard::write_formatted(std::string const& text, std::string const& html)
{
    return on_loop([text, html](DataControl& control) { control.offer_formatted(Selection::Clipboard, text, html); });
}

std::uint64_t DataControlClipboard::texts_sent() const
{
    return m_control->texts_sent();
}

Result<void> DataControlClipboard::write_text(std::string const& text)
{
    // The text is captured by copy because the task can outlive a timed-out call.
    return on_loop([text](DataControl& control) { control.offer_text(Selection::Clipboard, text); });
}

} // namespace quorvel::platform::wayland
