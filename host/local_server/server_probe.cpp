/*
 * Finds out who holds the local server's port by sending a fresh nonce and judging the reply. The
 * request part only separates a refused connection and a failed transfer from a real answer; a
 * complete answer goes on to the judging part, which needs no network and can be tested alone.
 * Only a 200 whose proof matches the one computed from this install's secret counts as ours.
 */
#include "local_server/server_probe.h"

#include <memory>

#include <curl/curl.h>

#include "base/json.h"
#include "local_server/local_trust.h"

namespace quorvel::local_server {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// An answer bigger than this is no answer of ours.
constexpr std::size_t body_limit = 16384;

// Returning less than was offered makes curl abort the transfer, so an oversized answer ends as a
// failed one: with 16000 bytes held, 500 more would pass 16384 and are refused.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& body = *static_cast<std::string*>(target);
    auto bytes = size * count;
    if (body.size() + bytes > body_limit)
        return 0;
    body.append(data, bytes);
    return bytes;
}

// An IPv6 host needs brackets in a URL, or its colons would run into the port: ::1 becomes [::1].
std::string url_host(std::string const& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

ProbeResult judge_answer(
    long status, std::string_view body, std::optional<std::string> const& expected, std::string const& where)
{
    using Answer = ProbeResult::Answer;
    auto not_ours = ProbeResult{ Answer::Other,
        where + " is taken by something that is not our server (it answered " + std::to_string(status) + ")" };
    Json parsed;
    try {
        parsed = parse_json(body);
    } catch (Json::exception const&) {
        return not_ours;
    }
    if (!parsed.is_object())
        return not_ours;
    // A missing field and one that is not a string both read as empty, which is never accepted as
    // a proof.
    auto text = [&](char const* name) {
        auto found = parsed.find(name);
        return found != parsed.end() && found->is_string() ? found->get<std::string>() : std::string{};
    };
    // Has to come before the general status check, which would report this 401 as something that
    // is not our server.
    if (status == 401 && text("message") == "Invalid API key")
        return { Answer::Other, where + " is taken by a server that does not take this build's key" };
    if (status != 200 || text("proof").empty())
        return not_ours;
    // No expected value means the secret could not be read, so even a well-formed proof is turned
    // down.
    if (!expected || text("proof") != *expected)
        return { Answer::Other,
            where
                + " is taken by a server that is not this install's (it cannot prove it holds this install's "
                  "secret)" };
    return { Answer::Ours, {} };
}

ProbeResult probe_server(LoopbackAddress const& address, std::string const& anon_key,
    std::function<Result<std::string>()> const& secret, std::chrono::milliseconds timeout)
{
    using Answer = ProbeResult::Answer;
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    auto const nonce = fresh_nonce();
    if (!curl || nonce.empty())
        return { Answer::Other, "the probe could not be made" };
    // The nonce is base64url and goes into the query without escaping.
    auto const url
        = "http://" + url_host(address.host) + ":" + std::to_string(address.port) + "/dev/install-proof?nonce=" + nonce;
    // Curl does not copy the list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, ("apikey: " + anon_key).c_str()));
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // Straight to the port: a proxy from the environment must not answer for it.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // Bounds the whole transfer, connecting included; running out of time counts as Other, not
    // Nothing.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    auto code = curl_easy_perform(curl.get());
    // Only a failed connection means the port is free to use.
    if (code == CURLE_COULDNT_CONNECT)
        return { Answer::Nothing, {} };
    auto const where = address.host + ":" + std::to_string(address.port);
    if (code != CURLE_OK)
        return { Answer::Other,
            where + " is taken by something that does not answer as our server (" + curl_easy_strerror(code) + ")" };
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Read only now: our server makes the secret as it starts.
    auto held = secret();
    return judge_answer(status, body,
        held.is_ok() ? std::optional<std::string>(expected_proof(held.value(), nonce)) : std::nullopt, where);
}

} // namespace quorvel::local_server
