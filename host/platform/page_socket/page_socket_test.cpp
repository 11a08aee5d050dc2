/*
 * Tests a framed stream protocol on Unix sockets between a host and the process that shows its
 * pages. The frame reader is tested on bytes alone, then the host's end against a Peer that parses
 * frames by itself, then the client's end on a socket pair, and at last both real ends together.
 * Everything but the workers and the watchdog runs on the test's own thread: pump_until turns the
 * main loop, and its condition usually moves the peer's bytes too, so neither side advances unless
 * a test pumps. The large sizes are chosen to overfill a socket's buffer, a frame's limit or the
 * host's queue.
 */
#include "platform/page_socket/page_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/unique_fd.h"
#include "platform/page_socket/page_socket_client.h"
#include "platform/page_socket/page_socket_frames.h"

namespace quorvel::platform {
namespace {

namespace frames = page_socket;

TEST(PageSocketFrames, RequestsAndAnswersSurviveAnySplitOfTheStream)
{
    // Two requests with an answer between them, so the reader has to find the frame borders from
    // the lengths alone. The last request has an empty text, which leaves a payload that is
    // nothing but its header and must still come out as a frame.
    auto stream = frames::encode_request(7, 0x1122334455667788ULL, R"({"operation":"store|get"})")
        + frames::encode_answer(7, R"({"ok":true,"value":null})") + frames::encode_request(8, 1, "");
    // Fed whole, a byte at a time, and in uneven pieces: the same three payloads.
    for (std::size_t piece : { stream.size(), std::size_t{ 1 }, std::size_t{ 5 } }) {
        frames::FrameReader reader;
        std::vector<std::string> payloads;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.append(stream.data() + at, std::min(piece, stream.size() - at));
            // One append can complete several frames or none. Fed whole, the first append yields
            // all three payloads here; fed a byte at a time, most appends yield nothing and the
            // loop ends at once.
            while (auto frame = reader.next()) {
                EXPECT_FALSE(frame->oversized);
                payloads.push_back(frame->payload);
            }
        }
        ASSERT_EQ(payloads.size(), 3U) << "pieces of " << piece;
        auto first = frames::decode_request(payloads[0]);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->id, 7U);
        EXPECT_EQ(first->page, 0x1122334455667788ULL);
        EXPECT_EQ(first->text, R"({"operation":"store|get"})");
        auto answer = frames::decode_answer(payloads[1]);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->id, 7U);
        EXPECT_EQ(answer->text, R"({"ok":true,"value":null})");
        auto empty = frames::decode_request(payloads[2]);
        ASSERT_TRUE(empty.has_value());
        EXPECT_EQ(empty->text, "");
    }
}

TEST(PageSocketFrames, ShortPayloadsAreRefused)
{
    // A request's header is 12 bytes, a 4-byte id and an 8-byte page, and this text has 11. An
    // answer's header is the id alone, so 3 bytes fall short of it in the same way.
    EXPECT_FALSE(frames::decode_request("123456789AB").has_value()); // one byte short of a header
    EXPECT_FALSE(frames::decode_answer("123").has_value());
}

TEST(PageSocketFrames, AFrameOverTheLimitIsSkippedKeepingOnlyItsHeaderAndTheStreamReadsOn)
{
    // The text alone already has max_payload bytes, so the request's header takes the second frame
    // over the limit. The frames after it prove that the reader counted the skipped bytes exactly:
    // one byte off and it would take text for a length.
    auto stream = frames::encode_request(7, 1, "before")
        + frames::encode_request(9, 3, std::string(frames::max_payload, 'x')) + frames::encode_answer(7, "after")
        + frames::encode_request(8, 1, "");
    // Pieces that split the oversized frame's length and header, and ones that end inside it.
    for (std::size_t piece : { stream.size(), std::size_t{ 7 }, std::size_t{ 4099 }, std::size_t{ 65536 } }) {
        // Pieces of 7 cut the oversized header: the first frame takes 4 + 12 + 6 = 22 bytes, so
        // the second one's header lies at bytes 26 to 37, and the pieces end at 28 and 35. The
        // reader has to gather it over several appends.
        frames::FrameReader reader;
        std::vector<frames::Frame> read;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.append(stream.data() + at, std::min(piece, stream.size() - at));
            while (auto frame = reader.next())
                read.push_back(std::move(*frame));
        }
        ASSERT_EQ(read.size(), 4U) << "pieces of " << piece;
        EXPECT_FALSE(read[0].oversized);
        EXPECT_EQ(frames::decode_request(read[0].payload)->text, "before");
        ASSERT_TRUE(read[1].oversized);
        // The 12 bytes are the id and the page. They are kept so that whoever reads the frame can
        // still tell which request to answer with an error, without holding the text in memory.
        EXPECT_LE(read[1].payload.size(), 12U);
        auto header = frames::decode_request(read[1].payload);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->id, 9U);
        EXPECT_EQ(header->page, 3U);
        EXPECT_FALSE(read[2].oversized);
        EXPECT_EQ(frames::decode_answer(read[2].payload)->text, "after");
        EXPECT_EQ(frames::decode_request(read[3].payload)->id, 8U);
    }
}

