#include "platform/wayland/data_control_clipboard.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/wayland/connection.h"
#include "platform/wayland/data_control.h"

namespace quorvel::platform::wayland {

namespace {

// As long as a read of GTK's clipboard may take before the page gives up on it.
constexpr int read_timeout_ms = 5000;
constexpr auto loop_wait = std::chrono::seconds(5);

} // namespace

Result<std::unique_ptr<DataControlClipboard>> DataControlClipboard::connect()
{
    std::unique_ptr<DataControlClipboard> clipboard(new DataControlClipboard());
    clipboard->m_connection = TRY(Connection::open());
    if (!has_data_control(clipboard->m_connection->globals()))
        return Error::from("the compositor offers no data control");
    clipboard->m_control = TRY(DataControl::create(*clipboard->m_connection));
    clipboard->m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (clipboard->m_wake < 0)
        return Error::from("cannot make the clipboard thread's wake-up");
    clipboard->m_thread = std::thread([raw = clipboard.get()] { raw->run(); });
    return clipboard;
}

DataControlClipboard::~DataControlClipboard()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t const written = write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    m_control.reset();
    m_connection.reset();
    if (m_wake >= 0)
        close(m_wake);
}

void DataControlClipboard::run()
{
    auto* display = m_connection->display();
    for (;;) {
        std::deque<std::function<void(DataControl&)>> tasks;
        {
            std::lock_guard lock(m_lock);
            if (m_stopping)
                return;
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task(*m_control);

        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        wl_display_flush(display);
        std::array<pollfd, 2> ready{ pollfd{ wl_display_get_fd(display), POLLIN, 0 }, pollfd{ m_wake, POLLIN, 0 } };
        if (poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            break;
        }
        if ((ready[0].revents & POLLIN) != 0) {
            if (wl_display_read_events(display) < 0)
                break;
        } else {
            wl_display_cancel_read(display);
        }
        if ((ready[0].revents & (POLLERR | POLLHUP)) != 0 || wl_display_dispatch_pending(display) < 0)
            break;
        if ((ready[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t const got = read(m_wake, &count, sizeof count);
        }
    }
    // The compositor went away: callers get an error from now on.
    std::lock_guard lock(m_lock);
    m_broken = true;
    m_tasks.clear();
}

Result<void> DataControlClipboard::on_loop(std::function<void(DataControl&)> task)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard lock(m_lock);
        if (m_broken)
            return Error::from("the Wayland connection of the clipboard is gone");
        m_tasks.emplace_back([task = std::move(task), done](DataControl& control) {
            task(control);
            done->set_value();
        });
    }
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t const written = write(m_wake, &one, sizeof one);
    if (finished.wait_for(loop_wait) != std::future_status::ready)
        return Error::from("the clipboard did not answer");
    try {
        finished.get();
    } catch (std::future_error const&) {
        // Dropped unrun: the connection ended while the task waited.
        return Error::from("the Wayland connection of the clipboard is gone");
    }
    return {};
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

std::uint64_t DataControlClipboard::texts_sent() const
{
    return m_control->texts_sent();
}

Result<void> DataControlClipboard::write_text(std::string const& text)
{
    return on_loop([text](DataControl& control) { control.offer_text(Selection::Clipboard, text); });
}

} // namespace quorvel::platform::wayland
