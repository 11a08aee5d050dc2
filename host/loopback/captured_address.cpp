#include "loopback/captured_address.h"

#include <cstdint>
#include <memory>

#include <curl/curl.h>

namespace quorvel::loopback {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

} // namespace

Result<void> check_absolute_url(std::string const& text)
{
    // The parser reads a C string: a NUL inside would hide the rest of the text from it.
    if (text.find('\0') != std::string::npos)
        return Error::from(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle)
        return Error::from(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    // Any scheme is an address; only its form is checked here.
    auto code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK)
        return Error::from(curl_url_strerror(code));
    return {};
}

} // namespace quorvel::loopback
