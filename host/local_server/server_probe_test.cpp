#include "local_server/server_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace quorvel::local_server {
namespace {

TEST(OurAnswer, OnlyTheAuthServicesRefusalOfAMissingSession)
{
    struct Case {
        long status;
        char const* body;
        bool ours;
    };
    Case const cases[] = {
        { 401,
            R"({"code":"no_authorization","error_code":"no_authorization","msg":"This endpoint requires a Bearer token"})",
            true },
        // Ours with another secret: it would refuse every request of this build.
        { 401, R"({"message":"Invalid API key","hint":"Double check your `anon` API key."})", false },
        { 200, R"({"error_code":"x","msg":"y"})", false },
        { 401, R"({"error_code":"","msg":"y"})", false },
        { 401, "<html>401</html>", false },
        { 404, "", false },
        { 401, R"(["error_code","msg"])", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_our_answer(c.status, c.body), c.ours) << c.status << " " << c.body;
}

// A listener on a free loopback port that answers every connection with `reply` (or with
// nothing at all, holding the connection, when it is empty).
class Listener {
public:
    explicit Listener(std::string reply)
        : m_reply(std::move(reply))
    {
        m_fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        EXPECT_EQ(::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(m_fd.get(), 4), 0);
        EXPECT_EQ(::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            UniqueFd client(::accept(m_fd.get(), nullptr, nullptr));
            if (!client || m_stopping)
                return;
            char request[4096];
            (void)::read(client.get(), request, sizeof(request));
            if (!m_reply.empty()) {
                (void)::write(client.get(), m_reply.data(), m_reply.size());
                return;
            }
            while (!m_stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }
    ~Listener()
    {
        m_stopping = true;
        ::shutdown(m_fd.get(), SHUT_RDWR);
        m_thread.join();
    }
    LoopbackAddress address() const { return { "127.0.0.1", m_port }; }

private:
    std::string m_reply;
    UniqueFd m_fd;
    int m_port = 0;
    std::atomic<bool> m_stopping{ false };
    std::thread m_thread;
};

std::string http_reply(int status, std::string const& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(ProbeServer, TellsNobodyOursAndSomethingElseApart)
{
    using Answer = ProbeResult::Answer;
    constexpr auto timeout = std::chrono::milliseconds(500);
    {
        Listener ours(http_reply(401, R"({"code":"no_authorization","error_code":"no_authorization","msg":"no"})"));
        EXPECT_EQ(probe_server(ours.address(), "key", timeout).answer, Answer::Ours);
    }
    {
        Listener other(http_reply(404, R"({"error":"not found"})"));
        auto found = probe_server(other.address(), "key", timeout);
        EXPECT_EQ(found.answer, Answer::Other);
        EXPECT_NE(found.detail.find("answered 404"), std::string::npos) << found.detail;
    }
    {
        Listener silent("");
        auto found = probe_server(silent.address(), "key", timeout);
        EXPECT_EQ(found.answer, Answer::Other);
        EXPECT_NE(found.detail.find("does not answer"), std::string::npos) << found.detail;
    }
    LoopbackAddress closed;
    {
        Listener gone(http_reply(200, "{}"));
        closed = gone.address();
    }
    EXPECT_EQ(probe_server(closed, "key", timeout).answer, Answer::Nothing);
}

} // namespace
} // namespace quorvel::local_server