// Runs the main loop until `done` or the time is up.
template<typename Done> bool pump_until(Done done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // The iteration does not wait for events, so that `done` is asked again soon even when the
        // loop is idle; peers driven from `done` depend on that. The short sleep keeps an idle
        // wait from spinning.
        if (g_main_context_iteration(nullptr, FALSE) == FALSE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asks once more, so a condition met just as the time ran out still counts. `done` is
    // therefore called again after it has first been true and must bear that.
    return done();
}

UniqueFd connect_to(std::string const& path)
{
    // Non-blocking, because Peer reads until the socket has nothing more: on a blocking socket
    // that last read would hold the thread the host's main loop needs.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    auto address = page_socket::unix_address(path);
    // Connecting to a listening Unix socket succeeds once the connection is queued, before the
    // host has accepted it, so this needs no turn of the main loop. On failure the descriptor
    // closes here and the caller gets an empty one to check for.
    if (!address || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0)
        return {};
    return fd;
}

// The other end of a connection, driven by the test and never waiting: what it sends goes out as
// the socket takes it, what it has received is cut into payloads here (not by the reader under
// test), answers and scripts apart; `closed` once the other side hung up.
struct Peer {
    explicit Peer(UniqueFd connected)
        : fd(std::move(connected))
    {
    }
    UniqueFd fd;
    // Bytes are only added here and never dropped; `sent` counts how many of them the socket has
    // taken, so a partial write resumes at that offset.
    std::string unsent;
    std::size_t sent = 0;
    std::string received;
    std::vector<std::string> payloads;
    std::vector<frames::Answer> answers;
    std::vector<frames::Request> scripts; // id 0
    bool closed = false;

    // Only queues the bytes. They leave in write_some or exchange, so a test has to call one of
    // these, usually inside pump_until.
    void send(std::string const& bytes) { unsent += bytes; }

    void write_some()
    {
        while (sent < unsent.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; the signal it would
            // raise otherwise ends the whole test program. A full buffer also comes back as an
            // error, and the rest then waits for the next call.
            auto wrote = ::send(fd.get(), unsent.data() + sent, unsent.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote <= 0)
                return;
            sent += static_cast<std::size_t>(wrote);
        }
    }

    void read_available()
    {
        char buffer[65536];
        for (;;) {
            // Zero means the other side has ended the stream, and a negative result is mostly that
            // nothing is there yet. Both end the loop, but bytes read before them are still cut
            // into payloads below, so the last frames before a hang-up are not lost.
            auto got = ::read(fd.get(), buffer, sizeof buffer);
            if (got == 0)
                closed = true;
            if (got <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(got));
        }
        std::size_t at = 0;
        std::uint32_t length = 0;
        while (received.size() - at >= sizeof length) {
            std::memcpy(&length, received.data() + at, sizeof length);
            // A frame that has not arrived whole stays in `received` together with its length and
            // is looked at again on the next call. With a length of 18 and 20 bytes received, 16
            // follow the length, so the loop stops without moving `at`.
            if (received.size() - at - sizeof length < length)
                break;
            auto payload = received.substr(at + sizeof length, length);
            at += sizeof length + length;
            // Scripts are sorted out first because they are laid out as requests, with a page
            // after the id, and must not be counted as answers. Every payload also goes into
            // `payloads`, which is where ClientOnAPair finds the requests when the peer plays the
            // host.
            if (frames::is_script(payload))
                scripts.push_back(*frames::decode_request(payload));
            else if (auto answer = frames::decode_answer(payload))
                answers.push_back(*answer);
            payloads.push_back(std::move(payload));
        }
        received.erase(0, at);
    }

    void exchange()
    {
        write_some();
        read_available();
    }

    // Two answers with one id fold into the later one here, so callers wait on the size of
    // `answers` first, which does count duplicates.
    std::map<std::uint32_t, std::string> answers_by_id() const
    {
        std::map<std::uint32_t, std::string> by_id;
        for (auto const& answer : answers)
            by_id[answer.id] = answer.text;
        return by_id;
    }
};

// Hangs up `fd` if the test is still running after `limit`: a host stuck writing to it is then
// freed, and the test fails instead of hanging.
class Watchdog {
public:
    Watchdog(int fd, std::chrono::seconds limit)
        : m_thread([this, fd, limit] {
            std::unique_lock lock(m_mutex);
            // Waiting with the condition ignores stray wake-ups and returns false only when the
            // limit has passed with the test still running. The shutdown ends the connection but
            // does not close the descriptor, which stays its owner's to close.
            if (!m_finished.wait_for(lock, limit, [this] { return m_done; })) {
                m_fired = true;
                ::shutdown(fd, SHUT_RDWR);
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            // The flag is set under the lock so that the thread cannot miss it between testing the
            // condition and going to sleep; it would then sleep out the whole limit and fire.
            std::lock_guard const guard(m_mutex);
            m_done = true;
        }
        m_finished.notify_all();
        // The thread uses this object's members and the descriptor, so it has to end before they
        // go. Where a test declares its Peer before the watchdog, the descriptor is still open at
        // this point.
        m_thread.join();
    }
    Watchdog(Watchdog const&) = delete;
    Watchdog& operator=(Watchdog const&) = delete;
    bool fired()
    {
        std::lock_guard const guard(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    bool m_fired = false;
    // Declared last because the thread starts inside the constructor and uses the members above at
    // once; they have to be constructed before it.
    std::thread m_thread;
};

// A 10 ms timer on the main loop: the longest gap between its runs is how long the loop was held.
class Heartbeat {
public:
    Heartbeat()
        : m_source(g_timeout_add(10, beat, this))
    {
    }
    ~Heartbeat() { g_source_remove(m_source); }
    Heartbeat(Heartbeat const&) = delete;
    Heartbeat& operator=(Heartbeat const&) = delete;
    std::chrono::milliseconds longest_gap() const
    {
        // Counts the gap still open as well. If the loop was held and no beat has run since,
        // m_longest does not know of it yet.
        auto since_last = std::chrono::steady_clock::now() - m_last;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(m_longest, since_last));
    }

private:
    static gboolean beat(gpointer self)
    {
        auto& heart = *static_cast<Heartbeat*>(self);
        auto now = std::chrono::steady_clock::now();
        heart.m_longest = std::max(heart.m_longest, now - heart.m_last);
        heart.m_last = now;
        // Keeps the timer alive until the destructor removes it by its id. The timer holds a bare
        // pointer to this object, which is also why it cannot be copied.
        return G_SOURCE_CONTINUE;
    }
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration m_longest{};
    guint m_source;
};

// Larger than what a Unix socket buffers (about 200 KiB by default), so a write of it waits for
// the reader.
constexpr std::size_t larger_than_a_socket_buffer = 4U << 20U;

std::size_t send_buffer_size(int fd)
{
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length);
    return static_cast<std::size_t>(size);
}

// Follows requests from one connection to the handler of the page they name and back. The handler
// hands each answer to a new thread, so the answers may arrive in either order and are compared by
// id, while `received` is filled by the handler itself and keeps the order of sending.
TEST(PageSocket, RequestsReachTheirPagesHandlerAndAnswersComeBackFromAnyThread)
{
    std::string const image = "not really a shared object";
    auto opened = PageSocket::open({ reinterpret_cast<unsigned char const*>(image.data()), image.size() });
    ASSERT_TRUE(opened.is_ok()) << opened.error().message;
    auto& socket = *opened.value();

    // The folder is the user's alone and holds the extension as given.
    struct stat folder { };
    ASSERT_EQ(::stat(socket.extension_folder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700U);
    std::ifstream written(socket.extension_folder() + "/libquorvel-page.so", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), image);

    std::vector<std::string> received;
    std::vector<std::thread> answering;
    int owner_key = 0;
    EXPECT_FALSE(socket.run_script(&owner_key, "unknown page")); // WebKit's way then
    // The key's address is the name under which run_script and remove_page find this page later.
    // The first function tells which page numbers are its own, and the second gets the text of
    // their requests.
    socket.add_page(
        &owner_key, [](std::uint64_t page) { return page == 42; },
        [&](std::string const& text, PageSocket::Answer const& answer) {
            received.push_back(text);
            // As a worker answers: from its own thread, after the handler has returned.
            answering.emplace_back([answer, text] { answer("answer to " + text); });
        });

    Peer peer{ connect_to(socket.socket_path()) };
    ASSERT_TRUE(peer.fd);
    // The request for page 99 sits between two that are answered, so passing over it must not stop
    // the stream. It gets no answer, which is why the wait below is for two.
    auto requests = frames::encode_request(1, 42, "first") + frames::encode_request(2, 99, "nobody's")
        + frames::encode_request(3, 42, "second");
    ASSERT_EQ(::write(peer.fd.get(), requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));

    ASSERT_TRUE(pump_until([&] {
        peer.read_available();
        return peer.answers.size() == 2;
    }));
    for (auto& thread : answering)
        thread.join();
    EXPECT_EQ(received, (std::vector<std::string>{ "first", "second" }));
    std::map<std::uint32_t, std::string> answers;
    for (auto const& answer : peer.answers)
        answers[answer.id] = answer.text;
    EXPECT_EQ(answers, (std::map<std::uint32_t, std::string>{ { 1, "answer to first" }, { 3, "answer to second" } }));

    // The host's scripts for the page go back the way its requests came, naming the page.
    ASSERT_TRUE(socket.run_script(&owner_key, "window.ran = true;"));
    ASSERT_TRUE(pump_until([&] {
        peer.read_available();
        return !peer.scripts.empty();
    }));
    EXPECT_EQ(peer.scripts[0].page, 42U);
    EXPECT_EQ(peer.scripts[0].text, "window.ran = true;");

    // A removed page is no one's: its requests go unanswered, as a refused message does. The
    // request to another page after it shows when the host has read both.
    socket.remove_page(&owner_key);
    int other_key = 0;
    bool other_reached = false;
    socket.add_page(
        &other_key, [](std::uint64_t page) { return page == 43; },
        [&](std::string const&, PageSocket::Answer const&) { other_reached = true; });
    auto late = frames::encode_request(4, 42, "late") + frames::encode_request(5, 43, "other");
    ASSERT_EQ(::write(peer.fd.get(), late.data(), late.size()), static_cast<ssize_t>(late.size()));
    ASSERT_TRUE(pump_until([&] { return other_reached; }));
    EXPECT_EQ(received.size(), 2U);

    // The folder goes with the socket.
    auto folder_path = socket.extension_folder();
    opened.value().reset();
    EXPECT_FALSE(std::filesystem::exists(folder_path));
}

TEST(PageSocket, APeerThatDoesNotReadHoldsNeitherTheMainLoopNorWhatIsSentToIt)
{
    auto opened = PageSocket::open({});
    ASSERT_TRUE(opened.is_ok()) << opened.error().message;
    auto& socket = *opened.value();
    std::string const answer_text(larger_than_a_socket_buffer, 'a');
    std::vector<std::thread> workers;
    int key = 0;
    socket.add_page(
        &key, [](std::uint64_t page) { return page == 42; },
        [&](std::string const&, PageSocket::Answer const& answer) {
            // The answer text is taken by reference, as it is 4 MiB and outlives the workers,
            // which are joined before the test ends.
            workers.emplace_back([answer, &answer_text] { answer(answer_text); });
        });
    Peer peer{ connect_to(socket.socket_path()) };
    ASSERT_TRUE(peer.fd);
    // The test means something only if one answer cannot fit in the socket, so this checks the
    // machine's real buffer size against the 4 MiB.
    ASSERT_GT(larger_than_a_socket_buffer, send_buffer_size(peer.fd.get()));
    // Ten seconds is less than pump_until's twenty, so if a write holds the main loop, the hang-up
    // frees it and the test goes on to report the failure.
    Watchdog watchdog(peer.fd.get(), std::chrono::seconds(10));
    Heartbeat heartbeat;

    // The page's request ties it to the connection; the answer, from a worker, fills the socket.
    peer.send(frames::encode_request(1, 42, "the request"));
    // Calls write_some and not exchange: the request has to go out, but the peer must not read, or
    // the socket would not stay full.
    ASSERT_TRUE(pump_until([&] {
        peer.write_some();
        return !workers.empty();
    }));
    // Scripts (events, callbacks) for the page while its web process reads nothing.
    std::vector<std::string> scripts;
    for (char fill : { 'b', 'c', 'd' }) {
        scripts.emplace_back(larger_than_a_socket_buffer, fill);
        EXPECT_TRUE(socket.run_script(&key, scripts.back()));
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // The result is of no interest; this only keeps the loop turning for 300 ms, so that the
    // heartbeat can show whether writes hold it. The beat is due every 10 ms and 1500 ms allows
    // for a slow machine, while a write waiting for the reader would last until the watchdog's ten
    // seconds.
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_LT(heartbeat.longest_gap(), std::chrono::milliseconds(1500));

    // Once the peer reads, all of it arrives whole, the scripts in their order.
    EXPECT_TRUE(pump_until([&] {
        peer.read_available();
        return peer.answers.size() == 1 && peer.scripts.size() == scripts.size();
    }));
    for (auto& worker : workers)
        worker.join();
    EXPECT_FALSE(watchdog.fired());
    ASSERT_EQ(peer.answers.size(), 1U);
    EXPECT_EQ(peer.answers[0].id, 1U);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of text.
    EXPECT_TRUE(peer.answers[0].text == answer_text) << peer.answers[0].text.size() << " bytes";
    ASSERT_EQ(peer.scripts.size(), scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i)
        EXPECT_TRUE(peer.scripts[i].text == scripts[i]) << "script " << i;
}

// Sends 4 MiB each way at the same time. Neither direction fits in a buffer, so the host has to go
// on reading the second request while its first answer is only partly written; if it finished one
// before taking up the other, both sides could end up waiting.
TEST(PageSocket, ALargeRequestAndALargeAnswerCrossing)
{
    auto opened = PageSocket::open({});
    ASSERT_TRUE(opened.is_ok()) << opened.error().message;
    auto& socket = *opened.value();
    std::string const large(larger_than_a_socket_buffer, 'q');
    int key = 0;
    // Answered at once, on the main loop, as refused requests and window operations are.
    socket.add_page(
        &key, [](std::uint64_t page) { return page == 42; },
        [&](std::string const& text, PageSocket::Answer const& answer) {
            answer(text == "send me a lot" ? large : std::to_string(text.size()) + " bytes");
        });
    Peer peer{ connect_to(socket.socket_path()) };
    ASSERT_TRUE(peer.fd);
    Watchdog watchdog(peer.fd.get(), std::chrono::seconds(10));

    // The large answer to the first is on its way while the second is still being written.
    peer.send(frames::encode_request(1, 42, "send me a lot") + frames::encode_request(2, 42, large));
    EXPECT_TRUE(pump_until([&] {
        peer.exchange();
        // A hang-up ends the wait as well, so a lost connection shows at once in the checks below
        // and not after the full time limit.
        return peer.answers.size() == 2 || peer.closed;
    }));
    EXPECT_FALSE(watchdog.fired());
    auto answers = peer.answers_by_id();
    EXPECT_TRUE(answers[1] == large) << answers[1].size() << " bytes";
    EXPECT_EQ(answers[2], std::to_string(large.size()) + " bytes");
}

TEST(PageSocket, FramesOverTheLimitAreAnsweredWithAnErrorAndTheConnectionStays)
{
    auto opened = PageSocket::open({});
    ASSERT_TRUE(opened.is_ok()) << opened.error().message;
    auto& socket = *opened.value();
    std::vector<std::string> handled;
    int key = 0;
    socket.add_page(
        &key, [](std::uint64_t page) { return page == 42; },
        [&](std::string const& text, PageSocket::Answer const& answer) {
            // Long texts are noted by their size only. A request over the limit that did reach the
            // handler would then show as a short entry in the comparison.
            handled.push_back(text.size() > 64 ? std::to_string(text.size()) + " bytes" : text);
            // An answer text of max_payload bytes is over the limit once its id is added, so the
            // handler's own answer is replaced by an error under the same id, 6.
            answer(text == "answer too large" ? std::string(frames::max_payload, 'y') : "answer to " + text);
        });
    Peer peer{ connect_to(socket.socket_path()) };
    ASSERT_TRUE(peer.fd);
    Watchdog watchdog(peer.fd.get(), std::chrono::seconds(10));

    // This one is answered without the handler, which is why `handled` below has only two entries.
    // The host can still name id 5 because the reader keeps an oversized frame's header.
    peer.send(frames::encode_request(5, 42, std::string(frames::max_payload, 'x')));
    peer.send(frames::encode_request(6, 42, "answer too large"));
    peer.send(frames::encode_request(7, 42, "after them"));
    EXPECT_TRUE(pump_until([&] {
        peer.exchange();
        return peer.answers.size() == 3 || peer.closed;
    }));
    EXPECT_FALSE(watchdog.fired());
    EXPECT_FALSE(peer.closed);
    EXPECT_EQ(handled, (std::vector<std::string>{ "answer too large", "after them" }));
    EXPECT_EQ(peer.answers_by_id(),
        (std::map<std::uint32_t, std::string>{
            { 5, R"({"ok":false,"value":"the request is larger than the page socket's limit of 8 MiB"})" },
            { 6, R"({"ok":false,"value":"the answer is larger than the page socket's limit of 8 MiB"})" },
            { 7, "answer to after them" } }));

    // A script over the limit goes WebKit's way; the socket still takes the next one.
    EXPECT_FALSE(socket.run_script(&key, std::string(frames::max_payload, 's')));
    EXPECT_TRUE(socket.run_script(&key, "window.ran = true;"));
    EXPECT_TRUE(pump_until([&] {
        peer.read_available();
        return !peer.scripts.empty();
    }));
    // Exactly one script shows that no part of the refused one went out before it; stray bytes
    // would also have broken the framing of this one.
    ASSERT_EQ(peer.scripts.size(), 1U);
    EXPECT_EQ(peer.scripts[0].text, "window.ran = true;");
}

TEST(PageSocket, APeerThatNeverReadsIsHungUpOnOnceTooMuchWaitsForIt)
{
    auto opened = PageSocket::open({});
    ASSERT_TRUE(opened.is_ok()) << opened.error().message;
    auto& socket = *opened.value();
    int key = 0;
    socket.add_page(
        &key, [](std::uint64_t page) { return page == 42; },
        [](std::string const&, PageSocket::Answer const& answer) { answer("tied"); });
    Peer peer{ connect_to(socket.socket_path()) };
    ASSERT_TRUE(peer.fd);
    Watchdog watchdog(peer.fd.get(), std::chrono::seconds(10));
    // The host can send a page's scripts only over a connection it knows the page by, and it
    // learns that from a request. The answer shows that this has happened before the scripts
    // start.
    peer.send(frames::encode_request(1, 42, "tie the page to this connection"));
    ASSERT_TRUE(pump_until([&] {
        peer.exchange();
        return !peer.answers.empty();
    }));

    // Small enough that a few whole ones fit in the socket's buffer.
    constexpr std::size_t script_size = 64U << 10U;
    std::size_t taken = 0;
    // The count's bound ends the loop even if the host never refuses; the 64 extra scripts, 4 MiB
    // in all, leave room for what the socket itself buffers. Each script is filled with a letter
    // by its number, so number 26 is all 'a' again, and the order can be checked later.
    while (taken < frames::max_queued / script_size + 64
        && socket.run_script(&key, std::string(script_size, static_cast<char>('a' + taken % 26))))
        ++taken;
    EXPECT_FALSE(watchdog.fired());
    // The queue's worth was taken (what the socket buffers comes on top), then no more.
    EXPECT_GE(taken, frames::max_queued / script_size - 1);
    // Staying under the loop's bound proves that a refusal ended it. The lower bound is one script
    // short of the plain quotient because each frame also carries its length and header, so
    // slightly fewer fit in the queue.
    EXPECT_LT(taken, frames::max_queued / script_size + 64);
    EXPECT_FALSE(socket.run_script(&key, "after the hang-up"));

    // The peer gets what had reached its socket, then the end (which settles what its pages wait
    // for; the host's later scripts go WebKit's way).
    EXPECT_TRUE(pump_until([&] {
        peer.read_available();
        return peer.closed;
    }));
    EXPECT_FALSE(peer.scripts.empty());
    // What arrived has to be an unbroken run from the first script on. A frame cut off by the
    // hang-up stays in the peer's `received` and is not counted as a script.
    for (std::size_t i = 0; i < peer.scripts.size(); ++i)
        EXPECT_TRUE(peer.scripts[i].text == std::string(script_size, static_cast<char>('a' + i % 26)))
            << "script " << i;
}

// The web process's end (page_socket_client.h), with the test as the host on a socket pair.
struct ClientOnAPair {
    ClientOnAPair()
    {
        // Both ends live on this one thread and do not block, so a test has to pump the main loop
        // for the client and call exchange for the host in turn.
        int ends[2] = { -1, -1 };
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
        host = std::make_unique<Peer>(UniqueFd(ends[1]));
        client = std::make_unique<frames::Client>(UniqueFd(ends[0]),
            [this](std::uint64_t page, std::string const& script) { ran.emplace_back(page, script); });
    }
    // Each request's answers by the name the test gave it: exactly one each is right. The ones
    // the client refused (for the page to send another way) are in `refused` instead.
    void request(std::string const& name, std::string const& text, std::function<void()> then = {})
    {
        // The answer is noted before `then` runs, so code that sends again from there already
        // finds this request settled. A list per name, and not a single value, is what makes a
        // second answer visible.
        bool taken = client->request(1, text, [this, name, then = std::move(then)](std::string const& answer) {
            settled[name].push_back(answer);
            if (then)
                then();
        });
        if (!taken)
            refused.push_back(name);
    }
    // The requests as the host received them.
    std::vector<frames::Request> requests() const
    {
        // In the order of arrival, so that requests()[1] is the second one sent. Tests take the
        // ids from here, as the client picks them itself.
        std::vector<frames::Request> all;
        for (auto const& payload : host->payloads)
            all.push_back(*frames::decode_request(payload));
        return all;
    }

    std::unique_ptr<Peer> host;
    std::vector<std::pair<std::uint64_t, std::string>> ran;
    std::map<std::string, std::vector<std::string>> settled;
    std::vector<std::string> refused;
    // Declared last so that it is destroyed first: its callbacks write to the members above, which
    // have to outlive it.
    std::unique_ptr<frames::Client> client;
};

std::string const lost_envelope = R"({"ok":false,"value":"the connection to the host closed before the answer came"})";

TEST(PageSocketClient, WhenTheConnectionEndsWhatWaitsFailsWithAnErrorAndLaterRequestsAreLeftForWebKitsWay)
{
    struct Ending {
        char const* name;
        std::function<void(ClientOnAPair&)> end;
    };
    Ending const endings[] = {
        { "the host hangs up", [](ClientOnAPair& pair) { pair.host->fd.reset(); } },
        { "the host stops reading and too much waits",
            [](ClientOnAPair& pair) {
                // Just under the limit with its header, so each filler is a frame the client
                // accepts and only the amount waiting can end the connection. The loop asks
                // connected() each time, so no filler is sent after the end, and 16 bounds it if
                // the end never comes.
                std::string const text(frames::max_payload - 64, 'z');
                for (int i = 0; i < 16 && pair.client->connected(); ++i)
                    pair.request("filler", text);
            } },
    };
    for (auto const& ending : endings) {
        SCOPED_TRACE(ending.name);
        ClientOnAPair pair;
        // The page's code run by the first one's settling sends again.
        pair.request("first", "first", [&] { pair.request("sent while settling", "again"); });
        pair.request("second", "second");
        pair.request("third", "third");
        ASSERT_TRUE(pump_until([&] {
            pair.host->exchange();
            return pair.host->payloads.size() == 3;
        }));
        // Only the second of three is answered, so the ending finds one request settled between
        // two that wait, and must fail those two without touching it.
        pair.host->send(frames::encode_answer(pair.requests()[1].id, "answer to second"));
        ASSERT_TRUE(pump_until([&] {
            pair.host->exchange();
            return pair.settled.contains("second");
        }));

        ending.end(pair);
        EXPECT_TRUE(pump_until([&] { return !pair.client->connected(); }));
        // The whole list is compared, so a request settled twice fails as surely as one never
        // settled.
        EXPECT_EQ(pair.settled["first"], std::vector{ lost_envelope });
        EXPECT_EQ(pair.settled["second"], std::vector<std::string>{ "answer to second" });
        EXPECT_EQ(pair.settled["third"], std::vector{ lost_envelope });
        for (auto const& filler : pair.settled["filler"])
            EXPECT_EQ(filler, lost_envelope);

        // What is asked once the connection has ended (even by a page settling) is refused, never
        // settled and never sent, for the page to send it by WebKit's messages.
        pair.request("after", "after");
        // No filler is in this list: the request that makes too much wait still counts as taken
        // and is settled with the error. The order holds because the first request settles while
        // the connection ends, before "after" is asked.
        EXPECT_EQ(pair.refused, (std::vector<std::string>{ "sent while settling", "after" }));
        EXPECT_FALSE(pair.settled.contains("sent while settling"));
        EXPECT_FALSE(pair.settled.contains("after"));
        // Where the host hung up, its end is closed and this adds nothing. Where it had stopped
        // reading, this takes in what the client had already written, so the check below covers
        // that too.
        pair.host->exchange();
        for (auto const& request : pair.requests())
            EXPECT_TRUE(request.text != "again" && request.text != "after");
    }
}

TEST(PageSocketClient, FramesOverTheLimitSettleWithAnErrorAndTheConnectionStays)
{
    ClientOnAPair pair;
    // Nothing pumps the loop between this and the check, so the callback has to run before request
    // returns.
    pair.request("too large", std::string(frames::max_payload, 'x'));
    // Refused before anything is sent.
    EXPECT_EQ(pair.settled["too large"],
        std::vector<std::string>{
            R"({"ok":false,"value":"the request is larger than the page socket's limit of 8 MiB"})" });
    pair.request("large answer", "large answer");
    pair.request("small answer", "small answer");
    // Exactly two payloads, starting with "large answer", show that the oversized request never
    // reached the host.
    ASSERT_TRUE(pump_until([&] {
        pair.host->exchange();
        return pair.host->payloads.size() == 2;
    }));
    auto requests = pair.requests();
    EXPECT_EQ(requests[0].text, "large answer");
    EXPECT_EQ(requests[1].text, "small answer");

    // The stream is read in order, so waiting for the last answer is enough to know that the
    // oversized one and the script before it were dealt with. The script names page 7 while the
    // requests came from page 1; the client passes the number on as it is.
    pair.host->send(frames::encode_answer(requests[0].id, std::string(frames::max_payload, 'y'))
        + frames::encode_script(7, "window.ran = true;") + frames::encode_answer(requests[1].id, "fine"));
    EXPECT_TRUE(pump_until([&] {
        pair.host->exchange();
        return pair.settled.contains("small answer");
    }));
    EXPECT_EQ(pair.settled["large answer"],
        std::vector<std::string>{
            R"({"ok":false,"value":"the answer is larger than the page socket's limit of 8 MiB"})" });
    EXPECT_EQ(pair.settled["small answer"], std::vector<std::string>{ "fine" });
    EXPECT_EQ(pair.ran, (std::vector<std::pair<std::uint64_t, std::string>>{ { 7, "window.ran = true;" } }));
    EXPECT_TRUE(pair.client->connected());
}

TEST(PageSocketClient, LargeRequestsAnswersAndScriptsCrossWithTheHost)
{
    auto opened = PageSocket::open({});
    ASSERT_TRUE(opened.is_ok()) << opened.error().message;
    auto& socket = *opened.value();
    std::string const large(larger_than_a_socket_buffer, 'q');
    int key = 0;
    bool tied = false;
    socket.add_page(
        &key, [](std::uint64_t page) { return page == 42; },
        [&](std::string const& text, PageSocket::Answer const& answer) {
            tied = true;
            answer(text == "send me a lot" ? large : std::to_string(text.size()) + " bytes");
        });
    UniqueFd connected = connect_to(socket.socket_path());
    ASSERT_TRUE(connected);
    // The watchdog keeps the bare number, which stays valid when the descriptor is moved into the
    // client below.
    Watchdog watchdog(connected.get(), std::chrono::seconds(10));
    std::vector<std::string> ran;
    frames::Client client(
        std::move(connected), [&](std::uint64_t, std::string const& script) { ran.push_back(script); });
    std::map<std::string, std::string> settled;
    auto request = [&](std::string const& name, std::string const& text) {
        EXPECT_TRUE(client.request(42, text, [&settled, name](std::string const& answer) { settled[name] = answer; }));
    };

    request("a lot", "send me a lot");
    // run_script needs the page tied to the connection, which the first request does when it
    // arrives. Without this wait the script below could be refused.
    ASSERT_TRUE(pump_until([&] { return tied; }));
    request("large", large);
    // Now three transfers of 4 MiB are under way: the first answer and this script towards the
    // client, and the second request towards the host.
    ASSERT_TRUE(socket.run_script(&key, large));
    EXPECT_TRUE(pump_until([&] { return settled.size() == 2 && !ran.empty(); }));
    EXPECT_FALSE(watchdog.fired());
    EXPECT_TRUE(settled["a lot"] == large) << settled["a lot"].size() << " bytes";
    EXPECT_EQ(settled["large"], std::to_string(large.size()) + " bytes");
    ASSERT_EQ(ran.size(), 1U);
    EXPECT_TRUE(ran[0] == large);
}

// A folder as a run killed before its clean-up leaves it: the extension, and a socket that was
// listened on but no longer is.
std::string left_by_a_killed_run(std::string const& name, bool with_other_file)
{
    auto folder = std::string(g_get_user_runtime_dir()) + "/" + name;
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the folder is looked at.
    std::ofstream(folder + "/libquorvel-page.so") << "old";
    if (with_other_file)
        std::ofstream(folder + "/notes.txt") << "not ours";
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = page_socket::unix_address(folder + "/socket");
    // Closing a listener leaves its socket file behind, and a connection to it is then refused,
    // which sets it apart from one in use. Binding fails if the path already exists, so these
    // folders must not be left over from an earlier run.
    EXPECT_TRUE(address && ::bind(listener.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    return folder; // the listener closes here
}

TEST(PageSocket, FoldersOfEndedRunsAreRemovedButNotOnesInUseOrHoldingOtherFiles)
{
    auto running = PageSocket::open({});
    ASSERT_TRUE(running.is_ok()) << running.error().message;
    // Made after the first open and before the second, so it is the second that has to find them.
    // The folder with the other name holds the same files as the stale one, so only its name can
    // save it.
    auto stale = left_by_a_killed_run("quorvel-Stale1", false);
    auto kept = left_by_a_killed_run("quorvel-Extra1", true);
    auto other_name = left_by_a_killed_run("quorvel-other-program", false);

    auto next = PageSocket::open({});
    ASSERT_TRUE(next.is_ok()) << next.error().message;
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(running.value()->socket_path()));
    EXPECT_TRUE(std::filesystem::exists(kept + "/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(other_name + "/socket"));
    // These two are meant to survive, so the test removes them itself from the user's runtime
    // folder; otherwise the next run's bind would fail.
    std::filesystem::remove_all(kept);
    std::filesystem::remove_all(other_name);
}

} // namespace
} // namespace quorvel::platform
