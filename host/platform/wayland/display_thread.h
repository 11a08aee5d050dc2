#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <wayland-client.h>

#include "base/result.h"

namespace quorvel::platform::wayland {

// A thread that dispatches one Wayland connection's events and runs the tasks other threads
// hand it between dispatches, so that everything touching the connection happens there.
class DisplayThread {
public:
    // What callers are told, in the words of the thread's owner.
    struct Messages {
        std::string no_wake;
        std::string gone;
        std::string no_answer;
    };

    // `display` must outlive the thread.
    static Result<std::unique_ptr<DisplayThread>> start(wl_display* display, Messages messages);
    // Stops and joins the thread: tasks still waiting are dropped unrun.
    ~DisplayThread();
    DisplayThread(DisplayThread const&) = delete;
    DisplayThread& operator=(DisplayThread const&) = delete;

    // Runs `task` on the thread and waits for it; an error when the connection is gone or the
    // thread does not get to it in time.
    Result<void> run(std::function<void()> task);

private:
    DisplayThread(wl_display* display, Messages messages);
    void loop();
    void wake();

    wl_display* m_display;
    Messages m_messages;
    int m_wake = -1;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    bool m_broken = false;
    std::thread m_thread;
};

} // namespace quorvel::platform::wayland
