/*
 * Ties the local server and this host to one install through a secret kept in a file. Proofs and
 * tickets are HMACs keyed with that secret over differently worded texts. For an address to be
 * opened, the gate first decides whether it is the local server's, then asks whether that server
 * has been proven, and only then reads the secret and appends a ticket. The secret is not cached
 * here, so a changed file counts from the next ticket on.
 */
#include "local_server/local_trust.h"

#include "base/loopback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <curl/curl.h>
#include <sodium.h>

namespace quorvel::local_server {

namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::string base64url(unsigned char const* bytes, std::size_t size)
{
    // The length counts a closing NUL, which the resize below cuts off: 32 bytes need 44 here and
    // leave 43 characters.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// The value of `name` in a query, undecoded (our server's code challenges are base64url).
std::string query_value(std::string_view query, std::string_view name)
{
    // Whole names are compared, so code_challenge_method=s256 does not answer for code_challenge.
    // The first match wins and a pair without '=' is skipped.
    while (!query.empty()) {
        auto end = query.find('&');
        auto pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
        auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string(pair.substr(equals + 1));
    }
    return {};
}

std::string with_query_parameter(std::string const& url, std::string const& name, std::string const& value)
{
    // The parameter has to go before the fragment: /p#f with a=b becomes /p?a=b#f. The value is
    // not escaped, which a ticket of digits, a dot and base64url does not need.
    auto fragment_at = url.find('#');
    std::string base = url.substr(0, fragment_at);
    std::string fragment = fragment_at == std::string::npos ? "" : url.substr(fragment_at);
    base += base.find('?') == std::string::npos ? '?' : '&';
    return base + name + "=" + value + fragment;
}

} // namespace

Result<std::string> read_install_secret(std::filesystem::path const& data_folder)
{
    auto const file = data_folder / "install-secret";
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Error::from("this install's secret " + file.string() + " cannot be read: " + std::strerror(errno));
    struct stat status { };
    // Asked of the open descriptor, so the answer is about the very file that is read. Mode 0640
    // leaves 040 under the mask and is refused; 0600 leaves 0.
    bool const fits = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & 077) == 0;
    char buffer[256];
    auto size = fits ? ::read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    if (!fits)
        return Error::from(file.string() + " is not a file of this account that only it may read");
    // A failed read gives an empty secret, which the length check below turns down.
    std::string secret(buffer, size > 0 ? static_cast<std::size_t>(size) : 0);
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == ' '))
        secret.pop_back();
    if (secret.size() < 32)
        return Error::from(file.string() + " holds no secret");
    return secret;
}

std::string install_mac(std::string_view secret, std::string_view message)
{
    // The multi-part calls take a key of any length; sodium's one-shot call expects exactly 32
    // bytes.
    crypto_auth_hmacsha256_state state;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<unsigned char const*>(secret.data()), secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<unsigned char const*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&state, mac);
    return base64url(mac, sizeof mac);
}

std::string expected_proof(std::string_view secret, std::string_view nonce)
{
    // The fixed first line keeps a proof from doubling as one of the gate's tickets, whose text
    // starts with "sign-in" or "outbox".
    return install_mac(secret, "install proof\n" + std::string(nonce));
}

std::string fresh_nonce()
{
    // Returns 1 when sodium is already set up, so repeated calls pass. An empty nonce tells the
    // caller there is no challenge to send.
    if (sodium_init() < 0)
        return {};
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    return base64url(bytes, sizeof bytes);
}

std::string local_ticket(std::string_view secret, std::string_view purpose, std::string_view subject, std::int64_t now)
{
    // The time stands in the clear and also under the MAC, so altering it invalidates the ticket.
    auto time = std::to_string(now);
    return time + "." + install_mac(secret, std::string(purpose) + "\n" + time + "\n" + std::string(subject));
}

ServiceGate::ServiceGate(std::optional<LoopbackAddress> address, std::filesystem::path data_folder,
    std::function<bool()> proven, std::function<std::int64_t()> clock)
    : m_address(std::move(address))
    , m_data_folder(std::move(data_folder))
    , m_proven(std::move(proven))
    , m_clock(std::move(clock))
{
}

bool ServiceGate::page_may_connect() const
{
    return !m_address || m_proven();
}

Result<std::string> ServiceGate::url_to_open(std::string const& url) const
{
    if (!m_address)
        return url;
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return url;
    auto part = [&](CURLUPart which, unsigned flags) -> std::string {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr)
            return {};
        std::unique_ptr<char, TextDeleter> owned(value);
        return owned.get();
    };
    auto host = part(CURLUPART_HOST, 0);
    for (auto& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A URL without a port counts with its scheme's default, so plain http compares as 80.
    if (part(CURLUPART_SCHEME, 0) != "http"
        || part(CURLUPART_PORT, CURLU_DEFAULT_PORT) != std::to_string(m_address->port) || !is_loopback_host(host))
        return url;
    // Asked after the address match, so foreign addresses still open, and before the path check,
    // so even pages that need no ticket are held back.
    if (!m_proven())
        return Error::from("the server on " + m_address->host + ":" + std::to_string(m_address->port)
            + " has not proved it is this install's");
    auto path = part(CURLUPART_PATH, 0);
    bool const sign_in = path == "/auth/v1/authorize";
    if (!sign_in && path != "/dev/outbox" && path != "/dev/outbox.json")
        return url;
    auto secret = TRY(read_install_secret(m_data_folder));
    auto subject = sign_in ? query_value(part(CURLUPART_QUERY, 0), "code_challenge") : std::string{};
    return with_query_parameter(
        url, "local_ticket", local_ticket(secret, sign_in ? "sign-in" : "outbox", subject, m_clock()));
}

} // namespace quorvel::local_server
