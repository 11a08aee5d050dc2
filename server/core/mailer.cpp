/*
 * Writes the sign-in mail and hands it to an SMTP relay through libcurl. magic_link_mail builds
 * the whole message as one string; send_mail_over_smtp sets up a handle for a single blocking
 * transfer, during which libcurl pulls that text through read_upload. smtp_use_ssl decides from
 * the settings whether the transfer may go on without TLS. The result of libcurl's global start is
 * kept between calls.
 */
#include "core/mailer.h"

#include "core/server_options.h"

#include <array>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace quorvel::server {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Upload {
    std::string const& text;
    std::size_t sent{ 0 };
};

// libcurl calls this until it returns 0, which ends the mail. With 100000 bytes of text and room
// for 65536, the calls return 65536, 34464 and 0.
size_t read_upload(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    auto room = size * count;
    auto left = upload->text.size() - upload->sent;
    auto bytes = left < room ? left : room;
    std::memcpy(buffer, upload->text.data() + upload->sent, bytes);
    upload->sent += bytes;
    return bytes;
}

std::string mail_date(std::int64_t now)
{
    std::time_t seconds = now;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::array<char, 64> text{};
    // RFC 5322 wants English names whatever the locale, so they are spelled out here.
    static constexpr std::array<char const*, 7> days{ "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr std::array<char const*, 12> months{ "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep",
        "Oct", "Nov", "Dec" };
    // tm_year counts from 1900, and gmtime_r gives UTC, hence the fixed +0000. A `now` of 0 gives
    // "Thu, 01 Jan 1970 00:00:00 +0000".
    auto written
        = std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d +0000", days.at(parts.tm_wday),
            parts.tm_mday, months.at(parts.tm_mon), parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (written < 0)
        return {};
    return text.data();
}

// The host part of an smtp(s):// URL, for the TLS rule.
std::string smtp_host_url(std::string const& url)
{
    auto start = url.find("://") + 3;
    auto at = url.find('@', start);
    auto end = url.find_first_of("/?#", start);
    if (at != std::string::npos && at < end)
        start = at + 1;
    return "smtp://" + url.substr(start);
}

} // namespace

long smtp_use_ssl(SmtpSettings const& settings)
{
    // A link signs in whoever reads it, and a relay in the middle can strip an offer of STARTTLS: only
    // this machine's own relay may be spoken to in the clear.
    if (settings.url.starts_with("smtp://") && is_loopback_url(smtp_host_url(settings.url)))
        return CURLUSESSL_TRY;
    return CURLUSESSL_ALL;
}

std::string magic_link_mail(std::string const& from, std::string const& to, std::string const& link, std::int64_t now,
    std::string const& message_id)
{
    return "Date: " + mail_date(now) + "\r\nFrom: Quorvel <" + from + ">\r\nTo: <" + to
        + ">\r\nSubject: Sign in to Quorvel\r\nMessage-ID: <" + message_id + "@" + from.substr(from.find('@') + 1)
        + ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
          "\r\nOpen this link on the computer where Quorvel is waiting to sign in:\r\n\r\n"
        + link + "\r\n\r\nThe link works once, for an hour. If you did not ask to sign in, ignore this mail.\r\n";
}

Result<void> send_mail_over_smtp(SmtpSettings const& settings, std::string const& to, std::string const& mail)
{
    static std::once_flag once;
    // Static, so if the start failed, every later call reports the same error without trying
    // again.
    static CURLcode started = CURLE_OK;
    std::call_once(once, [] { started = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (started != CURLE_OK)
        return Error::from(std::string("Could not start libcurl: ") + curl_easy_strerror(started));

    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        return Error::from("Could not create a libcurl handle");
    CURL* easy = handle.get();
    // libcurl keeps a pointer to this list and does not copy it, so it must live until the
    // transfer ends.
    std::unique_ptr<curl_slist, ListDeleter> recipients(curl_slist_append(nullptr, ("<" + to + ">").c_str()));
    if (!recipients)
        return Error::from("Out of memory building the mail");
    auto from = "<" + settings.mail_from + ">";
    Upload upload{ mail };
    // Zero-filled, so an empty first byte after a failure means libcurl left no detail and the
    // general text for the code is used.
    std::array<char, CURL_ERROR_SIZE> reason{};
    curl_easy_setopt(easy, CURLOPT_URL, settings.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(easy, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(easy, CURLOPT_READDATA, &upload);
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, reason.data());
    curl_easy_setopt(easy, CURLOPT_USE_SSL, smtp_use_ssl(settings));
    if (!settings.password.empty())
        curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.password.c_str());
    auto code = curl_easy_perform(easy);
    if (code != CURLE_OK) {
        // The URL carries the user name only (the options refuse a password in it).
        return Error::from("Could not send mail through " + settings.url + ": "
            + (reason[0] != '\0' ? reason.data() : curl_easy_strerror(code)));
    }
    return {};
}

} // namespace quorvel::server
