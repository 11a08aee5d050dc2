#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorvel::store {

// Reads the whole file; failures carry the OS error text.
Result<std::string> read_whole_file(std::filesystem::path const& file);

// Replaces the file's content so that a crash or power cut at any moment leaves either the old or
// the new content on disk, never a mix: the bytes go to a temporary file beside it, which is flushed
// and then renamed over the old one. Missing parent folders are created. A new file gets the usual
// permissions (0666 less the umask); a file that exists keeps its permission bits.
Result<void> replace_file(std::filesystem::path const& file, std::string_view bytes);

// Deletes the temporaries that saves of this file left behind when their process was killed
// between creating and renaming them (each a whole copy of the file). Only names of our exact
// pattern beside the file, and only those whose process no longer runs; nothing else is touched.
// Best effort: a temporary that cannot be removed stays.
void remove_stale_temporaries(std::filesystem::path const& file);

} // namespace quorvel::store
