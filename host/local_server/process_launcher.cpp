/*
 * Starts the server as a child program, copies its output to an owner-only log and records how it
 * ended. The table's event callback and the process object share one locked state: the callback
 * fills it, while the other side reads it or waits on it. Stopping asks with SIGTERM, waits out
 * the grace time and then kills. The process object refers to the launcher's table, so the
 * launcher must outlive it.
 */
#include "local_server/process_launcher.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::local_server {

namespace {

// Shared by the process object and the program's reader thread, which outlives neither the
// table nor, through this, the state it writes to.
struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    // Empty while the program runs; set once by the Terminated event, and the condition that
    // stop() waits for.
    std::optional<std::string> ended;
    // The last line that was not empty, kept because it often tells why the program ended.
    std::string last_line;
    bool stopping = false;
    LogSink report;
    std::ofstream log_file;
};

std::string how_it_ended(bridge::ProcessEvent const& event)
{
    if (event.signal)
        return "was ended by signal " + std::to_string(*event.signal);
    return "exited with status " + std::to_string(event.code.value_or(-1));
}

class TableProcess final : public ServerProcess {
public:
    TableProcess(bridge::ProcessTable& programs, int pid, std::shared_ptr<Watch> watch)
        : m_programs(programs)
        , m_pid(pid)
        , m_watch(std::move(watch))
    {
    }

    std::optional<std::string> ended() const override
    {
        std::lock_guard lock(m_watch->lock);
        return m_watch->ended;
    }

    void stop(std::chrono::milliseconds grace) override
    {
        // The flag is set under the lock before any signal goes out, so the callback cannot take
        // the coming end for an unexpected one.
        std::unique_lock lock(m_watch->lock);
        m_watch->stopping = true;
        if (m_watch->ended)
            return;
        // The callback needs this lock to record the end, so it is not held while signalling. An
        // end that arrives in between is not missed, as the wait tests the condition first.
        lock.unlock();
        m_programs.signal(m_pid, SIGTERM);
        lock.lock();
        if (m_watch->changed.wait_for(lock, grace, [this] { return m_watch->ended.has_value(); }))
            return;
        lock.unlock();
        m_programs.signal(m_pid, SIGKILL);
        lock.lock();
        // No time limit here: stop() returns only once the end is recorded.
        m_watch->changed.wait(lock, [this] { return m_watch->ended.has_value(); });
    }

    void report_end_to(LogSink log) override
    {
        std::lock_guard lock(m_watch->lock);
        m_watch->report = std::move(log);
    }

private:
    bridge::ProcessTable& m_programs;
    int m_pid;
    std::shared_ptr<Watch> m_watch;
};

} // namespace

Result<std::unique_ptr<ServerProcess>> ProcessLauncher::launch(ServerCommand const& command)
{
    auto watch = std::make_shared<Watch>();
    // The last start's log stays beside the new one until the next start.
    std::error_code ignored;
    auto previous = command.log_file;
    previous += ".old";
    // Fails harmlessly on a first start, when there is no log yet; an older .old file is replaced.
    std::filesystem::rename(command.log_file, previous, ignored);
    // Made readable by its owner only before anything is written: requests and addresses go in it.
    constexpr auto owner_only = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::filesystem::permissions(previous, owner_only, std::filesystem::perm_options::replace, ignored);
    // The mode given to open applies only to a file it creates, and the umask can narrow it;
    // fchmod sets it exactly in either case.
    int descriptor = ::open(command.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0 || ::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) {
        // Taken before close, which may overwrite errno.
        auto reason = std::string(std::strerror(errno));
        if (descriptor >= 0)
            ::close(descriptor);
        return Error::from("cannot write the server's log " + command.log_file.string() + ": " + reason);
    }
    ::close(descriptor);
    watch->log_file.open(command.log_file, std::ios::out | std::ios::trunc);
    if (!watch->log_file)
        return Error::from("cannot write the server's log " + command.log_file.string());

    bridge::SpawnRequest request{ command.program, command.arguments, std::nullopt, command.environment };
    // The callback holds its own share of the state, so it stays valid even if the process object
    // is gone first.
    auto pid = TRY(m_programs.spawn(request, [watch](bridge::ProcessEvent const& event) {
        std::lock_guard lock(watch->lock);
        if (event.kind != bridge::ProcessEvent::Kind::Terminated) {
            watch->log_file << event.line << '\n';
            // Flushed line by line so that the log can be followed while the server runs.
            watch->log_file.flush();
            if (!event.line.empty())
                watch->last_line = event.line;
            return;
        }
        auto how = how_it_ended(event);
        if (!watch->last_line.empty())
            how += ": " + watch->last_line;
        watch->ended = how;
        watch->log_file.close();
        // Only an end nobody asked for is news.
        if (!watch->stopping && watch->report)
            watch->report("local server: the server " + how);
        watch->changed.notify_all();
    }));
    return std::unique_ptr<ServerProcess>(std::make_unique<TableProcess>(m_programs, pid, std::move(watch)));
}

} // namespace quorvel::local_server
