#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::bridge {

// The threads that carry out page requests away from the interface thread. They start with the
// first task: the start of the app needs none of them before its first paint.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;
    // Finishes the queued work, then stops.
    ~WorkerPool();

    void post(std::function<void()> task);

private:
    void work();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    unsigned m_thread_count;
    std::vector<std::thread> m_threads;
};

} // namespace quorvel::bridge
