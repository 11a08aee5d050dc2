/*
 * Sends a rewrite to the client while the engine is still writing it. The content provider starts
 * a writer thread that runs the engine and posts event texts to an Outbox; the connection's thread
 * wakes for them, sends what has gathered and watches whether the reader is still there. The end
 * travels both ways: `finished` tells the connection that no more text will come, and
 * `reader_gone` tells the engine to stop.
 */
#include "core/rewrite_stream.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvel::server {

namespace {

using namespace std::chrono_literals;

// Proxies close connections that stay silent for a minute or so; a comment line keeps them open.
constexpr auto keep_alive_interval = 15s;
// How soon a reader that left is noticed, and so how soon the model's request is closed.
constexpr auto watch_interval = 50ms;

// Bytes that are not valid UTF-8 are replaced instead of making dump throw, since an exception
// that escapes the writer thread would end the process. The empty line at the end is what makes a
// client deliver the event.
std::string event(std::string_view name, Json const& data)
{
    std::string text = "event: ";
    text += name;
    text += "\ndata: ";
    // One line whatever the text holds: JSON escapes its line breaks.
    text += data.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += "\n\n";
    return text;
}

// What the engine's thread has written and the connection's thread has yet to send.
struct Outbox {
    // Guards `pending` and `finished`. `reader_gone` is atomic because the writer thread reads it
    // without this lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::string pending;
    bool finished{ false };
    std::atomic<bool> reader_gone{ false };

    // The text and the flag change under one lock, so whoever sees `finished` also finds the last
    // text. Once set, the flag stays set.
    void post(std::string const& text, bool last = false)
    {
        {
            std::scoped_lock lock(mutex);
            pending += text;
            finished = finished || last;
        }
        changed.notify_one();
    }
};

class OutboxSink final : public RewriteSink {
public:
    explicit OutboxSink(Outbox& outbox)
        : m_outbox(outbox)
    {
    }
    void piece(std::string_view text) override { m_outbox.post(event("piece", Json{ { "text", text } })); }
    void start_over() override { m_outbox.post(event("restart", Json::object())); }
    bool stopped() const override { return m_outbox.reader_gone.load(); }

private:
    Outbox& m_outbox;
};

// Runs on the writer thread. Every way out posts with `last` set, because the sending loop ends
// only on that or on a reader that left.
void write_rewrite(Outbox& outbox, RewriteEngine& engine, RewriteRequest const& request, FinishRewrite const& finish)
{
    OutboxSink sink(outbox);
    auto result = engine.rewrite_streamed(request, sink);
    // Looked at before the result, so a rewrite that was cut short does not reach `finish`.
    if (outbox.reader_gone.load())
        return outbox.post({}, true);
    if (result.is_error())
        return outbox.post(event("error", Json{ { "error", "The rewrite failed: " + result.error().message } }), true);
    auto answer = finish(result.value());
    if (answer.is_error())
        return outbox.post(event("error", Json{ { "error", answer.error().message } }), true);
    outbox.post(event("done", answer.value()), true);
}

} // namespace

bool wants_event_stream(httplib::Request const& request)
{
    return request.get_header_value("Accept").find("text/event-stream") != std::string::npos;
}

void reply_rewrite_stream(
    httplib::Response& response, RewriteEngine& engine, RewriteRequest request, FinishRewrite finish)
{
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    // Proxies such as nginx would otherwise hold the pieces back until the answer is whole.
    response.set_header("X-Accel-Buffering", "no");
    // The provider runs after this function has returned, so it must own the request. httplib
    // stores it in a std::function, which has to be copyable; copies share this one job. The
    // engine is held by reference and must outlive the response.
    auto job = std::make_shared<std::pair<RewriteRequest, FinishRewrite>>(std::move(request), std::move(finish));
    response.set_chunked_content_provider("text/event-stream", [&engine, job](std::size_t, httplib::DataSink& sink) {
        Outbox outbox;
        std::thread writer([&] { write_rewrite(outbox, engine, job->first, job->second); });
        auto last_sent = std::chrono::steady_clock::now();
        bool finished = false;
        while (!finished) {
            std::string out;
            {
                std::unique_lock lock(outbox.mutex);
                // Returns early for text or the end, and after 50 ms at the latest, so a silent
                // engine does not keep the loop from checking the connection.
                outbox.changed.wait_for(
                    lock, watch_interval, [&] { return !outbox.pending.empty() || outbox.finished; });
                // Taken together with `finished` under the lock, so the last round still sends the
                // last event. The sending itself happens unlocked and does not hold up the engine.
                out = std::exchange(outbox.pending, {});
                finished = outbox.finished;
            }
            auto const now = std::chrono::steady_clock::now();
            if (out.empty() && now - last_sent >= keep_alive_interval)
                out = ": keep-alive\n\n";
            bool const sent = out.empty() ? sink.is_writable() : sink.write(out.data(), out.size());
            if (!sent) {
                outbox.reader_gone = true;
                break;
            }
            if (!out.empty())
                last_sent = now;
        }
        // The writer uses `outbox` and `job` by reference, so it must end before they go, also
        // when the reader left. How long this takes then depends on how soon the engine asks
        // stopped().
        writer.join();
        if (outbox.reader_gone.load())
            return false;
        sink.done();
        return true;
    });
}

} // namespace quorvel::server
