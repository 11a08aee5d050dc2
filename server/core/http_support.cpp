/*
 * Fills in httplib responses and provides the small text helpers that go with them. The three
 * error replies differ in the JSON body they build, then all go through reply_json, which sets the
 * status and serializes. The other helpers read a bearer token, escape text for URLs, frame HTML
 * pages, count UTF-16 units and format times; nothing here keeps state between calls.
 */
#include "core/http_support.h"

#include <ctime>
#include <httplib.h>

namespace quorvel::server {

void reply_json(httplib::Response& response, int status, Json const& body)
{
    response.status = status;
    // Compact output with UTF-8 left unescaped. The replace handler swaps invalid UTF-8 for
    // U+FFFD, where the default would throw in the middle of a reply.
    response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void reply_html(httplib::Response& response, int status, std::string const& html)
{
    response.status = status;
    response.set_content(html, "text/html; charset=utf-8");
}

// With 303 the browser fetches the location by GET, even when the request was a POST.
void reply_see_other(httplib::Response& response, std::string const& location)
{
    response.status = 303;
    response.set_header("Location", location);
}

void reply_auth_refusal(httplib::Response& response, Refusal const& refusal)
{
    // Versioned clients (2024-01-01 and later) read the machine code from "code"; all read "msg".
    response.set_header("X-Supabase-Api-Version", "2024-01-01");
    reply_json(response, refusal.status,
        Json{ { "code", refusal.code }, { "error_code", refusal.code }, { "msg", refusal.message } });
}

// "details" and "hint" are sent as null rather than left out, so the body keeps the same four
// keys.
void reply_rest_error(httplib::Response& response, int status, std::string const& code, std::string const& message)
{
    reply_json(response, status,
        Json{ { "code", code }, { "details", nullptr }, { "hint", nullptr }, { "message", message } });
}

void reply_api_error(httplib::Response& response, int status, std::string const& message)
{
    reply_json(response, status, Json{ { "error", message } });
}

std::optional<std::string> bearer_token(httplib::Request const& request)
{
    auto header = request.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    // The scheme matches in any letter case. A missing header reads as empty and fails the size
    // test, as does "Bearer " with nothing after it.
    if (header.size() <= prefix.size() || strncasecmp(header.c_str(), prefix.data(), prefix.size()) != 0)
        return std::nullopt;
    return header.substr(prefix.size());
}

// Works byte by byte, so a space becomes %20 and "é" becomes %C3%A9.
std::string url_encode(std::string_view text)
{
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    // unsigned char matters twice: std::isalnum is undefined for negative values, and `c >> 4`
    // must stay within the hex table.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The title is escaped here but the body is inserted as it stands, so callers must escape any text
// they put into it.
std::string html_page(std::string_view title, std::string const& body)
{
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>"
        + html_escape(title)
        + "</title><style>"
          "body{font-family:system-ui,sans-serif;max-width:40rem;margin:2rem auto;padding:0 1rem;color:#1c1917;"
          "background:#fafaf9;line-height:1.5}h1{font-size:1.5rem}table{border-collapse:collapse;width:100%}"
          "td,th{border-bottom:1px solid #d6d3d1;padding:.4rem;text-align:left}label{display:block;margin:.8rem 0 "
          ".2rem;font-weight:600}input{width:100%;padding:.5rem;font-size:1rem;box-sizing:border-box}"
          "button{margin-top:1rem;padding:.6rem 1.2rem;font-size:1rem;background:#1c1917;color:#fff;border:0;"
          "border-radius:.4rem;cursor:pointer}.notice{background:#fef3c7;border:1px solid #f59e0b;padding:.6rem;"
          "border-radius:.4rem}.error{color:#b91c1c}code{word-break:break-all}"
          "</style></head><body>"
        + body + "</body></html>";
}

// Counts lead bytes and assumes valid UTF-8: "a" and "é" count one each, an emoji of four bytes
// counts two.
std::size_t utf16_length(std::string_view utf8)
{
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        units += c >= 0xF0 ? 2 : 1; // four-byte sequences are surrogate pairs
    }
    return units;
}

std::string rfc3339(std::int64_t seconds)
{
    std::time_t time = seconds;
    std::tm parts{};
    // gmtime_r gives UTC, which the literal Z in the format relies on, and writes to a local, so
    // threads don't share a buffer. Zero seconds gives 1970-01-01T00:00:00Z.
    gmtime_r(&time, &parts);
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return {};
    return text;
}

} // namespace quorvel::server
