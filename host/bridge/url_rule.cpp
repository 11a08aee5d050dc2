#include "bridge/url_rule.h"

#include <algorithm>
#include <array>
#include <memory>

#include <curl/curl.h>

namespace quorvel::bridge {

namespace {

using namespace std::string_view_literals;

// The rule's "\w": ASCII letters, digits and "_".
bool is_word(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_control(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

// Whether any header field of a mail address is named like an attachment ("attach",
// "attachment", "Attach-File"...). Mail programs differ in what separates fields, so every
// "?", "&" and ";" starts one.
bool names_attachment(std::string_view text)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of("?&;", start);
        auto field = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto name = field.substr(0, field.find('='));
        while (!name.empty() && static_cast<unsigned char>(name.front()) <= 0x20)
            name.remove_prefix(1);
        std::string lowered;
        for (char c : name.substr(0, 6))
            lowered.push_back(lower(c));
        if (lowered == "attach")
            return true;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Checked as written and after each round of percent-decoding, so that no escaped spelling
// ("%61ttach", "%3Fattach=", "%253F...") gets past.
bool attaches_files(std::string_view address)
{
    std::string text(address);
    for (int round = 0; round < 4; ++round) {
        if (names_attachment(text))
            return true;
        auto decoded = percent_decoded(text);
        if (decoded == text)
            return false;
        text = std::move(decoded);
    }
    // Still changing after that many rounds: nothing a real address needs.
    return true;
}

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};

Result<std::string> checked_web_address(std::string_view url)
{
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed)
        return Error::from("out of memory");
    // A user name before the host ("https://our.site@elsewhere.test") makes an address look like
    // another; browsers and this parser also disagree on where such a part ends.
    auto set = curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_DISALLOW_USER);
    if (set != CURLUE_OK)
        return Error::from(std::string("it is not a web address (") + curl_url_strerror(set) + ")");
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK)
        return Error::from("it is not a web address");
    std::unique_ptr<char, CurlTextFree> written(raw);
    return std::string(written.get());
}

} // namespace

Result<std::string> url_to_open(std::string_view url)
{
    if (std::any_of(url.begin(), url.end(), is_control))
        return Error::from("it holds a control character");

    // The scheme exactly as the rule writes it; then a word character and at least one more.
    constexpr std::array schemes{ "https://"sv, "http://"sv, "mailto:"sv, "tel:"sv };
    auto scheme = std::find_if(schemes.begin(), schemes.end(), [&](auto prefix) { return url.starts_with(prefix); });
    if (scheme == schemes.end())
        return Error::from("only web, mail and phone addresses are opened");
    auto rest = url.substr(scheme->size());
    if (rest.size() < 2 || !is_word(rest.front()))
        return Error::from("it does not start with a letter, digit or \"_\" after the scheme");

    if (*scheme == "mailto:") {
        if (attaches_files(rest))
            return Error::from("a mail address may not attach files");
        return std::string(url);
    }
    if (*scheme == "tel:") {
        auto allowed = [](char c) { return is_word(c) || "+-.()*#;=,"sv.find(c) != std::string_view::npos; };
        if (!std::all_of(rest.begin(), rest.end(), allowed))
            return Error::from("it is not a phone number");
        return std::string(url);
    }
    return checked_web_address(url);
}

} // namespace quorvel::bridge
