/*
 * Sends a chat request over libcurl and turns failures into messages for the user. post_while_busy
 * repeats post while the service answers 429 or 503 and time allows; post sets up one request and
 * has perform run it. As the body arrives, receive stores it under a size cap and hands 2xx bytes
 * to the optional reader. An HTTP error status other than a busy one is returned as an ordinary
 * exchange, so the caller has to look at it.
 */
#include "engine/llm/chat_transport.h"

#include "engine/rewrite_engine.h"
#include "transport/curl_handles.h"

#include <array>
#include <thread>
#include <utility>

namespace quorvel::server {

// The steady clock keeps deadlines right when the system time is changed. The sleep blocks the
// calling thread.
RetryClock RetryClock::real()
{
    return { [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::steady_clock::duration wait) { std::this_thread::sleep_for(wait); } };
}

namespace chat {

namespace {

// A rewrite answer is a few kilobytes; anything far larger is a misbehaving endpoint, not a rewrite.
constexpr size_t max_reply_bytes = size_t{ 8 } * 1024 * 1024;

Result<HeaderList> headers_for(Connection const& settings)
{
    HeaderList headers;
    // curl_slist_append returns null on failure and leaves the old list as it was, still owned by
    // `headers`.
    auto add = [&](std::string const& line) {
        auto* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr)
            return false;
        // Given up before the reset because `grown` is usually the same head pointer; resetting
        // while still owning it would free the list just extended.
        static_cast<void>(headers.release());
        headers.reset(grown);
        return true;
    };
    // The chain stops at the first line that fails, so one flag covers them all.
    bool added = add("Content-Type: application/json") && add("Accept: application/json, text/event-stream")
        && add("Expect:") // no 100-continue round trip for large prompts
        && (settings.api_key.empty() || add("Authorization: Bearer " + settings.api_key));
    if (!added)
        return Error::from("Out of memory building the chat request");
    return headers;
}

// Whole seconds print plainly, others rounded to a tenth: 2000 ms gives "2 s"; 1500 ms gives 15
// tenths, so "1.5 s"; 250 ms gives 3, padded to "03", so "0.3 s".
std::string seconds_text(std::chrono::milliseconds duration)
{
    auto const count = duration.count();
    if (count % 1000 == 0)
        return std::to_string(count / 1000) + " s";
    auto tenths = std::to_string((count + 50) / 100);
    if (tenths.size() < 2)
        tenths.insert(0, "0");
    return tenths.substr(0, tenths.size() - 1) + "." + tenths.back() + " s";
}

// The body as collect_capped keeps it, and a 2xx one also passed to the reader as it comes.
struct Reception {
    CappedBody reply{ max_reply_bytes };
    BodyReader const* reader{ nullptr };
    // Needed inside the callback to ask for the response status.
    CURL* easy{ nullptr };
};

// libcurl aborts the transfer when the callback returns a different count from the one it was
// given, so collect_capped's result is passed back unchanged. The reader sees a chunk only if it
// was taken whole and the status is 2xx; an error body is just kept.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& reception = *static_cast<Reception*>(target);
    auto const taken = collect_capped(data, size, count, &reception.reply);
    if (reception.reader != nullptr && taken == size * count) {
        long status = 0;
        curl_easy_getinfo(reception.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status <= 299)
            reception.reader->data(std::string_view(data, taken));
    }
    return taken;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// How often a streamed exchange looks whether its reader has gone.
constexpr int stop_check_ms = 20;

// Runs the transfer, closing it as soon as the reader says it has stopped: a silent model would otherwise keep
// it open until its next token.
Result<CURLcode> perform(CURL* easy, BodyReader const* reader)
{
    // Without a way to be stopped there is nothing to look at in between, so the simple blocking
    // call does.
    if (reader == nullptr || !reader->stopped)
        return curl_easy_perform(easy);
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return Error::from("Could not create a libcurl handle");
    CURLcode code = CURLE_OK;
    for (;;) {
        // curl_multi_perform does what it can without waiting; `running` falls to 0 when the
        // transfer has ended, well or badly. That is tested before stopped(), so a finished answer
        // is not thrown away for a late stop.
        int running = 0;
        if (auto failed = curl_multi_perform(multi.get(), &running); failed != CURLM_OK) {
            curl_multi_remove_handle(multi.get(), easy);
            return Error::from(std::string("Could not reach the model service: ") + curl_multi_strerror(failed));
        }
        if (running == 0)
            break;
        if (reader->stopped()) {
            curl_multi_remove_handle(multi.get(), easy);
            return Error::from(std::string(rewrite_stopped));
        }
        // Wakes on network activity or after stop_check_ms, which bounds how long a stop goes
        // unnoticed while the model is silent.
        curl_multi_poll(multi.get(), nullptr, 0, stop_check_ms, nullptr);
    }
    int left = 0;
    // curl_multi_perform's own code speaks only for the multi handle; how the transfer went comes
    // as a message. It is copied out before the handle is removed, since the message does not
    // outlive that.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            code = message->data.result;
    }
    // The easy handle leaves the multi handle before that is cleaned up; post still reads its
    // times and status.
    curl_multi_remove_handle(multi.get(), easy);
    return code;
}

Result<Exchange> post(Connection const& settings, std::string const& payload, BodyReader const* reader)
{
    if (auto code = start_curl(); code != CURLE_OK)
        return Error::from(std::string("Could not start libcurl: ") + curl_easy_strerror(code));
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return Error::from("Could not create a libcurl handle");
    // libcurl keeps pointers to this list and to the payload without copying them, so both must
    // last until the transfer is over.
    auto headers = TRY(headers_for(settings));

    Reception reception;
    reception.reader = reader;
    reception.easy = handle.get();
    auto& reply = reception.reply;
    // Zeroed, so an empty first character later means libcurl left no detail and the general text
    // for the code is used.
    std::array<char, CURL_ERROR_SIZE> curl_error{};
    CURL* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, settings.endpoint.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L); // signals are process-wide; we run on worker threads
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "quorvel-server");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reception);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl_error.data());
    // A timeout of zero or less is not passed on, which leaves libcurl's default in force.
    if (settings.connect_timeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    if (settings.answer_timeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.answer_timeout.count()));

    auto code = TRY(perform(easy, reader));
    if (code != CURLE_OK) {
        // Asked first: going over the cap reaches libcurl as a failed write, and its own message
        // would hide the real cause.
        if (reply.too_large)
            return Error::from("The model service's answer is larger than "
                + std::to_string(max_reply_bytes / (size_t{ 1024 } * 1024)) + " MiB");
        // One code covers both timeouts, so the times reached tell them apart. Zero means the step
        // was not completed; for https the TLS handshake has to be done as well to count as
        // connected.
        if (code == CURLE_OPERATION_TIMEDOUT) {
            curl_off_t connected = 0;
            curl_off_t secured = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
            curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secured);
            bool const tls = settings.endpoint.starts_with("https:");
            if (connected == 0 || (tls && secured == 0))
                return Error::from(
                    "Could not connect to the model service within " + seconds_text(settings.connect_timeout));
            return Error::from("The model did not answer within " + seconds_text(settings.answer_timeout));
        }
        std::string detail = curl_error.front() != '\0' ? curl_error.data() : curl_easy_strerror(code);
        return Error::from("Could not reach the model service: " + detail);
    }

    Exchange exchange;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &exchange.status);
    curl_off_t retry_after = 0;
    // Seconds or an HTTP date, both given as seconds from now.
    if (curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0)
        exchange.retry_after = std::chrono::seconds(retry_after);
    exchange.body = std::move(reply.body);
    return exchange;
}

