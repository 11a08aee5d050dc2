/*
 * Turns an autostart entry into desktop entry text and keeps that text in a file. The two halves
 * meet only in a string: the first checks the fields and escapes the program and arguments into
 * one Exec line, and the second stores whatever text it is given without looking at it. A caller
 * therefore builds the text first and writes it after that succeeded, so a refused entry leaves an
 * existing file alone. No state is held between calls, and failures come back as errors that say
 * what was being done.
 */
#include "platform/freedesktop/autostart_entry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "base/unique_fd.h"
#include "base/utf8.h"

namespace quorvel::platform {

namespace {

// Bytes are read as unsigned: with a signed char, the bytes of a non-ASCII letter would be
// negative and count as below 0x20.
bool has_control_character(std::string_view text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// One argument of an Exec line: quoted when it holds a reserved character, `%` doubled so that
// it is no field code. The key file's own escape for the backslash is applied over that.
std::string exec_argument(std::string_view argument)
{
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    // An empty argument is quoted too, since bare it would vanish between two spaces and shift the
    // arguments after it.
    bool const needs_quotes = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    if (needs_quotes)
        quoted.push_back('"');
    for (char c : argument) {
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\'))
            quoted.push_back('\\');
        quoted.push_back(c);
        if (c == '%')
            quoted.push_back('%');
    }
    if (needs_quotes)
        quoted.push_back('"');
    // This pass has to come last, as it also doubles the backslashes the quoting added: a"b
    // becomes "a\"b" above and "a\\"b" here, and a single backslash ends up as four.
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value.push_back('\\');
        value.push_back(c);
    }
    return value;
}

Result<void> check_text(std::string_view what, std::string_view text)
{
    if (has_control_character(text))
        return Error::from(std::string(what) + " holds a control character");
    // Text that sanitizing would change is refused, so the entry never names a different path from
    // the one given.
    if (sanitize_utf8(std::string(text)) != text)
        return Error::from(std::string(what) + " is not UTF-8");
    return {};
}

// Reads errno when called, so callers take this text before they unlink, which can overwrite
// errno.
std::string errno_text(std::string const& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

Result<std::string> autostart_entry_text(AutostartEntry const& entry)
{
    if (!entry.program.is_absolute())
        return Error::from("the program's path is not absolute: " + entry.program.string());
    TRY(check_text("the program's path", entry.program.string()));
    for (auto const& argument : entry.arguments)
        TRY(check_text("an argument", argument));
    TRY(check_text("the name", entry.name));
    TRY(check_text("the comment", entry.comment));
    TRY(check_text("the icon", entry.icon));

    std::string exec = exec_argument(entry.program.string());
    for (auto const& argument : entry.arguments)
        exec += " " + exec_argument(argument);
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + entry.name + "\n";
    if (!entry.comment.empty())
        text += "Comment=" + entry.comment + "\n";
    text += "Exec=" + exec + "\n";
    if (!entry.icon.empty())
        text += "Icon=" + entry.icon + "\n";
    // A start in the background: no launch feedback waits for a window that is not coming.
    text += "Terminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<void> write_autostart_entry(std::filesystem::path const& file, std::string const& text)
{
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return Error::from("cannot make " + file.parent_path().string() + ": " + error.message());
    // The temporary file sits in the same folder because rename cannot move a file between file
    // systems.
    auto temporary = file;
    temporary += ".new";
    {
        // O_TRUNC lets a leftover from an interrupted write be reused. The enclosing block closes
        // the descriptor before the rename.
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd)
            return Error::from(errno_text("cannot write " + temporary.string()));
        std::string_view rest = text;
        while (!rest.empty()) {
            auto written = ::write(fd.get(), rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            // A write may take just part of the text, so the loop goes on with the rest; a result
            // of zero counts as failure, or it could repeat forever.
            if (written <= 0) {
                auto failure = errno_text("cannot write " + temporary.string());
                ::unlink(temporary.c_str());
                return Error::from(failure);
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        // The data is flushed before the rename, so that a crash cannot leave the final name on a
        // file whose content never reached the disk.
        if (::fsync(fd.get()) != 0) {
            auto failure = errno_text("cannot write " + temporary.string());
            ::unlink(temporary.c_str());
            return Error::from(failure);
        }
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        auto failure = errno_text("cannot replace " + file.string());
        ::unlink(temporary.c_str());
        return Error::from(failure);
    }
    return {};
}

Result<void> remove_autostart_entry(std::filesystem::path const& file)
{
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return Error::from(errno_text("cannot remove " + file.string()));
    return {};
}

Result<bool> autostart_entry_exists(std::filesystem::path const& file)
{
    std::error_code error;
    // Looks at the link itself, so a symbolic link whose target is gone still counts as an entry.
    auto status = std::filesystem::symlink_status(file, error);
    if (error && error != std::errc::no_such_file_or_directory)
        return Error::from("cannot read " + file.string() + ": " + error.message());
    return std::filesystem::exists(status);
}

} // namespace quorvel::platform
