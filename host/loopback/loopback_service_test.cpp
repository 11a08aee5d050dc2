#include "loopback/loopback_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <condition_variable>
#include <system_error>

#include "loopback/loopback_listener.h"
#include "loopback/loopback_socket.h"

namespace quorvel::loopback {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::IsEmpty;

constexpr std::string_view site_url = "https://quorvel.test";
// The upper limit for waits on another thread. A wait ends as soon as its condition holds, so only
// a failing test takes this long.
constexpr auto patience = 5s;

// --- What the listener is expected to send, written out once --------------------------------

std::string script(std::string_view host, std::uint16_t port)
{
    // A browser does not send the part after "#" to the server. The page's script therefore reads
    // the full address itself and hands it back in a header, calling the host the page came from
    // so that the request stays within one origin.
    return "<script>fetch(\"http://" + std::string(host) + ":" + std::to_string(port)
        + "/cb\",{headers:{\"Full-Url\":window.location.href}})</script>";
}

// Spacing and quotes count here, because whole answers are compared as strings.
constexpr std::string_view style
    = "<style>body{display:flex;justify-content:center;align-items:center;height:100vh;margin:0;"
      "background-color:#f5f5f4;font-family:'Segoe UI', Tahoma, Geneva, Verdana, sans-serif}"
      ".message-container{text-align:center;padding:20px}.logo{width:100px;height:auto;margin-bottom:20px}"
      ".message{font-size:1.5em;color:#333}</style>";

std::string built_in_page(std::string_view host, std::uint16_t port)
{
    return "<html><head>" + script(host, port) + std::string(style)
        + "</head><body><div class=\"message-container\"><img class=\"logo\" src=\"https://quorvel.test/logo.png\" "
          "alt=\"Logo\"><div class=\"message\">Please close this page and return to the application.</div></div>"
          "</body></html>";
}

std::string http_answer_of(std::string const& page)
{
    // The expected answer has one header and nothing else, so an additional header from the
    // listener would fail the comparison.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
}

std::string get(std::string_view path, std::string_view host)
{
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host)
        + "\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\n\r\n";
}

