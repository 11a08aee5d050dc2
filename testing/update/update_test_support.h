#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "testing/temp_folder.h"

namespace quorvel::update::testing {

using testing_support::TempFolder;

struct ArchiveEntry {
    enum class Kind { File, Folder, Symlink, Hardlink };
    std::string path;
    std::string content; // file bytes, or the link target
    Kind kind = Kind::File;
    mode_t mode = 0644;
};

std::vector<std::uint8_t> make_tar_gz(std::vector<ArchiveEntry> const& entries);
std::string read_file(std::filesystem::path const& path);
void write_file(std::filesystem::path const& path, std::string const& content, mode_t mode = 0644);

// Everything under `root` (kind, permissions, bytes, link targets) by relative path.
std::map<std::string, std::string> snapshot(std::filesystem::path const& root);
std::vector<std::string> folder_names(std::filesystem::path const& folder);

// A key pair made by the minisign tool; the public key as the configuration carries it.
struct SigningKey {
    std::filesystem::path secret_file;
    std::string public_key_base64;
};
SigningKey make_signing_key(std::filesystem::path const& folder, std::string const& name);
// The trusted comment a release is signed with; by default that of the 1.0.1 the tests serve.
std::string release_comment(std::string const& version = "1.0.1", std::string const& file = "quorvel.tar.gz");
// The base64 of the minisign signature file, as a release manifest carries it.
std::string sign(SigningKey const& key, std::vector<std::uint8_t> const& bytes, std::filesystem::path const& folder,
    bool legacy = false, std::string const& trusted_comment = release_comment());
std::string base64(std::string const& bytes);
std::string unbase64(std::string const& text);

// A release host on 127.0.0.1 serving "/releases.json", "/quorvel.tar.gz" and "/moved"; the archive
// also without a length as "/chunked.tar.gz", and "/endless" sends chunks until the client stops
// (or endless_limit bytes went out).
inline constexpr std::uint64_t endless_limit = std::uint64_t{ 64 } * 1024 * 1024;
class ReleaseServer {
public:
    ReleaseServer();
    ~ReleaseServer();
    ReleaseServer(ReleaseServer const&) = delete;
    ReleaseServer& operator=(ReleaseServer const&) = delete;

    std::string url(std::string const& path) const;
    void serve_manifest(int status, std::string body);
    void serve_archive(std::vector<std::uint8_t> bytes);
    // "/moved" answers 302 with this location.
    void serve_redirect(std::string location);

    struct Request {
        std::string path;
        std::string accept;
        std::string user_agent;
    };
    std::vector<Request> requests() const;
    int archive_requests() const;
    // How many bytes "/endless" sent before the client stopped it.
    std::uint64_t endless_bytes_sent() const;

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_lock;
    int m_manifest_status = 200;
    std::string m_manifest;
    std::string m_archive;
    std::string m_redirect;
    std::vector<Request> m_requests;
    std::atomic<std::uint64_t> m_endless_sent = 0;
};

} // namespace quorvel::update::testing
