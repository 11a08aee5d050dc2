/*
 * Sends the server's own HTTP requests through libcurl and returns the status and body of the
 * answer. http_get and http_post_form only shape their arguments; perform does the work, on a
 * fresh handle for each request. The calling thread blocks until the answer is in or a limit stops
 * the transfer.
 */
#include "core/outgoing_http.h"

#include "core/crypto.h"
#include "core/http_support.h"
#include "transport/curl_handles.h"

#include <array>
#include <curl/curl.h>
#include <memory>

namespace quorvel::server {

namespace {

constexpr std::size_t max_answer_bytes = std::size_t{ 1024 } * 1024;
// A long, because curl_easy_setopt is variadic and reads this option as one.
constexpr long timeout_seconds = 10;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A null `form` makes a GET, any other a POST, even when it is empty. HTTP error statuses and
// redirects are ordinary answers here, so callers must check `status`.
Result<HttpAnswer> perform(std::string const& url, std::string const* form, std::string const& basic_user,
    std::string const& basic_password, std::string const& bearer = {})
{
    if (auto started = start_curl(); started != CURLE_OK)
        return Error::from(std::string("Could not start libcurl: ") + curl_easy_strerror(started));

    EasyHandle handle(curl_easy_init());
    if (!handle)
        return Error::from("Could not create a libcurl handle");
    CURL* easy = handle.get();
    CappedBody collected(max_answer_bytes);
    std::array<char, CURL_ERROR_SIZE> reason{};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L); // signals are process-wide; requests run on worker threads
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, timeout_seconds);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "quorvel-server");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_capped);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, reason.data());
    if (form) {
        // libcurl does not copy POSTFIELDS: the caller's string must stay unchanged until
        // curl_easy_perform returns.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, form->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
    }
    // Declared outside the `if` because libcurl reads the list during the transfer without copying
    // it.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    if (!bearer.empty()) {
        headers.reset(curl_slist_append(nullptr, ("Authorization: Bearer " + bearer).c_str()));
        if (!headers)
            return Error::from("Out of memory building a request to " + url);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    }
    if (!basic_user.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(easy, CURLOPT_USERNAME, basic_user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, basic_password.c_str());
    }
    auto code = curl_easy_perform(easy);
    // Tested before `code`, so that an answer over the limit is reported as too long and not as a
    // failure to reach the service.
    if (collected.too_large)
        return Error::from(url + " answered more than " + std::to_string(max_answer_bytes) + " bytes");
    if (code != CURLE_OK)
        return Error::from(
            "Could not reach " + url + ": " + (reason[0] != '\0' ? reason.data() : curl_easy_strerror(code)));
    HttpAnswer answer;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(collected.body);
    return answer;
}

} // namespace

std::string form_encode(std::string const& text)
{
    return url_encode(text);
}

Result<HttpAnswer> http_get(std::string const& url, std::string const& bearer)
{
    return perform(url, nullptr, {}, {}, bearer);
}

Result<HttpAnswer> http_post_form(
    std::string const& url, FormFields const& fields, std::string const& basic_user, std::string const& basic_password)
{
    std::string form;
    // Order and repeated names are kept: {a, 1} and {b, 2} give a=1&b=2.
    for (auto const& [name, value] : fields) {
        if (!form.empty())
            form += '&';
        form += form_encode(name) + "=" + form_encode(value);
    }
    return perform(url, &form, basic_user, basic_password);
}

} // namespace quorvel::server
