/*
 * Keeps the list of files that an installation put into its folder, so that only those are removed
 * later. The marker is plain text with one relative path a line: install_marker_text writes it,
 * parse_install_marker reads and checks it. owned_files goes further and compares the list with
 * the disk, refusing a folder that holds anything unlisted. Its result is the kind of list
 * remove_installed expects, which deletes the listed files, then the marker, then the folders left
 * empty.
 */
#include "update/install_marker.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace quorvel::update {

namespace fs = std::filesystem;

namespace {

// The line must not be empty, since front() is called on it; parse_install_marker skips empty
// lines first.
Result<void> check_listed_path(std::string_view line)
{
    auto const quoted = "\"" + std::string(line) + "\"";
    if (line.find('\0') != std::string_view::npos)
        return Error::from("a listed path holds a NUL byte");
    if (line.front() == '/')
        return Error::from("it lists the absolute path " + quoted);
    // Takes one part a round: "lib/a.so" gives "lib", then "a.so", which has no slash after it and
    // ends the loop. "a//b" and "a/" are both refused for an empty part.
    while (true) {
        auto const slash = line.find('/');
        auto const part = line.substr(0, slash);
        if (part.empty())
            return Error::from("it lists " + quoted + ", which has an empty part");
        if (part == "." || part == "..")
            return Error::from("it lists " + quoted + ", which is not a plain path inside the folder");
        if (slash == std::string_view::npos)
            return {};
        line.remove_prefix(slash + 1);
    }
}

// Whether every folder on the way from `folder` to `path` is a real folder, not a symlink that
// could lead elsewhere.
bool reached_through_real_folders(fs::path const& folder, fs::path const& path)
{
    std::error_code error;
    auto at = folder;
    // Only the folders above the path are checked: for "a/b/c" these are "a" and "a/b", while "c"
    // is left to the caller. A missing folder gives false, and a path without parents gives true.
    auto const parent = path.parent_path();
    for (auto const& part : parent) {
        at /= part;
        if (!fs::is_directory(fs::symlink_status(at, error)) || error)
            return false;
    }
    return true;
}

} // namespace

Result<std::vector<fs::path>> parse_install_marker(std::string_view text)
{
    std::vector<fs::path> paths;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto const line = text.substr(0, end);
        // A last line without a newline is taken too; substr(end + 1) would wrap around to 0 there
        // and read the same text forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty())
            continue;
        TRY(check_listed_path(line));
        paths.emplace_back(std::string(line));
    }
    return paths;
}

std::string install_marker_text(std::vector<fs::path> const& paths)
{
    std::vector<std::string> lines;
    lines.reserve(paths.size());
    for (auto const& path : paths)
        lines.push_back(path.generic_string());
    // Sorting and dropping duplicates gives the same text for the same set of paths, whatever
    // their order.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::string text;
    for (auto const& line : lines)
        text += line + "\n";
    return text;
}

Result<std::vector<fs::path>> owned_files(fs::path const& folder)
{
    auto const marker = folder / install_marker_name;
    auto const marker_name = std::string(install_marker_name);
    std::error_code error;
    // Looks at the entry itself, so a marker that is a symlink is refused even if it points to a
    // regular file.
    if (!fs::is_regular_file(fs::symlink_status(marker, error)))
        return Error::from("it has no " + marker_name);
    std::ifstream in(marker, std::ios::binary);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !in.is_open())
        return Error::from("its " + marker_name + " cannot be read");
    auto listed = parse_install_marker(text);
    if (listed.is_error())
        return Error::from("its " + marker_name + " is not valid: " + listed.error().message);

    // The marker need not list folders: "lib/x/a.so" also accounts for "lib/x" and "lib". A listed
    // path that is missing on disk is no error, as the walk below only looks for extra entries.
    std::set<std::string> files;
    std::set<std::string> folders;
    for (auto const& path : listed.value()) {
        files.insert(path.string());
        for (auto parent = path.parent_path(); !parent.empty(); parent = parent.parent_path())
            folders.insert(parent.string());
    }

    // Does not descend into symlinked folders, so a symlink is judged as a single entry.
    fs::recursive_directory_iterator at(folder, fs::directory_options::none, error);
    for (; !error && at != fs::recursive_directory_iterator(); at.increment(error)) {
        auto const relative = at->path().lexically_relative(folder).string();
        if (relative == install_marker_name || files.contains(relative))
            continue;
        bool const is_folder = fs::is_directory(at->symlink_status(error));
        if (error)
            break;
        // An implied folder must really be one: a symlink named "lib" is refused unless the marker
        // lists it.
        if (is_folder && folders.contains(relative))
            continue;
        std::string why = "it holds \"";
        why += relative;
        why += "\", which its " + marker_name + " does not list";
        return Error::from(std::move(why));
    }
    if (error)
        return Error::from("it cannot be read: " + error.message());
    return listed.release_value();
}

// Expects paths that have passed check_listed_path, as those from owned_files have; it does not
// look for ".." itself. Files that are not listed stay, and so do the folders that hold them.
bool remove_installed(fs::path const& folder, std::vector<fs::path> const& listed)
{
    std::vector<std::string> paths;
    std::set<std::string> folders;
    for (auto const& path : listed) {
        paths.push_back(path.string());
        for (auto parent = path.parent_path(); !parent.empty(); parent = parent.parent_path())
            folders.insert(parent.string());
    }
    // Deepest first: a folder sorts before everything under it.
    std::sort(paths.rbegin(), paths.rend());

    std::error_code ignored;
    for (auto const& path : paths) {
        if (!reached_through_real_folders(folder, path))
            continue;
        auto const target = folder / path;
        // A listed folder goes only once it is empty, below.
        if (fs::is_directory(fs::symlink_status(target, ignored))) {
            folders.insert(path);
            continue;
        }
        fs::remove(target, ignored);
    }
    // Removed after the listed files, so a run cut short among them leaves the marker for another
    // try.
    fs::remove(folder / install_marker_name, ignored);
    // Walks backwards for the same reason as the sort above: "lib/x" must be gone before "lib" can
    // be empty.
    for (auto at = folders.rbegin(); at != folders.rend(); ++at) {
        auto const target = folder / *at;
        if (reached_through_real_folders(folder, *at) && fs::is_directory(fs::symlink_status(target, ignored)))
            fs::remove(target, ignored); // fails, as it should, while something is left inside
    }
    fs::remove(folder, ignored);
    // Single failures were ignored on the way, so the answer depends on the folder itself: one
    // leftover file keeps it in place and gives false.
    return !fs::exists(fs::symlink_status(folder, ignored));
}

} // namespace quorvel::update
