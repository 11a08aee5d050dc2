/*
 * Checks the framing of page messages first on bare strings and then over a real Unix socket, with
 * the test in the page's role. The framing tests feed encoded bytes to a FrameReader and decode
 * the payloads it gives back. The socket tests open a PageSocket, connect a Peer to its path, and
 * take turns between running the main context and reading what the host has sent. Host and peer
 * share the test's thread there, so neither side may block. The last test plants left-over folders
 * in the user's runtime directory and checks which of them a new open removes.
 */
#include "platform/gtk/page_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "base/unique_fd.h"
#include "platform/gtk/page_socket_frames.h"

namespace quorvel::platform {
namespace {

namespace frames = page_socket;

TEST(PageSocketFrames, RequestsAndAnswersSurviveAnySplitOfTheStream)
{
    // Eight different bytes in the page number make a lost or swapped byte show up in the
    // comparison below.
    auto stream = frames::encode_request(7, 0x1122334455667788ULL, R"({"operation":"store|get"})")
        + frames::encode_answer(7, R"({"ok":true,"value":null})") + frames::encode_request(8, 1, "");
    // Fed whole, a byte at a time, and in uneven pieces: the same three payloads.
    for (std::size_t piece : { stream.size(), std::size_t{ 1 }, std::size_t{ 5 } }) {
        frames::FrameReader reader;
        std::vector<std::string> payloads;
        // The last piece may be shorter than the rest, hence the min: in steps of 5, a stream of
        // 5n+2 bytes ends with an append of 2.
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.append(stream.data() + at, std::min(piece, stream.size() - at));
            // Drained after every append, because one append can complete several frames (the
            // whole stream gives three) or none (most single bytes).
            while (auto payload = reader.next())
                payloads.push_back(*payload);
        }
        // An ASSERT, since the indexes below would run past the end of a shorter vector.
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
        // A request that is all header and no text is valid and must not be taken for a payload
        // cut short.
        EXPECT_EQ(empty->text, "");
        EXPECT_FALSE(reader.broken());
    }
}

TEST(PageSocketFrames, ShortPayloadsAndOversizedLengthsAreRefused)
{
    // Eleven bytes, so a request's header takes twelve.
    EXPECT_FALSE(frames::decode_request("123456789AB").has_value()); // one byte short of a header
    EXPECT_FALSE(frames::decode_answer("123").has_value());

    frames::FrameReader reader;
    // The smallest length that has to be refused. It is copied in as it lies in memory, so the
    // frame's length is in the machine's own byte order.
    std::uint32_t too_long = frames::max_payload + 1;
    std::string bytes(sizeof too_long, '\0');
    std::memcpy(bytes.data(), &too_long, sizeof too_long);
    bytes += "whatever follows";
    reader.append(bytes.data(), bytes.size());
    // An incomplete frame gives no payload either; broken() is what tells the two cases apart.
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_TRUE(reader.broken());
    // Nothing after a broken length is read, even a well-formed frame.
    auto good = frames::encode_answer(1, "x");
    reader.append(good.data(), good.size());
    EXPECT_FALSE(reader.next().has_value());
}

// Runs the main loop until `done` or a few seconds have passed.
template<typename Done> bool pump_until(Done done)
{
    // The steady clock keeps a change of the system time from cutting the wait short or stretching
    // it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // FALSE makes each iteration return at once. A blocking one could sleep past the deadline, and
    // it would not wake for data on the peer's descriptor, which is read by `done` and not by the
    // main context.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    // Asked once more, so a condition met by the very last iteration still counts.
    return done();
}

// Gives an empty descriptor on failure, which the tests check. The connection succeeds as soon as
// it is queued on the listening socket, so this works before the main loop has run to accept it.
UniqueFd connect_to(std::string const& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    auto address = page_socket::unix_address(path);
    if (!address || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0)
        return {};
    return fd;
}

// What the peer has received so far, as whole answers; `closed` once the host hung up.
struct Peer {
    explicit Peer(UniqueFd connected)
        : fd(std::move(connected))
    {
    }
    UniqueFd fd;
    frames::FrameReader reader;
    std::vector<frames::Answer> answers;
    std::vector<frames::Request> scripts; // id 0
    bool closed = false;

    // Reads until nothing is left, then sorts the whole frames. It depends on the non-blocking
    // descriptor from connect_to: on a blocking one the last read would stop the thread that also
    // has to run the host.
    void read_available()
    {
        char buffer[4096];
        for (;;) {
            auto got = ::read(fd.get(), buffer, sizeof buffer);
            // Zero is the end of the stream. A negative result usually means nothing has arrived
            // yet, so it ends the loop without marking the peer closed.
            if (got == 0)
                closed = true;
            if (got <= 0)
                break;
            reader.append(buffer, static_cast<std::size_t>(got));
        }
        while (auto payload = reader.next()) {
            // Scripts and answers share one stream and have different headers, so the kind must be
            // known before decoding.
            if (frames::is_script(*payload))
                scripts.push_back(*frames::decode_request(*payload));
            else
                answers.push_back(*frames::decode_answer(*payload));
        }
    }
};

TEST(PageSocket, RequestsReachTheirPagesHandlerAndAnswersComeBackFromAnyThread)
{
    std::string const image = "not really a shared object";
    auto opened = PageSocket::open({ reinterpret_cast<unsigned char const*>(image.data()), image.size() });
    ASSERT_TRUE(opened.is_ok()) << opened.error().message;
    auto& socket = *opened.value();

    // The folder is the user's alone and holds the extension as given.
    struct stat folder { };
    ASSERT_EQ(::stat(socket.extension_folder().c_str(), &folder), 0);
    // The mask drops the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(folder.st_mode & 0777, 0700U);
    std::ifstream written(socket.extension_folder() + "/libquorvel-page.so", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), image);

