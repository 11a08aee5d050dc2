/*
 * Keeps a random secret in a file of the data folder and derives from it, by HMAC, the token key,
 * the install proof and the short-lived tickets. load_install_secret reads or creates the file,
 * and its result is the install_secret the other functions take. Tickets aren't stored: the time
 * travels in the ticket, and checking one means computing it again. host_allowed stands apart and
 * uses no secret: it compares a request's Host with loopback and the public address.
 */
#include "core/local_trust.h"

#include "base/loopback.h"
#include "core/crypto.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::server {

namespace {

// In seconds. Together with the skew below it makes the window inclusive at both ends: from 600
// seconds before now to 60 seconds after it.
constexpr std::int64_t ticket_lifetime = 600;
// A clock that runs a little ahead in the app must not make its ticket useless.
constexpr std::int64_t ticket_skew = 60;

// The one place where the secret is used as a key. Callers must give each use a message that
// starts differently, or a value made for one use would be good for another.
std::string mac(std::string_view secret, std::string_view message)
{
    return base64url_encode(hmac_sha256(secret, message));
}

// Reads from the open descriptor and leaves closing it to the caller. The checks use fstat on that
// same descriptor, so they hold for the very file that is read even if the path is replaced
// meanwhile.
Result<std::string> read_secret(int fd, std::filesystem::path const& file)
{
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return Error::from("cannot read " + file.string() + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return Error::from(file.string() + " is not a file of this account: remove it, and a new one is made");
    // 077 covers all group and other bits. Mode 0600 leaves 0 and passes; 0644 leaves 044 and is
    // refused.
    if ((status.st_mode & 077) != 0)
        return Error::from(file.string()
            + " may be read by other accounts, so its secret may be known: remove it, "
              "and a new one is made");
    char buffer[256];
    auto size = ::read(fd, buffer, sizeof buffer);
    if (size < 0)
        return Error::from("cannot read " + file.string() + ": " + std::strerror(errno));
    std::string secret(buffer, static_cast<std::size_t>(size));
    // A file written by hand or by a shell command may end in a newline, which would otherwise
    // become part of the key.
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == ' '))
        secret.pop_back();
    if (secret.size() < 32)
        return Error::from(file.string() + " holds no secret: remove it, and a new one is made");
    return secret;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string lowercase(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Host and port of an authority ("name:port", "[v6]:port"); false when it is not one.
bool split_authority(std::string_view authority, int default_port, std::string& host, int& port)
{
    // Stays empty when no port is given, and the default port then applies. The outputs may have
    // been changed even when the result is false.
    std::string_view port_text;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        // The brackets are dropped, so "[::1]:8787" gives the host "::1" and the port 8787.
        host = lowercase(authority.substr(1, close - 1));
        auto rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return false;
        port_text = rest.empty() ? rest : rest.substr(1);
    } else {
        auto colon = authority.find(':');
        host = lowercase(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port_text = authority.substr(colon + 1);
        if (port_text.find(':') != std::string_view::npos)
            return false;
    }
    if (host.empty())
        return false;
    port = default_port;
    // A trailing colon leaves the port text empty too, and without this line it would pass as "no
    // port given".
    if (authority.ends_with(':'))
        return false;
    if (!port_text.empty()) {
        // from_chars skips no spaces and takes no plus sign, and the comparison with the end
        // refuses trailing text. A minus sign does parse, so the range check is needed as well.
        auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error != std::errc{} || end != port_text.data() + port_text.size() || port <= 0 || port > 65535)
            return false;
    }
    return true;
}

} // namespace

// Returns the same secret on every later call for the folder, as long as its file passes the
// checks in read_secret. A file that fails them is reported and never replaced.
Result<std::string> load_install_secret(std::filesystem::path const& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Error::from("cannot make the data folder " + folder.string() + ": " + error.message());
    auto const file = folder / std::string(install_secret_name);
    // The second round is for one case: the file was missing at open but existed by the time of
    // link(), so it can now be read.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NOFOLLOW makes open fail on a symbolic link with an error other than ENOENT, so a link
        // is refused and not treated as a missing file.
        int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            auto secret = read_secret(fd, file);
            ::close(fd);
            return secret;
        }
        if (errno != ENOENT)
            return Error::from("cannot read " + file.string() + ": " + std::strerror(errno));
        // A new secret goes in whole under a name of its own, then takes the file's name: a
        // second server starting at the same time reads either none or the whole of one.
        auto const secret = random_token(32);
        auto const part = folder / (std::string(install_secret_name) + "." + random_token(6));
        // O_EXCL guarantees that this call created the file, and 0600 applies from the start, so
        // other accounts can't open it in between.
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return Error::from("cannot write " + part.string() + ": " + std::strerror(errno));
        bool written
            = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) && ::fsync(fd) == 0;
        ::close(fd);
        // link() fails where the file exists already: the other server's secret is then the one.
        bool placed = written && ::link(part.c_str(), file.c_str()) == 0;
        // Saved before unlink(), which may overwrite errno.
        int link_error = errno;
        ::unlink(part.c_str());
        if (placed)
            return secret;
        if (!written || link_error != EEXIST)
            return Error::from("cannot write " + file.string() + ": " + std::strerror(link_error));
    }
    return Error::from("cannot read " + file.string());
}

// Derived, so the key that signs access tokens differs from the secret in the file, yet stays the
// same across restarts.
std::string access_token_secret(std::string_view install_secret)
{
    return mac(install_secret, "access tokens");
}

std::string install_proof(std::string_view install_secret, std::string_view nonce)
{
    return mac(install_secret, "install proof\n" + std::string(nonce));
}

// The time stands in the ticket in plain text and also in the MAC's message, so it can be read
// back but not changed.
std::string local_ticket(
    std::string_view install_secret, std::string_view purpose, std::string_view subject, std::int64_t now)
{
    auto time = std::to_string(now);
    return time + "." + mac(install_secret, std::string(purpose) + "\n" + time + "\n" + std::string(subject));
}

bool local_ticket_valid(std::string_view install_secret, std::string_view purpose, std::string_view subject,
    std::string_view ticket, std::int64_t now)
{
    // With an empty key anyone could compute the MAC, so no ticket is accepted then.
    if (install_secret.empty())
        return false;
    auto dot = ticket.find('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::int64_t time = 0;
    auto [end, error] = std::from_chars(ticket.data(), ticket.data() + dot, time);
    if (error != std::errc{} || end != ticket.data() + dot || time > now + ticket_skew || time < now - ticket_lifetime)
        return false;
    // Rebuilds the whole ticket from the parsed time and compares all of it. A time spelled
    // another way, such as "01000" for 1000, therefore fails even with the right MAC.
    return constant_time_equal(local_ticket(install_secret, purpose, subject, time), ticket);
}

bool host_allowed(std::string_view host_header, int port, std::string_view public_url)
{
    std::string host;
    int asked_port = 0;
    if (!split_authority(host_header, 80, host, asked_port))
        return false;
    if (asked_port == port && is_loopback_host(host))
        return true;
    // The address the server was told browsers use for it.
    bool secure = public_url.starts_with("https://");
    if (!secure && !public_url.starts_with("http://"))
        return false;
    // Removes the scheme, 8 or 7 characters, then cuts at the first path, query or fragment mark,
    // which leaves the host and an optional port.
    auto authority = public_url.substr(secure ? 8 : 7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string public_host;
    int public_port = 0;
    return split_authority(authority, secure ? 443 : 80, public_host, public_port) && public_host == host
        && public_port == asked_port;
}

} // namespace quorvel::server
