/*
 * Reads store files whole and replaces them so that a reader finds either the old content or the
 * new, never a mixture. replace_file() writes a temporary in the same folder, flushes and closes
 * it, renames it over the target and then flushes the folder. The temporary's name carries the
 * process id, which lets remove_stale_temporaries() tell leftovers of ended processes from files
 * still being written.
 */
#include "store/store_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quorvel::store {

namespace {

Error os_error(int code)
{
    return Error::from(std::error_code(code, std::generic_category()).message());
}

// Owns one descriptor and closes it on destruction; a negative number means there is none. Moving
// leaves -1 behind, so the descriptor is closed once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }

    // close() can report a write that failed late (NFS, full disk), so its result matters.
    Result<void> close()
    {
        // Given up before the call, so the destructor cannot close the same number again after it
        // has been reused for another file.
        int const fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            return os_error(errno);
        return {};
    }

private:
    int m_fd;
};

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        // write() may take fewer bytes than offered; the rest goes out in the next round. An
        // interrupted call is simply repeated.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

Result<void> sync_directory(std::filesystem::path const& directory)
{
    FileDescriptor const folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return os_error(errno);
    if (::fsync(folder.get()) != 0)
        return os_error(errno);
    return {};
}

// Created exclusively so that another process saving the same store never shares our file.
std::string temporary_prefix(std::filesystem::path const& file)
{
    return "." + file.filename().string() + ".tmp-";
}

// For "main.data" in process 4711 the first name is ".main.data.tmp-4711-0". It lies beside the
// target because rename() works only within one file system. A name already taken moves on to the
// next number, up to 100 times; other errors end the search at once.
Result<std::pair<FileDescriptor, std::filesystem::path>> create_temporary_beside(std::filesystem::path const& file)
{
    static std::atomic<unsigned> counter = 0;
    auto const stem = temporary_prefix(file) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto temporary = file.parent_path() / (stem + std::to_string(counter++));
        int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return std::pair{ FileDescriptor(fd), std::move(temporary) };
        if (errno != EEXIST)
            return os_error(errno);
    }
    return os_error(EEXIST);
}

Result<void> fill_temporary(int fd, std::filesystem::path const& file, std::string_view bytes)
{
    struct stat existing { };
    // The rename puts the temporary in the target's place, so it must take over the permission
    // bits of the existing file. Without one, it keeps the mode it was created with.
    if (::stat(file.c_str(), &existing) == 0) {
        if (::fchmod(fd, existing.st_mode & 07777) != 0)
            return os_error(errno);
    } else if (errno != ENOENT) {
        return os_error(errno);
    }
    TRY(write_all(fd, bytes));
    // The content must reach the disk before the rename, or a power cut could leave the final name
    // on an incomplete file.
    if (::fsync(fd) != 0)
        return os_error(errno);
    return {};
}

// "<pid>-<n>", both decimal; the pid of a temporary we made, or nothing for any other name.
std::optional<pid_t> temporary_owner(std::string_view rest)
{
    // "4711-0" yields 4711, while "4711", "-0", "4711-" and "4711-0-1" yield nothing.
    auto const dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size())
        return std::nullopt;
    auto const all_digits
        = [](std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; };
    if (!all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1)))
        return std::nullopt;
    pid_t pid = 0;
    auto const [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    // Digits alone can still overflow pid_t, and 0 would make kill() address our own process group
    // rather than one process.
    if (error != std::errc() || end != rest.data() + dash || pid <= 0)
        return std::nullopt;
    return pid;
}

bool process_runs(pid_t pid)
{
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs
    // to someone else.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

void remove_stale_temporaries(std::filesystem::path const& file)
{
    auto const prefix = temporary_prefix(file);
    std::error_code error;
    std::filesystem::directory_iterator entries(file.parent_path(), error);
    if (error)
        return;
    for (auto const& entry : entries) {
        auto const name = entry.path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        auto const owner = temporary_owner(std::string_view(name).substr(prefix.size()));
        // A temporary whose process still runs may be in use, so it stays, and that includes our
        // own.
        if (!owner || process_runs(*owner) || !entry.is_regular_file(error))
            continue;
        std::filesystem::remove(entry.path(), error);
    }
}

Result<std::string> read_whole_file(std::filesystem::path const& file)
{
    FileDescriptor const input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0)
        return os_error(errno);
    std::string content;
    char buffer[16384];
    while (true) {
        auto const count = ::read(input.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        // Zero bytes mean the end of the file, so an empty file gives an empty string and no
        // error.
        if (count == 0)
            return content;
        content.append(buffer, static_cast<size_t>(count));
    }
}

Result<void> replace_file(std::filesystem::path const& file, std::string_view bytes)
{
    auto const folder = file.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Error::from(error.message());

    auto [output, temporary] = TRY(create_temporary_beside(file));
    auto written = fill_temporary(output.get(), file, bytes);
    // Closed before the rename, so a write error reported only now still leaves the old file in
    // place.
    if (written)
        written = output.close();
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0)
        written = os_error(errno);
    // Up to this point the target is unchanged, so dropping the temporary undoes the attempt.
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // Until the folder is flushed, the rename itself may not survive a power cut.
    return sync_directory(folder);
}

} // namespace quorvel::store
