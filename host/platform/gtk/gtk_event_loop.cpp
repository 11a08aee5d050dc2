// The main loop: running it, work posted to it from other threads, and the ways it ends.
#include "platform/gtk/gtk_platform_impl.h"

#include <cassert>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include <glib-unix.h>

namespace quorvel::platform {

Result<void> GtkPlatform::run()
{
    assert(is_main_thread());
    if (m_loop == nullptr)
        m_loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(m_loop);
    return {};
}

void GtkPlatform::window_closed()
{
    // A window that was allowed to close ends the loop, as the last window of a
    // GTK program would.
    if (m_loop != nullptr)
        g_main_loop_quit(m_loop);
}

void GtkPlatform::post(std::function<void()> task)
{
    // Bursts of posts share one idle callback.
    std::lock_guard lock(m_posted_lock);
    m_posted.push_back(std::move(task));
    if (!m_drain_scheduled) {
        m_drain_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, this, nullptr);
    }
}

gboolean GtkPlatform::drain_posted(gpointer self)
{
    auto* platform = static_cast<GtkPlatform*>(self);
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(platform->m_posted_lock);
        tasks.swap(platform->m_posted);
        platform->m_drain_scheduled = false;
    }
    for (auto& task : tasks)
        task();
    return G_SOURCE_REMOVE;
}

void GtkPlatform::exit_now(int status)
{
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}

void GtkPlatform::on_quit_request(std::function<void()> handler)
{
    assert(is_main_thread());
    bool const first = !m_on_quit_request;
    m_on_quit_request = std::move(handler);
    if (!first)
        return;
    // As at a logout: the session manager's SIGTERM, or Ctrl+C in a terminal.
    for (int signal : { SIGTERM, SIGINT }) {
        g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                auto* platform = static_cast<GtkPlatform*>(self);
                if (platform->m_on_quit_request)
                    platform->m_on_quit_request();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
}

} // namespace quorvel::platform