std::string callback(std::string_view path, std::string_view host, std::string_view full_url)
{
    // Full-Url stands between other headers, as it may in a browser's request. With an empty
    // full_url the header is still present, just without a value, which differs from a request
    // made by get().
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\nAccept: */*\r\nFull-Url: "
        + std::string(full_url) + "\r\nOrigin: http://" + std::string(host) + "\r\n\r\n";
}

std::string local(std::string_view name, std::uint16_t port)
{
    return std::string(name) + ":" + std::to_string(port);
}

// --- Fakes and a small client -----------------------------------------------------------------

struct Event {
    std::string name;
    std::optional<std::string> window_label;
    Json payload;

    // Lets the tests compare whole lists of events, label and payload included.
    bool operator==(Event const&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Event.
// Failed comparisons then print readable events.
void PrintTo(Event const& event, std::ostream* out)
{
    *out << event.name << " to " << event.window_label.value_or("(all)") << ": " << event.payload.dump();
}

class RecordingEmitter : public EventEmitter {
public:
    // Runs on a listener's thread while the test thread may be reading, hence the lock.
    Result<void> emit(std::string_view event, std::optional<std::string> window_label, Json payload) override
    {
        std::lock_guard guard(m_lock);
        // Recorded before the failure check, so an emit that is told to fail still shows up in the
        // list.
        m_events.push_back(Event{ std::string(event), std::move(window_label), std::move(payload) });
        m_changed.notify_all();
        if (m_failure)
            return Error::from(*m_failure);
        return {};
    }

    // The events so far, once there are at least `count` of them (or the wait ran out).
    std::vector<Event> wait_for(std::size_t count)
    {
        std::unique_lock guard(m_lock);
        // The condition is checked before sleeping and after each wake-up, so an event that came
        // earlier is not missed. After a timeout the list is returned as it is, and the caller's
        // comparison then shows what did arrive.
        m_changed.wait_for(guard, patience, [&] { return m_events.size() >= count; });
        return m_events;
    }

    // A copy of the present state without any wait, for checks that nothing, or nothing more, was
    // sent.
    std::vector<Event> events()
    {
        std::lock_guard guard(m_lock);
        return m_events;
    }

    // Each later emit fails with this message; nothing resets it, so it is set before the listener
    // starts.
    void fail_with(std::string message)
    {
        std::lock_guard guard(m_lock);
        m_failure = std::move(message);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::optional<std::string> m_failure;
};

class RecordingLog {
public:
    LogSink sink()
    {
        // The sink keeps a pointer to this object, so the log has to outlive the listeners that
        // write to it.
        return [this](std::string_view line) {
            std::lock_guard guard(m_lock);
            m_lines.emplace_back(line);
            m_changed.notify_all();
        };
    }

    std::vector<std::string> lines()
    {
        std::lock_guard guard(m_lock);
        return m_lines;
    }

    // The lines so far, once one of them begins with `prefix` (or the wait ran out).
    std::vector<std::string> wait_for(std::string_view prefix)
    {
        std::unique_lock guard(m_lock);
        // Matching by prefix leaves room for a system error text at the end of the line that the
        // test does not want to fix.
        m_changed.wait_for(guard, patience,
            [&] { return std::ranges::any_of(m_lines, [&](auto const& line) { return line.starts_with(prefix); }); });
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// A blocking connection to 127.0.0.1 (or another IPv4 address), or the connect error text.
Result<UniqueFd> connect_to(std::uint16_t port, char const* ipv4 = "127.0.0.1")
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
    // Limits each read to five seconds, so that a listener which neither answers nor closes makes
    // the test fail instead of hang.
    timeval timeout{ .tv_sec = 5, .tv_usec = 0 };
    setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ipv4, &address.sin_addr);
    if (::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) == -1)
        return Error::from(std::system_category().message(errno));
    return socket;
}

// Sends one request and reads until the listener closes; empty when it closed without an answer.
std::string round_trip(std::uint16_t port, std::string_view request)
{
    auto connection = connect_to(port);
    if (connection.is_error()) {
        ADD_FAILURE() << "connect to " << port << ": " << connection.error().message;
        return {};
    }
    // Only the sending side is closed. The listener sees the end of the stream, while this side
    // can still read and notice when the listener closes.
    if (request.empty())
        ::shutdown(connection.value().get(), SHUT_WR); // a client that connects and leaves
    else if (::send(connection.value().get(), request.data(), request.size(), MSG_NOSIGNAL)
        != static_cast<ssize_t>(request.size()))
        ADD_FAILURE() << "send to " << port << " failed";
    std::string received;
    std::array<char, 4096> buffer{};
    while (true) {
        auto count = ::recv(connection.value().get(), buffer.data(), buffer.size(), 0);
        if (count <= 0) {
            // A reset counts as a close: the system may send one when a socket is closed with
            // unread bytes left in it. Other errors, the read timeout among them, are reported as
            // failures.
            if (count < 0 && errno != ECONNRESET)
                ADD_FAILURE() << "read from " << port << ": " << std::system_category().message(errno);
            break;
        }
        // A page can arrive in several pieces, so they are joined until the connection ends.
        received.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return received;
}

// The listener closes its socket from its own thread; give it a moment.
bool refuses_connections(std::uint16_t port)
{
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt that succeeds is a real connection that sends nothing and is closed at the
        // end of the loop pass. A listener still running has to cope with it.
        auto connection = connect_to(port);
        // Only a refused connection proves that nobody listens; a different error gives false at
        // once.
        if (connection.is_error())
            return connection.error().message == std::system_category().message(ECONNREFUSED);
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string curl_message_for(std::string const& text)
{
    // The expected text comes from libcurl itself, so the test does not depend on the wording of
    // one version. The flag admits schemes that libcurl cannot transfer.
    CURLU* handle = curl_url();
    auto code = curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    curl_url_cleanup(handle);
    // The handle may be gone by now, because the message is a constant string that belongs to the
    // library.
    return curl_url_strerror(code);
}

class LoopbackServiceTest : public testing::Test {
protected:
    std::uint16_t start(std::optional<Json> const& config = std::nullopt, std::string const& window = "main")
    {
        auto started = m_service.start(config, window);
        EXPECT_TRUE(started.is_ok()) << started.error().message;
        if (started.is_error())
            return 0;
        auto port = started.value();
        EXPECT_GT(port, 0);
        return port;
    }

    // The order of these members matters: they are destroyed in reverse, so the service ends its
    // threads before the recorders they write to disappear.
    RecordingEmitter m_events;
    RecordingLog m_log;
    LoopbackService m_service{ std::string(site_url), m_events, m_log.sink() };
};

// --- The page ----------------------------------------------------------------------------------

TEST_F(LoopbackServiceTest, AnswersTheRedirectWithTheScriptForItsHost)
{
    struct PageCase {
        char const* host_name; // the port follows
        char const* script_host;
    };
    // The first two names are repeated in the script. The third stands for a Host that is neither
    // of them, for which the script has to fall back to 127.0.0.1.
    for (auto [host_name, script_host] : { PageCase{ "localhost", "localhost" }, PageCase{ "127.0.0.1", "127.0.0.1" },
             PageCase{ "quorvel.test", "127.0.0.1" } }) {
        SCOPED_TRACE(host_name);
        auto port = start();
        auto expected = http_answer_of(built_in_page(script_host, port));
        EXPECT_EQ(round_trip(port, get("/?code=4b1d&state=x", local(host_name, port))), expected);
        // Any other request gets the page as well, and the listener keeps waiting.
        EXPECT_EQ(round_trip(port, get("/favicon.ico", local(host_name, port))), expected);
    }
    // Handing out pages is neither an event nor worth a log line.
    EXPECT_THAT(m_events.events(), IsEmpty());
    EXPECT_THAT(m_log.lines(), IsEmpty());
}

TEST_F(LoopbackServiceTest, ListensOn127001Only)
{
    auto port = start();
    // Shows that the port is open, so the refusal below comes from the address and not from a
    // listener that failed to run.
    ASSERT_TRUE(connect_to(port).is_ok());
    // Linux routes all of 127/8 to the loopback device: a socket listening on every address
    // would take this connection too.
    auto other = connect_to(port, "127.0.0.2");
    ASSERT_TRUE(other.is_error());
    EXPECT_EQ(other.error().message, std::system_category().message(ECONNREFUSED));
}

TEST_F(LoopbackServiceTest, CallbackWithoutFullUrlLogsAndGetsThePageAgain)
{
    // A request for /cb without the header captures nothing. It gets the page, whose script can
    // then try again.
    auto port = start();
    EXPECT_EQ(round_trip(port, get("/cb", local("localhost", port))), http_answer_of(built_in_page("localhost", port)));
    // Read without waiting: the line has to be logged before the listener closes the connection.
    EXPECT_EQ(m_log.lines(),
        std::vector<std::string>{ "Client fetched callback path but the request didn't contain the expected header." });
    EXPECT_THAT(m_events.events(), IsEmpty());
}

struct CustomCase {
    char const* name;
    std::string response;
    std::string page; // with "$script" and "$style" standing for the listener's own pieces
    bool warns;
};

std::string expand(std::string text, std::string const& own_script)
{
    for (auto [placeholder, piece] : { std::pair<std::string_view, std::string_view>{ "$script", own_script },
             std::pair<std::string_view, std::string_view>{ "$style", style } }) {
        // The search goes on behind the inserted piece, so inserted text is not searched again.
        // Repeated placeholders, as in the case with two heads, are all replaced.
        for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + piece.size()))
            text.replace(at, placeholder.size(), piece);
    }
    return text;
}

TEST_F(LoopbackServiceTest, CustomPageCarriesTheScriptAndStyle)
{
    CustomCase const cases[] = {
        CustomCase{ "head", "<html><head><title>Signed in</title></head><body>Done</body></html>",
            "<html><head>$script$style<title>Signed in</title></head><body>Done</body></html>", false },
        CustomCase{ "two heads", "<head>a</head><head>b</head>",
            "<head>$script$stylea</head><head>$script$styleb</head>", false },
        // The length counts bytes: "✓" is three.
        CustomCase{ "body", "<html><body>Fertig \xE2\x9C\x93</body></html>",
            "<html><head>$script</head>$style<body>Fertig \xE2\x9C\x93</body></html>", false },
        CustomCase{ "neither", "Signed in \xE2\x9C\x93", "<head>$script</head>$styleSigned in \xE2\x9C\x93", true },
        CustomCase{ "empty", "", "<head>$script</head>$style", true }
    };
    for (auto const& custom : cases) {
        SCOPED_TRACE(custom.name);
        auto logged_before = m_log.lines().size();
        auto port = start(Json{ { "response", custom.response } });
        auto expected_page = expand(custom.page, script("localhost", port));

        EXPECT_EQ(round_trip(port, get("/", local("localhost", port))), http_answer_of(expected_page));
        std::vector<std::string> warnings;
        if (custom.warns)
            warnings.emplace_back("`response` does not contain a body or head element. Prepending a head element...");
        auto lines = m_log.lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(logged_before), lines.end()),
            warnings);
    }
}

// --- Capturing the address -----------------------------------------------------------------------

TEST_F(LoopbackServiceTest, CapturesFullUrlOnceExactlyAsSentThenStops)
{
    // The script asks for "/cb", but whatever path carries the header is taken.
    for (auto path : { "/cb", "/elsewhere?x=1" }) {
        SCOPED_TRACE(path);
        auto events_before = m_events.events().size();
        auto port = start(std::nullopt, "main");
        ASSERT_EQ(round_trip(port, get("/?code=c0de", local("localhost", port))),
            http_answer_of(built_in_page("localhost", port)));

        auto address = "http://localhost:" + std::to_string(port)
            + "/?code=c0de#access_token=eyJhbGciOiJIUzI1NiJ9.e30.x-y_z&expires_in=3600&name=Zo\xC3\xAB\xE2\x9C\x93";
        EXPECT_EQ(round_trip(port, callback(path, local("localhost", port), address)), "");

        auto events = m_events.wait_for(events_before + 1);
        ASSERT_EQ(events.size(), events_before + 1);
        EXPECT_EQ(events.back(), (Event{ "oauth://url", "main", address }));
        EXPECT_TRUE(refuses_connections(port));
        EXPECT_EQ(m_events.events().size(), events_before + 1);
    }
    EXPECT_THAT(m_log.lines(), IsEmpty());
}

TEST_F(LoopbackServiceTest, InvalidFullUrlSendsTheParserMessage)
{
    auto port = start(std::nullopt, "main");
    EXPECT_EQ(round_trip(port, callback("/cb", local("127.0.0.1", port), "not an address")), "");

    auto message = curl_message_for("not an address");
    ASSERT_NE(message, curl_url_strerror(CURLUE_OK));
    EXPECT_EQ(m_events.wait_for(1), (std::vector<Event>{ { "oauth://invalid-url", "main", message } }));
    EXPECT_TRUE(refuses_connections(port));
}

TEST_F(LoopbackServiceTest, EmptyFullUrlStopsWithoutEvent)
{
    auto port = start();
    // The header is there but has no value: the listener ends, yet there is no address to report.
    EXPECT_EQ(round_trip(port, callback("/cb", local("localhost", port), "")), "");
    EXPECT_TRUE(refuses_connections(port));
    EXPECT_THAT(m_events.events(), IsEmpty());
}

TEST_F(LoopbackServiceTest, FullUrlSentToAnotherHostIsNotCaptured)
{
    auto port = start();
    // The request reaches the right port, but its Host names another site. It is closed without an
    // answer and without ending the listener.
    EXPECT_EQ(
        round_trip(port, callback("/cb", local("attacker.test", port), "http://attacker.test/#access_token=x")), "");

    auto address = "http://localhost:" + std::to_string(port) + "/#access_token=real";
    EXPECT_EQ(round_trip(port, callback("/cb", local("localhost", port), address)), "");
    // Exactly one event, carrying the second address, shows that the first request was dropped and
    // the listener went on waiting.
    EXPECT_EQ(m_events.wait_for(1), (std::vector<Event>{ { "oauth://url", "main", address } }));
    EXPECT_THAT(m_log.lines(), Contains("Ignored a \"Full-Url\" header sent to another host."));
}

TEST_F(LoopbackServiceTest, FailedEmitIsLoggedAndTheListenerStops)
{
    // Set before the listener starts, so that its first emit already fails.
    m_events.fail_with("the page is gone");
    auto port = start();
    EXPECT_EQ(round_trip(port, callback("/cb", local("localhost", port), "http://localhost/#a")), "");
    // The emit happens on the listener's thread, possibly after the client has seen the close, so
    // the line has to be waited for.
    EXPECT_THAT(m_log.wait_for("Error emitting oauth://url event: the page is gone"),
        Contains("Error emitting oauth://url event: the page is gone"));
    // A failed emit still ends the listener; it does not wait for another redirect.
    EXPECT_TRUE(refuses_connections(port));
}

// --- Stopping --------------------------------------------------------------------------------------

TEST_F(LoopbackServiceTest, ExitAndCancelStopWithoutEvent)
{
    auto exited = start();
    EXPECT_EQ(round_trip(exited, get("/exit", local("localhost", exited))), "");
    EXPECT_TRUE(refuses_connections(exited));

    auto cancelled = start();
    auto answer = LoopbackService::cancel(cancelled);
    ASSERT_TRUE(answer.is_ok()) << answer.error().message;
    EXPECT_TRUE(refuses_connections(cancelled));

    EXPECT_THAT(m_events.events(), IsEmpty());
}

TEST_F(LoopbackServiceTest, CancelWhereNothingListensFailsWithTheConnectError)
{
    auto port = start();
    ASSERT_TRUE(LoopbackService::cancel(port).is_ok());
    ASSERT_TRUE(refuses_connections(port));

    auto again = LoopbackService::cancel(port);
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(again.error().message, std::system_category().message(ECONNREFUSED));
}

TEST_F(LoopbackServiceTest, ClosingTheServiceStopsItsListeners)
{
    std::uint16_t port = 0;
    {
        RecordingEmitter events;
        LoopbackService service(std::string(site_url), events, m_log.sink());
        auto started = service.start(std::nullopt, "main");
        ASSERT_TRUE(started.is_ok());
        port = started.value();
        // Leaves the listener waiting in the middle of a read.
        auto silent = connect_to(port);
        ASSERT_TRUE(silent.is_ok());
    }
    auto connection = connect_to(port);
    ASSERT_TRUE(connection.is_error());
    EXPECT_EQ(connection.error().message, std::system_category().message(ECONNREFUSED));
}

// --- Several listeners, ports --------------------------------------------------------------------

TEST_F(LoopbackServiceTest, ListenersAreIndependent)
{
    auto first = start(std::nullopt, "main");
    auto second = start(std::nullopt, "other");
    ASSERT_NE(first, second);

    auto second_address = "http://localhost:" + std::to_string(second) + "/#access_token=2";
    EXPECT_EQ(round_trip(second, callback("/cb", local("localhost", second), second_address)), "");
    EXPECT_EQ(m_events.wait_for(1), (std::vector<Event>{ { "oauth://url", "other", second_address } }));
    EXPECT_TRUE(refuses_connections(second));

    EXPECT_EQ(
        round_trip(first, get("/", local("127.0.0.1", first))), http_answer_of(built_in_page("127.0.0.1", first)));
    auto first_address = "http://127.0.0.1:" + std::to_string(first) + "/#access_token=1";
    EXPECT_EQ(round_trip(first, callback("/cb", local("127.0.0.1", first), first_address)), "");
    EXPECT_EQ(m_events.wait_for(2),
        (std::vector<Event>{ { "oauth://url", "other", second_address }, { "oauth://url", "main", first_address } }));
}

// A port the test holds, so that nothing else can listen on it.
struct HeldPort {
    UniqueFd socket;
    std::uint16_t port;
};

HeldPort hold_port()
{
    // Port 0 lets the system choose a free port, and bound_port then reads back which one it was.
    auto socket = listen_on_loopback(0);
    EXPECT_TRUE(socket.is_ok());
    auto port = bound_port(socket.value().get());
    EXPECT_TRUE(port.is_ok());
    return { socket.release_value(), port.value() };
}

TEST_F(LoopbackServiceTest, PortsAreTriedInOrder)
{
    auto taken = hold_port();
    auto free = hold_port();
    auto free_port = free.port;
    free.socket.reset();

    auto port = start(Json{ { "ports", { taken.port, free_port } } });
    EXPECT_EQ(port, free_port);
    EXPECT_EQ(round_trip(port, get("/", local("localhost", port))), http_answer_of(built_in_page("localhost", port)));
}

TEST_F(LoopbackServiceTest, NoBindablePortFailsWithTheLastError)
{
    auto first = hold_port();
    auto second = hold_port();
    auto started = m_service.start(Json{ { "ports", { first.port, second.port } } }, "main");
    ASSERT_TRUE(started.is_error());
    EXPECT_EQ(started.error().message, std::system_category().message(EADDRINUSE));
}

struct ConfigCase {
    char const* name;
    Json config;
    char const* named; // what the error text has to mention
};

// The bridge has checked the kinds of the arguments; what is left is what is inside them.
TEST_F(LoopbackServiceTest, ArgumentErrorsNameTheArgument)
{
    ConfigCase const cases[] = { ConfigCase{ "ports not a list", { { "ports", 8080 } }, "`config.ports`" },
        ConfigCase{ "ports empty", { { "ports", Json::array() } }, "`config.ports`" },
        ConfigCase{ "port too large", { { "ports", { 65536 } } }, "`config.ports`" },
        ConfigCase{ "negative port", { { "ports", { -1 } } }, "`config.ports`" },
        ConfigCase{ "fractional port", { { "ports", { 80.5 } } }, "`config.ports`" },
        ConfigCase{ "response not text", { { "response", 1 } }, "`config.response`" } };
    for (auto const& argument : cases) {
        SCOPED_TRACE(argument.name);
        auto started = m_service.start(argument.config, "main");
        ASSERT_TRUE(started.is_error());
        EXPECT_THAT(started.error().message, testing::HasSubstr(argument.named));
    }
    for (double port : { -1.0, 65536.0, 80.5 }) {
        auto cancelled = LoopbackService::cancel(port);
        ASSERT_TRUE(cancelled.is_error()) << port;
        EXPECT_THAT(cancelled.error().message, testing::HasSubstr("`port`")) << port;
    }
}

// --- What the listener survives ------------------------------------------------------------------

struct BadRequestCase {
    char const* name;
    std::string bytes;
};

std::string too_many_headers()
{
    std::string request = "GET /cb HTTP/1.1\r\nHost: localhost\r\n";
    // With Host and Full-Url this makes 34 header lines. Full-Url comes last, so a reader that
    // simply stopped at some limit would never see it.
    for (int i = 0; i < 32; ++i)
        request += "X-Filler: " + std::to_string(i) + "\r\n";
    return request + "Full-Url: http://localhost/#access_token=x\r\n\r\n";
}

TEST_F(LoopbackServiceTest, BadRequestIsClosedWithoutAnswerAndTheListenerGoesOn)
{
    // The TLS bytes contain zeros, which would end a C string, so their length of 11 is given.
    // HTTP allows no blank between a header's name and its colon, which makes that case malformed
    // although it looks like a callback.
    BadRequestCase const cases[] = { BadRequestCase{ "garbage", "hello there\r\n\r\n" },
        BadRequestCase{ "too many headers", too_many_headers() },
        BadRequestCase{ "TLS hello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) },
        BadRequestCase{ "blank before colon", "GET /cb HTTP/1.1\r\nFull-Url : http://localhost/\r\n\r\n" },
        BadRequestCase{ "nothing", "" } };
    // One listener takes all the cases. The ordinary page request after each of them proves that
    // it is still serving.
    auto port = start();
    for (auto const& bad : cases) {
        SCOPED_TRACE(bad.name);
        EXPECT_EQ(round_trip(port, bad.bytes), "");
        EXPECT_EQ(
            round_trip(port, get("/", local("localhost", port))), http_answer_of(built_in_page("localhost", port)));
    }
    EXPECT_THAT(m_events.events(), IsEmpty());
}

TEST(LoopbackListener, SilentConnectionDoesNotHoldUpTheRedirect)
{
    RecordingEmitter events;
    RecordingLog log;
    // Created directly, because the service offers no way to set io_timeout. With 200 ms the test
    // need not sit through the default three seconds.
    auto listener = LoopbackListener::create({},
        ListenerContext{ .events = events,
            .log = log.sink(),
            .site_url = std::string(site_url),
            .window_label = "main",
            .io_timeout = 200ms });
    ASSERT_TRUE(listener.is_ok()) << listener.error().message;
    auto port = listener.value()->port();

    // Connected first and kept open without sending. Connections are served one at a time, so the
    // page request below is answered only after this one has timed out.
    auto silent = connect_to(port);
    ASSERT_TRUE(silent.is_ok());
    EXPECT_EQ(round_trip(port, get("/", local("localhost", port))), http_answer_of(built_in_page("localhost", port)));
    // No wait is needed: the timeout is logged before the next connection is served, and that one
    // has already been answered.
    EXPECT_THAT(
        log.lines(), Contains("Error reading incoming connection: " + std::system_category().message(ETIMEDOUT)));
}

TEST(LoopbackListener, ClosedConnectionDoesNotEndTheProcess)
{
    RecordingEmitter events;
    RecordingLog log;
    // A page too large to vanish into the socket buffers, so that the writes go on after the close.
    auto listener = LoopbackListener::create({ .ports = std::nullopt, .response = std::string(8 << 20, 'x') },
        ListenerContext{
            .events = events, .log = log.sink(), .site_url = std::string(site_url), .window_label = "main" });
    ASSERT_TRUE(listener.is_ok()) << listener.error().message;
    auto port = listener.value()->port();

    {
        auto connection = connect_to(port);
        ASSERT_TRUE(connection.is_ok());
        auto request = get("/", local("localhost", port));
        // The request is sent whole, but the answer is never read; the connection closes at the
        // end of this block.
        ASSERT_EQ(::send(connection.value().get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
        // The browser gives up before the page arrives; the listener's next write then meets a
        // broken pipe, which by default would raise SIGPIPE and end the process.
    }
    // Only the start of the line is fixed, since the system's reason after it can differ with the
    // moment of the close.
    EXPECT_THAT(log.wait_for("Error writing the sign-in page: "),
        Contains(testing::StartsWith("Error writing the sign-in page: ")));
    // A listener that still takes /exit shows that the failed write ended neither its thread nor
    // the process.
    EXPECT_EQ(round_trip(port, get("/exit", local("localhost", port))), "");
}

} // namespace
} // namespace quorvel::loopback
