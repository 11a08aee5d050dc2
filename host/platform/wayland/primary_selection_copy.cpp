#include "platform/wayland/primary_selection_copy.h"

#include <array>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/wayland/connection.h"
#include "platform/wayland/data_control.h"

namespace quorvel::platform::wayland {

namespace {

constexpr int read_timeout_ms = 2000;
// The server reports on this descriptor: one zero byte once the clipboard is ours, otherwise
// what went wrong.
constexpr int report_fd = 3;

// Runs in the serving process: takes the selection, reports, then serves.
Result<void> take_and_serve(int report, std::chrono::milliseconds serve_time)
{
    auto connection = TRY(Connection::open());
    auto control = TRY(DataControl::create(*connection));
    auto pipe = control->request_text(Selection::Primary);
    if (!pipe)
        return Error::from("nothing is selected");
    wl_display_flush(connection->display());
    auto text = TRY(read_to_end(pipe->get(), read_timeout_ms));
    control->offer_text(Selection::Clipboard, std::move(text), Sensitivity::Secret);
    TRY(connection->roundtrip());
    auto const deadline = std::chrono::steady_clock::now() + serve_time;
    char const ok = 0;
    if (write(report, &ok, 1) != 1)
        return Error::from("nobody waits for the clipboard");
    close(report);
    while (control->owns(Selection::Clipboard) && !control->finished()) {
        auto dispatched = connection->dispatch_until(deadline);
        if (dispatched.is_error() || !dispatched.value())
            break;
    }
    // Our source goes with the data control: the compositor empties the clipboard if it is
    // still ours.
    control.reset();
    (void)connection->roundtrip();
    return {};
}

// Starts this very program as the server, its report end on `report_fd`, its standard streams
// on /dev/null and in a session of its own: the app waits for our output to end, and a
// terminal's hang-up must not end the clipboard.
Result<pid_t> start_server(int report)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd : { 0, 1, 2 })
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, report, report_fd);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // The name it was started by, so that it shows as this program in a process list.
    std::array<char, 4096> self{};
    auto length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string name = length > 0 ? std::string(self.data(), static_cast<std::size_t>(length)) : "quorvel-clipboard";
    std::string argument(primary_selection_server_argument);
    std::array<char*, 3> argv{ name.data(), argument.data(), nullptr };
    pid_t child = 0;
    // /proc/self/exe reaches the running program even when an update has moved its folder.
    int failed = posix_spawn(&child, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return Error::from("cannot start the clipboard's server");
    return child;
}

} // namespace

Result<void> copy_primary_selection_to_clipboard()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return Error::from("cannot start the clipboard's server");
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    // dup2 onto the same number would keep close-on-exec set.
    if (writer.get() == report_fd)
        writer = UniqueFd(fcntl(writer.get(), F_DUPFD_CLOEXEC, report_fd + 1));
    auto child = TRY(start_server(writer.get()));
    writer = UniqueFd();
    char status = 1;
    auto count = read(reader.get(), &status, 1);
    if (count == 1 && status == 0)
        return {};
    std::string reason = count == 1 ? std::string(1, status) : std::string();
    if (auto rest = read_to_end(reader.get(), read_timeout_ms); rest.is_ok())
        reason += rest.value();
    waitpid(child, nullptr, 0);
    return Error::from("the primary selection could not be put on the clipboard"
        + (reason.empty() ? std::string(" (is anything selected?)") : ": " + reason));
}

std::optional<int> serve_primary_selection_if_asked(int argc, char** argv, std::chrono::milliseconds serve_time)
{
    if (argc != 2 || argv[1] != primary_selection_server_argument)
        return std::nullopt;
    auto served = take_and_serve(report_fd, serve_time);
    if (served.is_error()) {
        auto const& message = served.error().message;
        [[maybe_unused]] ssize_t const written = write(report_fd, message.data(), message.size());
        return 1;
    }
    return 0;
}

} // namespace quorvel::platform::wayland
