#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quorvel::store {

// Turns a store path named by the page into the file under the data directory. The page is not
// trusted: only a relative path that stays inside the data directory is accepted, and nothing on
// disk is changed while checking it.
Result<std::filesystem::path> resolve_store_path(std::filesystem::path const& data_directory, std::string_view path);

} // namespace quorvel::store
