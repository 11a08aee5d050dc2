#include "platform/wayland/primary_selection_copy.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/wayland/connection.h"
#include "platform/wayland/data_control.h"

namespace quorvel::platform::wayland {

namespace {

constexpr int read_timeout_ms = 2000;

// Runs in the serving process: takes the selection, reports on `ready`, then serves.
Result<void> take_and_serve(int ready)
{
    auto connection = TRY(Connection::open());
    auto control = TRY(DataControl::create(*connection));
    auto pipe = control->request_text(Selection::Primary);
    if (!pipe)
        return Error::from("nothing is selected");
    wl_display_flush(connection->display());
    auto text = TRY(read_to_end(pipe->get(), read_timeout_ms));
    control->offer_text(Selection::Clipboard, std::move(text));
    TRY(connection->roundtrip());
    char const ok = 0;
    (void)write(ready, &ok, 1);
    close(ready);
    while (control->owns(Selection::Clipboard) && !control->finished()) {
        if (wl_display_dispatch(connection->display()) < 0)
            break;
    }
    return {};
}

} // namespace

Result<void> copy_primary_selection_to_clipboard()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return Error::from("cannot start the clipboard's server");
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    auto child = fork();
    if (child < 0)
        return Error::from("cannot start the clipboard's server");
    if (child == 0) {
        // Detached from whoever started us: the app waits for our output to end, and a
        // terminal's hang-up must not end the clipboard.
        reader = UniqueFd();
        setsid();
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd : { 0, 1, 2 })
            dup2(null, fd);
        auto served = take_and_serve(writer.get());
        _exit(served.is_ok() ? 0 : 1);
    }
    writer = UniqueFd();
    char status = 1;
    auto count = read(reader.get(), &status, 1);
    if (count != 1 || status != 0) {
        waitpid(child, nullptr, 0);
        return Error::from("the primary selection could not be put on the clipboard (is anything selected?)");
    }
    return {};
}

} // namespace quorvel::platform::wayland
