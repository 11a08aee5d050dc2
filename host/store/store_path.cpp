/*
 * Maps a relative store path to a file under the data directory in two stages. The text is checked
 * first, without looking at the disk; then symlinks are resolved and the result is compared with
 * the resolved data directory.
 */
#include "store/store_path.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace quorvel::store {

namespace {

Error refused(std::string_view path, std::string_view reason)
{
    return Error::from("invalid store path \"" + std::string(path) + "\": " + std::string(reason));
}

// Compares whole components, so /data-x is not within /data. At least one component must be left
// over, so a folder is not within itself.
bool is_within(std::filesystem::path const& inner, std::filesystem::path const& outer)
{
    auto const [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end() && inner_at != inner.end();
}

} // namespace

Result<std::filesystem::path> resolve_store_path(std::filesystem::path const& data_directory, std::string_view path)
{
    if (path.empty())
        return refused(path, "it is empty");
    // The OS would stop reading the name at a NUL, so the file would not be the one named.
    if (path.find('\0') != std::string_view::npos)
        return refused(path, "it contains a NUL character");

    std::filesystem::path const relative(path);
    if (relative.has_root_path())
        return refused(path, "it must be relative to the application data directory");
    // Must run before normalizing, which would turn "a/../b" into "b" and hide the "..".
    for (auto const& component : relative) {
        if (component == "..")
            return refused(path, "it must not contain \"..\"");
    }
    auto const normal = relative.lexically_normal();
    if (!normal.has_filename() || normal.filename() == ".")
        return refused(path, "it must name a file");

    // A symbolic link inside the data directory could still lead elsewhere.
    std::error_code error;
    auto const base = std::filesystem::weakly_canonical(data_directory, error);
    if (error)
        return Error::from(error.message());
    // Resolves the part that exists and appends the rest unchanged, so a file not yet created is
    // accepted.
    auto const file = std::filesystem::weakly_canonical(data_directory / normal, error);
    if (error)
        return Error::from(error.message());
    if (!is_within(file, base))
        return refused(path, "it leads outside the application data directory");
    return file;
}

} // namespace quorvel::store