    std::vector<std::string> received;
    std::vector<std::thread> answering;
    // Its address is the page's key; the value plays no part.
    int owner_key = 0;
    EXPECT_FALSE(socket.run_script(&owner_key, "unknown page")); // WebKit's way then
    // Claims page 42 alone, which leaves request 2 below, for page 99, without a handler.
    socket.add_page(
        &owner_key, [](std::uint64_t page) { return page == 42; },
        [&](std::string const& text, PageSocket::Answer const& answer) {
            // Runs inside pump_until on the test's thread, so `received` needs no lock. The thread
            // gets copies of `answer` and `text`, because it may outlive the references passed
            // here.
            received.push_back(text);
            // As a worker answers: from its own thread, after the handler has returned.
            answering.emplace_back([answer, text] { answer("answer to " + text); });
        });

    Peer peer{ connect_to(socket.socket_path()) };
    ASSERT_TRUE(peer.fd);
    auto requests = frames::encode_request(1, 42, "first") + frames::encode_request(2, 99, "nobody's")
        + frames::encode_request(3, 42, "second");
    // A non-blocking write may take fewer bytes than asked, which would leave half a frame behind,
    // so the count is checked.
    ASSERT_EQ(::write(peer.fd.get(), requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));

    ASSERT_TRUE(pump_until([&] {
        peer.read_available();
        return peer.answers.size() == 2;
    }));
    // Two answers mean both threads have been started, so the vector no longer grows while it is
    // walked.
    for (auto& thread : answering)
        thread.join();
    EXPECT_EQ(received, (std::vector<std::string>{ "first", "second" }));
    // The two threads may answer in either order, so answers are compared by id, while `received`
    // keeps the order of the requests.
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
    // Still the two from before: "late" did not reach the removed handler.
    EXPECT_EQ(received.size(), 2U);

    // The folder goes with the socket.
    auto folder_path = socket.extension_folder();
    // Destroys the PageSocket that `socket` refers to, which is why the path was copied first.
    opened.value().reset();
    EXPECT_FALSE(std::filesystem::exists(folder_path));
}

// Sends the four length bytes and no payload, so the host has to judge by the length alone;
// waiting for the rest would run into the time limit.
TEST(PageSocket, APeerSendingAnImpossibleLengthIsHungUpOn)
{
    auto opened = PageSocket::open({});
    ASSERT_TRUE(opened.is_ok()) << opened.error().message;
    Peer peer{ connect_to(opened.value()->socket_path()) };
    ASSERT_TRUE(peer.fd);
    std::uint32_t too_long = frames::max_payload + 1;
    ASSERT_EQ(::write(peer.fd.get(), &too_long, sizeof too_long), static_cast<ssize_t>(sizeof too_long));
    EXPECT_TRUE(pump_until([&] {
        peer.read_available();
        return peer.closed;
    }));
}

// A folder as a run killed before its clean-up leaves it: the extension, and a socket that was
// listened on but no longer is.
std::string left_by_a_killed_run(std::string const& name, bool with_other_file)
{
    auto folder = std::string(g_get_user_runtime_dir()) + "/" + name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/libquorvel-page.so") << "old";
    if (with_other_file)
        std::ofstream(folder + "/notes.txt") << "not ours";
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = page_socket::unix_address(folder + "/socket");
    // Bind creates the socket file, and closing the descriptor does not delete it, so a later
    // connect finds the file but is refused. Bind also fails on a path that exists, so the folder
    // must not be left from an earlier run.
    EXPECT_TRUE(address && ::bind(listener.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    return folder; // the listener closes here
}

// Sets four folders against each other: one with a live listener, one stale, one stale with an
// extra file, and one stale under another kind of name. Just the second may go.
TEST(PageSocket, FoldersOfEndedRunsAreRemovedButNotOnesInUseOrHoldingOtherFiles)
{
    auto running = PageSocket::open({});
    ASSERT_TRUE(running.is_ok()) << running.error().message;
    auto stale = left_by_a_killed_run("quorvel-Stale1", false);
    auto kept = left_by_a_killed_run("quorvel-Extra1", true);
    auto other_name = left_by_a_killed_run("quorvel-other-program", false);

    // The clean-up under test happens in this second open, while the first socket is still
    // listening.
    auto next = PageSocket::open({});
    ASSERT_TRUE(next.is_ok()) << next.error().message;
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(running.value()->socket_path()));
    EXPECT_TRUE(std::filesystem::exists(kept + "/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(other_name + "/socket"));
    // These two outlive the open by design, so the test removes them itself.
    std::filesystem::remove_all(kept);
    std::filesystem::remove_all(other_name);
}

} // namespace
} // namespace quorvel::platform
