#include "local_server/server_probe.h"

#include <memory>

#include <curl/curl.h>

#include "base/json.h"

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

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& body = *static_cast<std::string*>(target);
    auto bytes = size * count;
    if (body.size() + bytes > body_limit)
        return 0;
    body.append(data, bytes);
    return bytes;
}

std::string url_host(std::string const& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

bool is_our_answer(long status, std::string_view body)
{
    if (status != 401)
        return false;
    Json parsed;
    try {
        parsed = parse_json(body);
    } catch (Json::exception const&) {
        return false;
    }
    if (!parsed.is_object())
        return false;
    auto has_text = [&](char const* name) {
        auto found = parsed.find(name);
        return found != parsed.end() && found->is_string() && !found->get<std::string>().empty();
    };
    return has_text("error_code") && has_text("msg");
}

ProbeResult probe_server(LoopbackAddress const& address, std::string const& anon_key, std::chrono::milliseconds timeout)
{
    using Answer = ProbeResult::Answer;
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl)
        return { Answer::Other, "the probe could not be made" };
    auto const url = "http://" + url_host(address.host) + ":" + std::to_string(address.port) + "/auth/v1/user";
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, ("apikey: " + anon_key).c_str()));
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // Straight to the port: a proxy from the environment must not answer for it.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    auto code = curl_easy_perform(curl.get());
    if (code == CURLE_COULDNT_CONNECT)
        return { Answer::Nothing, {} };
    auto const where = address.host + ":" + std::to_string(address.port);
    if (code != CURLE_OK)
        return { Answer::Other,
            where + " is taken by something that does not answer as our server (" + curl_easy_strerror(code) + ")" };
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (is_our_answer(status, body))
        return { Answer::Ours, {} };
    return { Answer::Other,
        where + " is taken by something that is not our server (it answered " + std::to_string(status) + ")" };
}

} // namespace quorvel::local_server
