/*
 * Supplies update tests with releases to install and a local server to fetch them from. Archives
 * are built in memory, signed by the minisign program and passed on as base64 text; snapshots of a
 * folder tree show what an update changed. The server answers on a thread of its own, while the
 * test changes the replies and reads the recorded requests, so both sides share that state under
 * one lock.
 */
#include "testing/update/update_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "update/release_manifest.h"

namespace quorvel::update::testing {

namespace fs = std::filesystem;

// Writes the entries in the given order through libarchive, whose output callback appends to
// `bytes`. The kind decides what `content` means: the data of a file, or the target of a link.
std::vector<std::uint8_t> make_tar_gz(std::vector<ArchiveEntry> const& entries)
{
    std::vector<std::uint8_t> bytes;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // The address of `bytes` goes to the callback as `user`, so the vector must stay in place
    // until the writer is closed.
    archive_write_open(
        writer, &bytes, nullptr,
        [](archive*, void* user, void const* data, size_t size) -> la_ssize_t {
            auto* out = static_cast<std::vector<std::uint8_t>*>(user);
            auto const* begin = static_cast<std::uint8_t const*>(data);
            out->insert(out->end(), begin, begin + size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (auto const& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, item.mode);
        switch (item.kind) {
        case ArchiveEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size stands in the header, ahead of the data, so it must be known before the
            // header is written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveEntry::Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        case ArchiveEntry::Kind::Hardlink:
            // A hard link is a regular entry that names another path; it gets no data of its own.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.content.c_str());
            break;
        }
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
        if (item.kind == ArchiveEntry::Kind::File && !item.content.empty())
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and what the gzip filter still holds; before this
    // `bytes` is incomplete.
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

// A file that cannot be opened reads as empty text.
std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(fs::path const& path, std::string const& content, mode_t mode)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    // Set after writing, so that a read-only mode does not stop the write and the process's umask
    // has no say in the result.
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// Maps each relative path to a line on its kind, permissions and content, so that two trees can be
// compared with ==. Permissions appear in decimal: a file of mode 0644 holding "new" becomes "file
// 420 new".
std::map<std::string, std::string> snapshot(fs::path const& root)
{
    std::map<std::string, std::string> files;
    for (auto const& item : fs::recursive_directory_iterator(root)) {
        // The status of the entry itself, so a link is noted with its target instead of being
        // followed.
        auto const status = item.symlink_status();
        auto const perms = std::to_string(static_cast<unsigned>(status.permissions()));
        auto const relative = fs::relative(item.path(), root).string();
        if (fs::is_symlink(status))
            files[relative] = "link " + fs::read_symlink(item.path()).string();
        else if (fs::is_directory(status))
            files[relative] = "folder " + perms;
        else {
            // Large files by size and hash, so that a failure message stays readable.
            auto const content = read_file(item.path());
            // 64 bytes are still shown in full, 65 become a size and a hash. std::hash need only
            // agree within one run of the program, so these texts are not for storing.
            files[relative] = "file " + perms + " "
                + (content.size() <= 64 ? content
                                        : std::to_string(content.size()) + " bytes, hash "
                            + std::to_string(std::hash<std::string>{}(content)));
        }
    }
    return files;
}

std::vector<std::string> folder_names(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    // The system lists entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

SigningKey make_signing_key(fs::path const& folder, std::string const& name)
{
    auto const public_file = folder / (name + ".pub");
    auto const secret_file = folder / (name + ".key");
    auto const command
        = "minisign -G -f -W -p '" + public_file.string() + "' -s '" + secret_file.string() + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return { secret_file, base64(read_file(public_file)) };
}

// Version "1.2.0" and file "a.tar.gz" give "version:1.2.0 platform:" followed by this machine's
// target key and " file:a.tar.gz".
std::string release_comment(std::string const& version, std::string const& file)
{
    return "version:" + version + " platform:" + target_key() + " file:" + file;
}

// Signs through files, as minisign works on paths. Both have fixed names, so a second call with
// the same folder replaces them, and two calls must not share a folder at the same time.
std::string sign(SigningKey const& key, std::vector<std::uint8_t> const& bytes, fs::path const& folder, bool legacy,
    std::string const& trusted_comment)
{
    auto const message = folder / "signed.bin";
    auto const signature = folder / "signed.bin.minisig";
    write_file(message, std::string(bytes.begin(), bytes.end()));
    // With -l minisign signs the message itself instead of its hash. The quotes keep the spaces of
    // the comment together, so neither it nor a path may hold a single quote.
    auto const command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + key.secret_file.string()
        + "' -m '" + message.string() + "' -x '" + signature.string() + "' -t '" + trusted_comment
        + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return base64(read_file(signature));
}

std::string base64(std::string const& bytes)
{
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    // The length from sodium counts a closing zero byte: 3 bytes give 4 characters and need room
    // for 5. The cut at the first zero leaves the 4.
    text.resize(text.find('\0'));
    return text;
}

std::string unbase64(std::string const& text)
{
    // Decoded data is never longer than its text, so this is room enough; `length` then gives the
    // true size.
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    // No characters are set to be ignored and no end pointer is passed, so a stray character
    // anywhere makes the call fail.
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                  nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    bytes.resize(length);
    return bytes;
}

// Registers the routes, then binds and starts to listen. Handlers run on the server's threads, so
// each takes the lock before it touches the replies or the request list.
ReleaseServer::ReleaseServer()
{
    // Takes no lock itself; the calling handler must hold it.
    auto remember = [this](httplib::Request const& request) {
        m_requests.push_back(
            { request.path, request.get_header_value("Accept"), request.get_header_value("User-Agent") });
    };
    m_server.Get("/releases.json", [this, remember](httplib::Request const& request, httplib::Response& response) {
        std::lock_guard lock(m_lock);
        remember(request);
        response.status = m_manifest_status;
        // Status 204 means a reply without a body.
        if (m_manifest_status != 204)
            response.set_content(m_manifest, "application/json");
    });
    m_server.Get("/moved", [this, remember](httplib::Request const& request, httplib::Response& response) {
        std::lock_guard lock(m_lock);
        remember(request);
        response.set_redirect(m_redirect, 302);
    });
    m_server.Get("/quorvel.tar.gz", [this, remember](httplib::Request const& request, httplib::Response& response) {
        std::lock_guard lock(m_lock);
        remember(request);
        response.set_content(m_archive, "application/octet-stream");
    });
    m_server.Get("/chunked.tar.gz", [this, remember](httplib::Request const& request, httplib::Response& response) {
        std::lock_guard lock(m_lock);
        remember(request);
        // Chunked replies carry no Content-Length, so the client cannot learn the size beforehand.
        // The provider runs after the handler has released the lock, hence its own copy of the
        // archive. 10000 bytes go out as 4096, 4096 and 1808, and the next call ends the reply.
        response.set_chunked_content_provider(
            "application/octet-stream", [archive = m_archive](size_t offset, httplib::DataSink& sink) {
                if (offset < archive.size())
                    return sink.write(archive.data() + offset, std::min<size_t>(4096, archive.size() - offset));
                sink.done();
                return true;
            });
    });
    m_server.Get("/endless", [this, remember](httplib::Request const& request, httplib::Response& response) {
        std::lock_guard lock(m_lock);
        remember(request);
        response.set_chunked_content_provider(
            "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                // Ends after all, so that a client that never stops fails its test rather than hangs it.
                if (offset >= endless_limit) {
                    sink.done();
                    return true;
                }
                static std::string const chunk(16384, 'x');
                // A failed write means that the client has gone, and false ends the reply. Only
                // chunks written without error are counted.
                if (!sink.write(chunk.data(), chunk.size()))
                    return false;
                m_endless_sent += chunk.size();
                return true;
            });
    });
    // Bound before the thread starts, so the port is known and url() works as soon as the
    // constructor returns.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() does nothing before the accept loop runs, and the destructor would then wait forever.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseServer::~ReleaseServer()
{
    // Makes the listening call return; without it the join below would not end.
    m_server.stop();
    m_thread.join();
}

// `path` has to begin with a slash, as it follows the port directly.
std::string ReleaseServer::url(std::string const& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void ReleaseServer::serve_manifest(int status, std::string body)
{
    std::lock_guard lock(m_lock);
    m_manifest_status = status;
    m_manifest = std::move(body);
}

void ReleaseServer::serve_redirect(std::string location)
{
    std::lock_guard lock(m_lock);
    m_redirect = std::move(location);
}

// The same bytes serve both the plain and the chunked route.
void ReleaseServer::serve_archive(std::vector<std::uint8_t> bytes)
{
    std::lock_guard lock(m_lock);
    m_archive.assign(bytes.begin(), bytes.end());
}

// Answers a copy made under the lock, so the caller can go through it while more requests arrive.
std::vector<ReleaseServer::Request> ReleaseServer::requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

// The sum over all requests to /endless; it grows in steps of 16384.
std::uint64_t ReleaseServer::endless_bytes_sent() const
{
    return m_endless_sent;
}

// Counts the plain route only; fetches of /chunked.tar.gz are left out.
int ReleaseServer::archive_requests() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(
        std::count_if(m_requests.begin(), m_requests.end(), [](auto const& r) { return r.path == "/quorvel.tar.gz"; }));
}

} // namespace quorvel::update::testing
