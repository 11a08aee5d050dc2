// Every descriptor the listener makes is close-on-exec from the moment it exists. A flag set a
// moment later leaves a window in which a program that another thread starts keeps the port: the
// calls that create descriptors are watched here, with the flags they were made with.
#include "loopback/loopback_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Only the test's own thread is watched: other threads (and libraries) go on as they are.
thread_local bool watching = false;
thread_local std::vector<std::string> created;

void note(char const* call, bool close_on_exec)
{
    if (watching)
        created.push_back(std::string(call) + (close_on_exec ? " close-on-exec" : " inherited"));
}

template<typename Function> Function* next_definition(char const* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Definitions in the test program come before the C library's; each passes on to the next one.
extern "C" {

int socket(int domain, int type, int protocol) noexcept
{
    static auto* next = next_definition<int(int, int, int)>("socket");
    note("socket", (type & SOCK_CLOEXEC) != 0);
    return next(domain, type, protocol);
}

int accept(int fd, sockaddr* address, socklen_t* length)
{
    static auto* next = next_definition<int(int, sockaddr*, socklen_t*)>("accept");
    note("accept", false);
    return next(fd, address, length);
}

int accept4(int fd, sockaddr* address, socklen_t* length, int flags)
{
    static auto* next = next_definition<int(int, sockaddr*, socklen_t*, int)>("accept4");
    note("accept4", (flags & SOCK_CLOEXEC) != 0);
    return next(fd, address, length, flags);
}

int pipe(int ends[2]) noexcept
{
    static auto* next = next_definition<int(int*)>("pipe");
    note("pipe", false);
    return next(ends);
}

int pipe2(int ends[2], int flags) noexcept
{
    static auto* next = next_definition<int(int*, int)>("pipe2");
    note("pipe2", (flags & O_CLOEXEC) != 0);
    return next(ends, flags);
}

} // extern "C"

namespace quorvel::loopback {
namespace {

bool close_on_exec(int fd)
{
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(LoopbackSocket, EveryDescriptorIsCloseOnExecWhenItIsMade)
{
    created.clear();
    watching = true;
    auto listening = listen_on_loopback(0);
    auto wake = make_wake_pipe();
    ASSERT_TRUE(listening.is_ok()) << listening.error().message;
    ASSERT_TRUE(wake.is_ok()) << wake.error().message;
    auto port = bound_port(listening.value().get());
    ASSERT_TRUE(port.is_ok());
    ASSERT_TRUE(send_to_loopback(port.value(), "x").is_ok());
    pollfd pending{ listening.value().get(), POLLIN, 0 };
    ASSERT_EQ(poll(&pending, 1, 5000), 1);
    auto connection = accept_connection(listening.value().get());
    watching = false;
    ASSERT_TRUE(connection.is_ok()) << connection.error().message;
    ASSERT_TRUE(connection.value());

    EXPECT_THAT(created,
        testing::ElementsAre(
            "socket close-on-exec", "pipe2 close-on-exec", "socket close-on-exec", "accept4 close-on-exec"));
    for (int fd : { listening.value().get(), wake.value().read_end.get(), wake.value().write_end.get(),
             connection.value().get() })
        EXPECT_TRUE(close_on_exec(fd)) << fd;
}

} // namespace
} // namespace quorvel::loopback
