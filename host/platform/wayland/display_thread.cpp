/*
 * Runs one Wayland connection on a single thread and lets other threads hand it work. A caller's
 * task goes into a queue guarded by the lock, an eventfd interrupts the poll, and the caller
 * blocks on a future until the loop has run the task. The loop alternates between emptying that
 * queue and reading and dispatching the connection's events. When the connection fails, the loop
 * marks itself broken, which refuses later callers and releases those still waiting.
 */
#include "platform/wayland/display_thread.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace quorvel::platform::wayland {

namespace {

constexpr auto task_wait = std::chrono::seconds(5);

} // namespace

DisplayThread::DisplayThread(wl_display* display, Messages messages)
    : m_display(display)
    , m_messages(std::move(messages))
{
}

Result<std::unique_ptr<DisplayThread>> DisplayThread::start(wl_display* display, Messages messages)
{
    std::unique_ptr<DisplayThread> thread(new DisplayThread(display, std::move(messages)));
    thread->m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (thread->m_wake < 0)
        return Error::from(thread->m_messages.no_wake);
    // Started last, since the loop polls `m_wake` from its first pass.
    thread->m_thread = std::thread([raw = thread.get()] { raw->loop(); });
    return thread;
}

DisplayThread::~DisplayThread()
{
    // Not joinable when start() gave up before creating the thread.
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        wake();
        m_thread.join();
    }
    if (m_wake >= 0)
        close(m_wake);
}

void DisplayThread::wake()
{
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t const written = write(m_wake, &one, sizeof one);
}

void DisplayThread::loop()
{
    for (;;) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_lock);
            if (m_stopping)
                return;
            // Swapped out so that tasks run without the lock and other threads can queue more
            // meanwhile.
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();

        // Reading can only be announced while no events are queued, so those are dispatched first.
        // Each successful prepare must then be paired with a read or a cancel.
        while (wl_display_prepare_read(m_display) != 0)
            wl_display_dispatch_pending(m_display);
        wl_display_flush(m_display);
        std::array<pollfd, 2> ready{ pollfd{ wl_display_get_fd(m_display), POLLIN, 0 }, pollfd{ m_wake, POLLIN, 0 } };
        if (poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(m_display);
            break;
        }
        if ((ready[0].revents & POLLIN) != 0) {
            if (wl_display_read_events(m_display) < 0)
                break;
        } else {
            wl_display_cancel_read(m_display);
        }
        if ((ready[0].revents & (POLLERR | POLLHUP)) != 0 || wl_display_dispatch_pending(m_display) < 0)
            break;
        if ((ready[1].revents & POLLIN) != 0) {
            // Reading resets the counter; left above zero, it would make every later poll return
            // at once. A wake sent before the poll is kept in it, so no task is missed.
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t const got = read(m_wake, &count, sizeof count);
        }
    }
    // The compositor went away: callers get an error from now on.
    std::lock_guard lock(m_lock);
    m_broken = true;
    // Destroying a queued task drops its promise, which wakes the waiting caller with a
    // future_error.
    m_tasks.clear();
}

Result<void> DisplayThread::run(std::function<void()> task)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard lock(m_lock);
        if (m_broken)
            return Error::from(m_messages.gone);
        m_tasks.emplace_back([task = std::move(task), done] {
            task();
            done->set_value();
        });
    }
    wake();
    if (finished.wait_for(task_wait) != std::future_status::ready)
        return Error::from(m_messages.no_answer);
    try {
        finished.get();
    } catch (std::future_error const&) {
        // Dropped unrun: the connection ended while the task waited.
        return Error::from(m_messages.gone);
    }
    return {};
}

} // namespace quorvel::platform::wayland
