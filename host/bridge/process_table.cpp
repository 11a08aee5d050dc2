/*
 * Starts programs and turns their output into events. `spawn` connects three pipes, starts the
 * program and leaves the reading ends to a detached thread; there `read_until_exit` splits both
 * streams into lines, waits for the program, takes it off the table and reports Terminated last.
 * The table maps a pid to the write end of that program's input and shares its lock with the count
 * of reader threads, which the destructor waits for. `run_and_wait` blocks its caller and does not
 * use the table.
 */
#include "bridge/process_table.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/utf8.h"

namespace quorvel::bridge {

namespace {

std::string errno_text(std::string_view what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Owns both ends of a pipe and closes those not released, so an early return leaks no descriptor;
// -1 marks an end it does not hold.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe()
    {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
    bool open()
    {
        int ends[2] = { -1, -1 };
        // Close-on-exec keeps these descriptors out of started programs; the dup2 copies made for
        // the child's standard streams do not carry the flag.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
    int release_read() { return std::exchange(read, -1); }
    int release_write() { return std::exchange(write, -1); }
};

// Builds the null-terminated array that the spawn calls expect. The pointers borrow from
// `strings`, which must stay alive and unchanged until the call has returned.
std::vector<char*> c_strings(std::vector<std::string> const& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto const& text : strings)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Splits what a pipe delivers into lines ("\n" or "\r\n" ends one).
class LineBuffer {
public:
    template<typename Emit> void feed(std::string_view bytes, Emit&& emit)
    {
        m_pending.append(bytes);
        std::size_t start = 0;
        for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n', start)) {
            auto line = std::string_view(m_pending).substr(start, end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            emit(std::string(line));
            start = end + 1;
        }
        // Keeps the unfinished line for the next chunk: "a\r\nb" emits "a" and leaves "b" pending.
        // The views into the buffer end here, which is why `emit` gets copies.
        m_pending.erase(0, start);
    }

    // For the end of the stream: a last line without a line break is still delivered.
    template<typename Emit> void finish(Emit&& emit)
    {
        if (!m_pending.empty())
            emit(std::exchange(m_pending, {}));
    }

private:
    std::string m_pending;
};

ProcessEvent line_event(ProcessEvent::Kind kind, std::string line)
{
    // A line that sanitizing would change is replaced by an Error event; its text is not passed
    // on.
    if (sanitize_utf8(line) != line)
        return ProcessEvent{ ProcessEvent::Kind::Error, "a line of the program's output is not valid UTF-8", {}, {} };
    return ProcessEvent{ kind, std::move(line), {}, {} };
}

} // namespace

ProcessTable::~ProcessTable()
{
    // Killing the programs lets their readers come to an end; they use this object, so it has to
    // wait until the last one has gone.
    kill_all();
    std::unique_lock lock(m_lock);
    m_idle.wait(lock, [this] { return m_readers == 0; });
}

Result<int> ProcessTable::spawn(SpawnRequest const& request, std::function<void(ProcessEvent)> on_event)
{
    Pipe input;
    Pipe output;
    Pipe errors;
    if (!input.open() || !output.open() || !errors.open())
        return Error::from(errno_text("cannot create pipes"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.write, STDERR_FILENO);
    if (request.working_directory)
        posix_spawn_file_actions_addchdir_np(&actions, request.working_directory->c_str());

    std::vector<std::string> argv_strings{ request.executable.string() };
    argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
    auto argv = c_strings(argv_strings);
    // The program gets just these variables; nothing is inherited from the host's environment.
    auto envp = c_strings(request.environment);

    pid_t pid = 0;
    // Returns the error number instead of setting errno, hence strerror(status) below.
    int status = posix_spawn(&pid, request.executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        return Error::from("cannot start " + request.executable.string() + ": " + std::strerror(status));

    int out_fd = output.release_read();
    int err_fd = errors.release_read();
    {
        std::lock_guard lock(m_lock);
        // Entered before the thread starts, so that the reader finds the entry to remove even if
        // the program ends at once. The reader also closes this descriptor.
        m_running[pid] = input.release_write();
        ++m_readers;
    }
    std::thread([this, pid, out_fd, err_fd, on_event = std::move(on_event)] {
        read_until_exit(pid, out_fd, err_fd, on_event);
        std::lock_guard lock(m_lock);
        --m_readers;
        // Notified with the lock held, so the destructor cannot get past its wait and destroy the
        // condition variable during the call.
        m_idle.notify_all();
    }).detach();
    // On return the pipes close the host's copies of the child's ends; while the host still held
    // the write ends, the reader would never see the end of the output.
    return static_cast<int>(pid);
}

void ProcessTable::read_until_exit(int pid, int out_fd, int err_fd, std::function<void(ProcessEvent)> const& on_event)
{
    std::array<pollfd, 2> fds{ pollfd{ out_fd, POLLIN, 0 }, pollfd{ err_fd, POLLIN, 0 } };
    std::array<LineBuffer, 2> buffers;
    std::array kinds{ ProcessEvent::Kind::Stdout, ProcessEvent::Kind::Stderr };
    int open_streams = 2;
    char chunk[4096];
    while (open_streams > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            on_event(
                ProcessEvent{ ProcessEvent::Kind::Error, errno_text("reading the program's output failed"), {}, {} });
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            auto count = ::read(fds[i].fd, chunk, sizeof(chunk));
            auto emit = [&](std::string line) { on_event(line_event(kinds[i], std::move(line))); };
            if (count > 0) {
                buffers[i].feed(std::string_view(chunk, static_cast<std::size_t>(count)), emit);
            } else if (count == 0 || errno != EINTR) {
                if (count < 0)
                    on_event(ProcessEvent{
                        ProcessEvent::Kind::Error, errno_text("reading the program's output failed"), {}, {} });
                buffers[i].finish(emit);
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (auto const& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    {
        std::lock_guard lock(m_lock);
        auto found = m_running.find(pid);
        if (found != m_running.end()) {
            ::close(found->second);
            m_running.erase(found);
        }
    }
    ProcessEvent terminated{ ProcessEvent::Kind::Terminated, {}, {}, {} };
    if (WIFEXITED(status))
        terminated.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        terminated.signal = WTERMSIG(status);
    // Sent without the lock and after the entry is gone, so the callback can call `running()`
    // without deadlock and no longer finds this program counted.
    on_event(std::move(terminated));
}

void ProcessTable::kill_all()
{
    std::lock_guard lock(m_lock);
    for (auto const& [pid, input] : m_running)
        ::kill(pid, SIGKILL);
}

bool ProcessTable::signal(int pid, int signal)
{
    // Under the lock: a program that has been waited for is off the table, and its pid may be
    // another process's by now.
    std::lock_guard lock(m_lock);
    if (!m_running.contains(pid))
        return false;
    return ::kill(pid, signal) == 0;
}

std::size_t ProcessTable::running() const
{
    std::lock_guard lock(m_lock);
    return m_running.size();
}

// Returns the exit status, so a program that ends with 3 gives the value 3 and not an error;
// failing to start or dying from a signal is an error. The program is looked up in PATH and shares
// the host's environment and standard streams.
Result<int> run_and_wait(std::vector<std::string> const& command)
{
    if (command.empty())
        return Error::from("no command to run");
    auto argv = c_strings(command);
    pid_t pid = 0;
    int status = posix_spawnp(&pid, command.front().c_str(), nullptr, nullptr, argv.data(), environ);
    if (status != 0)
        return Error::from("cannot start " + command.front() + ": " + std::strerror(status));
    int exit_status = 0;
    while (::waitpid(pid, &exit_status, 0) < 0) {
        if (errno != EINTR)
            return Error::from(errno_text("waiting for " + command.front() + " failed"));
    }
    if (WIFSIGNALED(exit_status))
        return Error::from(command.front() + " was ended by signal " + std::to_string(WTERMSIG(exit_status)));
    return WEXITSTATUS(exit_status);
}

} // namespace quorvel::bridge
