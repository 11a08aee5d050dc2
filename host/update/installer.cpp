#include "update/installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "update/install_marker.h"

extern char** environ; // NOLINT(readability-redundant-declaration): not every libc declares it

namespace quorvel::update {

namespace fs = std::filesystem;

namespace {

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

// Deletes a folder when it goes out of scope, unless it was handed on.
class FolderCleanup {
public:
    explicit FolderCleanup(fs::path folder)
        : m_folder(std::move(folder))
    {
    }
    FolderCleanup(FolderCleanup const&) = delete;
    FolderCleanup& operator=(FolderCleanup const&) = delete;
    ~FolderCleanup()
    {
        if (m_folder.empty())
            return;
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    void release() { m_folder.clear(); }

private:
    fs::path m_folder;
};

Error archive_failure(std::string_view what, archive* handle)
{
    char const* detail = archive_error_string(handle);
    return Error::from(std::string(what) + ": " + (detail ? detail : "unknown error"));
}

// A new, empty folder beside the bundle, so that renames between the two stay on one file system.
Result<fs::path> make_folder_beside(fs::path const& bundle, std::string_view purpose)
{
    auto const name = "." + bundle.filename().string() + "." + std::string(purpose) + "-XXXXXX";
    auto const pattern = (bundle.parent_path() / name).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return Error::from("could not create a folder beside the application: " + std::string(std::strerror(errno)));
    return fs::path(buffer.data());
}

// Where an archive entry goes inside the bundle: its path without the archive's top-level folder.
// Nothing for the top-level folder itself; an error for a path that could leave the bundle.
Result<std::optional<fs::path>> path_inside_bundle(char const* entry_path)
{
    if (!entry_path || *entry_path == '\0')
        return Error::from("an archive entry has no path");
    if (*entry_path == '/')
        return Error::from(std::string("an archive entry has an absolute path: ") + entry_path);
    fs::path inside;
    bool first = true;
    for (auto const& part : fs::path(entry_path)) {
        if (part == "..")
            return Error::from(std::string("an archive entry leaves its folder: ") + entry_path);
        if (first) {
            first = false;
            continue;
        }
        if (part.empty() || part == ".")
            continue;
        inside /= part;
    }
    if (inside.empty())
        return std::optional<fs::path>{};
    // The marker lists one path a line.
    if (inside.string().find('\n') != std::string::npos)
        return Error::from(std::string("an archive entry has a line break in its name: ") + entry_path);
    return std::optional<fs::path>(inside);
}

Result<void> copy_entry_data(archive* reader, archive* writer)
{
    while (true) {
        void const* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        auto const read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF)
            return {};
        if (read < ARCHIVE_WARN)
            return archive_failure("could not read the archive", reader);
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            return archive_failure("could not write an unpacked file", writer);
    }
}

// Unpacks into `staging` and returns the paths it wrote there, for the new version's marker.
Result<std::vector<fs::path>> unpack(std::span<std::uint8_t const> bytes, fs::path const& staging)
{
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    if (!reader || !writer)
        return Error::from("could not set up the archive reader");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Entry paths are made absolute under the staging folder, which NOABSOLUTEPATHS would refuse;
    // path_inside_bundle refuses absolute entry paths before that happens.
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_PERM
            | ARCHIVE_EXTRACT_TIME);
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return archive_failure("could not open the archive", reader.get());

    std::vector<fs::path> unpacked;
    while (true) {
        archive_entry* entry = nullptr;
        auto const next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next < ARCHIVE_WARN)
            return archive_failure("could not read the archive", reader.get());

        auto const inside = TRY(path_inside_bundle(archive_entry_pathname(entry)));
        if (!inside)
            continue;
        // The new version's marker is ours to write: it lists what was really unpacked.
        if (inside->begin()->string() == install_marker_name) {
            if (*inside != fs::path(install_marker_name))
                return Error::from("an archive entry lies inside the marker " + inside->string());
            continue;
        }
        archive_entry_copy_pathname(entry, (staging / *inside).c_str());
        if (char const* link = archive_entry_hardlink(entry)) {
            auto const target = TRY(path_inside_bundle(link));
            if (!target)
                return Error::from("an archive entry links to the archive's top folder");
            archive_entry_copy_hardlink(entry, (staging / *target).c_str());
        }

        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return archive_failure("could not unpack an entry", writer.get());
        TRY(copy_entry_data(reader.get(), writer.get()));
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return archive_failure("could not finish an unpacked entry", writer.get());
        unpacked.push_back(*inside);
    }
    // Folder times and permissions are set last, when the writer closes.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        return archive_failure("could not finish unpacking", writer.get());
    return unpacked;
}