constexpr std::string_view busy_message = "The model service is busy; try again in a moment";
// Two retries after the first request, so three requests at most.
constexpr int most_busy_retries = 2;
// A user waits for the card; longer than this and "try again in a moment" serves them better.
constexpr auto busy_retry_window = std::chrono::seconds(20);

} // namespace

Result<Exchange> post_while_busy(
    Connection const& settings, RetryClock const& clock, std::string const& payload, BodyReader const* reader)
{
    // Fixed before the first request, so the time the requests themselves take counts against the
    // window too.
    auto const deadline = clock.now() + busy_retry_window;
    for (int retry = 0;; ++retry) {
        // Asking again cannot give the reader text twice, as a 429 or 503 body is not passed to
        // it.
        auto exchange = TRY(post(settings, payload, reader));
        if (exchange.status != 429 && exchange.status != 503)
            return exchange;
        // A used-up quota or budget comes as a 429 too, and waiting does not mend it.
        if (exchange.status == 429 && exchange.body.find("insufficient_quota") != std::string::npos)
            return Error::from("The model service's quota for this key is used up (HTTP 429)");
        if (retry == most_busy_retries)
            return Error::from(std::string(busy_message));
        // The service's own wait is used if it gave one, otherwise 1 s and then 2 s. A wait that
        // would pass the deadline ends the attempt at once: when asked for 30 s, the user gets the
        // busy message without sleeping.
        std::chrono::steady_clock::duration wait = exchange.retry_after;
        if (exchange.retry_after.count() == 0)
            wait = std::chrono::seconds(1) * (1 << retry);
        if (clock.now() + wait > deadline)
            return Error::from(std::string(busy_message));
        clock.sleep(wait);
    }
}

} // namespace chat
} // namespace quorvel::server
