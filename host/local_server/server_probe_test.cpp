#include "local_server/server_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "local_server/local_trust.h"

namespace quorvel::local_server {
namespace {

TEST(JudgeAnswer, OnlyTheProofOfThisInstallsSecret)
{
    using Answer = ProbeResult::Answer;
    std::optional<std::string> const expected = "the-proof";
    struct Case {
        long status;
        char const* body;
        std::optional<std::string> expected;
        Answer answer;
        char const* detail;
    };
    Case const cases[] = {
        { 200, R"({"proof":"the-proof"})", expected, Answer::Ours, "" },
        // A server of ours, but of another account or install: it cannot make this install's proof.
        { 200, R"({"proof":"another-proof"})", expected, Answer::Other, "not this install's" },
        { 200, R"({"proof":"the-proof"})", std::nullopt, Answer::Other, "not this install's" },
        // What took any server of ours before: the auth service's refusal of a missing session.
        { 401, R"({"code":"no_authorization","error_code":"no_authorization","msg":"no session"})", expected,
            Answer::Other, "it answered 401" },
        // Ours with another secret: it would refuse every request of this build.
        { 401, R"({"message":"Invalid API key","hint":"Double check your `anon` API key."})", expected, Answer::Other,
            "does not take this build's key" },
        { 404, R"({"proof":"the-proof"})", expected, Answer::Other, "it answered 404" },
        { 200, R"({"proof":""})", expected, Answer::Other, "it answered 200" },
        { 200, "<html>the-proof</html>", expected, Answer::Other, "it answered 200" },
        { 200, R"(["proof","the-proof"])", expected, Answer::Other, "it answered 200" },
    };
    for (auto const& c : cases) {
        auto judged = judge_answer(c.status, c.body, c.expected, "127.0.0.1:8787");
        EXPECT_EQ(judged.answer, c.answer) << c.status << " " << c.body;
        EXPECT_NE(judged.detail.find(c.detail), std::string::npos) << judged.detail;
    }
}

// A listener on a free loopback port that answers every connection with `reply` (or with
// nothing at all, holding the connection, when it is empty).
class Listener {
public:
    explicit Listener(std::string const& reply)
        : Listener([reply](std::string const&) { return reply; })
    {
    }
    // `answer` makes the reply from the request's text.
    explicit Listener(std::function<std::string(std::string const&)> answer)
        : m_answer(std::move(answer))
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
            auto size = ::read(client.get(), request, sizeof(request));
            auto reply = m_answer(std::string(request, size > 0 ? static_cast<std::size_t>(size) : 0));
            if (!reply.empty()) {
                (void)::write(client.get(), reply.data(), reply.size());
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
    std::function<std::string(std::string const&)> m_answer;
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

// A server of an install whose secret is `secret`: it answers the challenge in the request.
std::function<std::string(std::string const&)> proving(std::string const& secret)
{
    return [secret](std::string const& request) {
        auto at = request.find("nonce=") + 6;
        auto nonce = request.substr(at, request.find_first_of(" &", at) - at);
        return http_reply(200, R"({"proof":")" + expected_proof(secret, nonce) + R"("})");
    };
}

TEST(ProbeServer, TellsNobodyThisInstallsServerAndAnythingElseApart)
{
    using Answer = ProbeResult::Answer;
    constexpr auto timeout = std::chrono::milliseconds(500);
    std::string const ours_secret(43, 'o');
    auto secret = [&]() -> Result<std::string> { return ours_secret; };
    {
        Listener ours(proving(ours_secret));
        EXPECT_EQ(probe_server(ours.address(), "key", secret, timeout).answer, Answer::Ours);
    }
    {
        // Another account's server of ours on the port: a real proof, of its own install.
        Listener theirs(proving(std::string(43, 't')));
        auto found = probe_server(theirs.address(), "key", secret, timeout);
        EXPECT_EQ(found.answer, Answer::Other);
        EXPECT_NE(found.detail.find("not this install's"), std::string::npos) << found.detail;
    }
    {
        // Without a secret of ours to check against, even the right-looking answer is not ours.
        Listener ours(proving(ours_secret));
        auto none = []() -> Result<std::string> { return Error::from("no install-secret"); };
        EXPECT_EQ(probe_server(ours.address(), "key", none, timeout).answer, Answer::Other);
    }
    {
        // A replay of an answer seen earlier: the nonce is fresh each time.
        std::string seen;
        {
            Listener recorder([&](std::string const& request) {
                seen = proving(ours_secret)(request);
                return seen;
            });
            (void)probe_server(recorder.address(), "key", secret, timeout);
        }
        Listener replay(seen);
        EXPECT_EQ(probe_server(replay.address(), "key", secret, timeout).answer, Answer::Other);
    }
    {
        Listener other(http_reply(404, R"({"error":"not found"})"));
        auto found = probe_server(other.address(), "key", secret, timeout);
        EXPECT_EQ(found.answer, Answer::Other);
        EXPECT_NE(found.detail.find("answered 404"), std::string::npos) << found.detail;
    }
    {
        Listener silent("");
        auto found = probe_server(silent.address(), "key", secret, timeout);
        EXPECT_EQ(found.answer, Answer::Other);
        EXPECT_NE(found.detail.find("does not answer"), std::string::npos) << found.detail;
    }
    LoopbackAddress closed;
    {
        Listener gone(http_reply(200, "{}"));
        closed = gone.address();
    }
    EXPECT_EQ(probe_server(closed, "key", secret, timeout).answer, Answer::Nothing);
}

} // namespace
} // namespace quorvel::local_server