Result<void> write_marker(fs::path const& folder, std::vector<fs::path> const& paths)
{
    auto const marker = folder / install_marker_name;
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << install_marker_text(paths);
    out.close();
    if (!out)
        return Error::from("could not write " + marker.string());
    std::error_code ignored;
    fs::permissions(marker, static_cast<fs::perms>(0644), ignored);
    return {};
}

// Tells the system that the bundle changed; whether touch succeeds makes no difference to the update.
void touch(fs::path const& path)
{
    std::string program = "touch";
    std::string argument = path.string();
    char* argv[] = { program.data(), argument.data(), nullptr };
    pid_t child = 0;
    if (posix_spawnp(&child, "touch", nullptr, nullptr, argv, environ) != 0)
        return;
    int status = 0;
    while (waitpid(child, &status, 0) == -1 && errno == EINTR) { }
}

} // namespace

fs::path bundle_folder(fs::path const& executable)
{
    auto folder = executable.parent_path();
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
        return folder.parent_path().parent_path();
    return folder;
}

fs::path restart_executable(fs::path const& executable)
{
    auto const folder = executable.parent_path();
    if (folder.filename() != "MacOS" || folder.parent_path().filename() != "Contents")
        return executable;
    std::ifstream file(folder.parent_path() / "Info.plist", std::ios::binary);
    std::string const list((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // An XML property list; a binary one is not read and the running path is kept.
    static std::regex const entry(R"(<key>\s*CFBundleExecutable\s*</key>\s*<string>\s*([^<]*?)\s*</string>)");
    std::smatch match;
    if (!std::regex_search(list, match, entry))
        return executable;
    // Only a name inside "MacOS": the list must not send the restart anywhere else.
    std::string const name = match[1];
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return executable;
    return folder / name;
}

namespace {

// Swaps the two folders in one step, so no instant passes with neither at `bundle`.
bool exchange_folders(fs::path const& staging, fs::path const& bundle)
{
#ifdef RENAME_EXCHANGE
    return renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0;
#else
    (void)staging;
    (void)bundle;
    return false;
#endif
}

} // namespace

Result<void> install_archive(
    std::span<std::uint8_t const> archive_bytes, fs::path const& bundle_path, SwapMethod method)
{
    std::error_code error;
    // The real path: renames must act on the folder itself, and symlinked parents would trip the
    // symlink check of the unpacking.
    auto const bundle = fs::canonical(bundle_path, error);
    if (error || !fs::is_directory(bundle))
        return Error::from("the application folder is missing: " + bundle_path.string());
    auto const refusal = [&bundle](Error const& why) {
        return Error::from(bundle.string() + " is not a folder the updater installed: " + why.message);
    };
    // Checked first so that a folder we may not replace costs no unpacking.
    if (auto owned = owned_files(bundle); owned.is_error())
        return refusal(owned.error());

    auto const staging = TRY(make_folder_beside(bundle, "update"));
    FolderCleanup staging_cleanup(staging);
    auto const unpacked = TRY(unpack(archive_bytes, staging));
    TRY(write_marker(staging, unpacked));
    fs::permissions(staging, fs::status(bundle).permissions(), error);

    // Again right before the swap, since unpacking takes a while: the old folder is deleted after
    // it, so it must hold nothing but what its marker lists.
    auto owned = owned_files(bundle);
    if (owned.is_error())
        return refusal(owned.error());
    auto const old_files = owned.release_value();

    if (method == SwapMethod::Exchange && exchange_folders(staging, bundle)) {
        // The staging name now holds the old version.
        staging_cleanup.release();
        remove_installed(staging, old_files);
        touch(bundle);
        return {};
    }

    // rename(2) replaces an empty folder, so the reserved name can take the old bundle.
    auto const backup = TRY(make_folder_beside(bundle, "backup"));
    FolderCleanup backup_cleanup(backup);
    fs::rename(bundle, backup, error);
    if (error)
        return Error::from("could not move the application aside: " + error.message());
    fs::rename(staging, bundle, error);
    if (error) {
        auto const reason = error.message();
        fs::rename(backup, bundle, error);
        if (error) {
            // Keep the old version where it is rather than delete the only copy.
            backup_cleanup.release();
            return Error::from("could not put the new version in place (" + reason + ") nor the old one back: it is at "
                + backup.string());
        }
        return Error::from("could not put the new version in place: " + reason);
    }
    staging_cleanup.release();
    backup_cleanup.release();
    remove_installed(backup, old_files);
    touch(bundle);
    return {};
}

} // namespace quorvel::update
