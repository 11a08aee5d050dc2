#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorvel::platform {

// What the desktop runs when the user logs in.
struct AutostartEntry {
    std::string name;
    std::string comment;
    std::string icon;
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// The desktop entry's text. Fails for what no Exec line can carry (a relative program, control
// characters, text that is not UTF-8).
Result<std::string> autostart_entry_text(AutostartEntry const& entry);

// The entry file is written whole or not at all (a temporary file renamed over it). Removing one
// that is not there is no error.
Result<void> write_autostart_entry(std::filesystem::path const& file, std::string const& text);
Result<void> remove_autostart_entry(std::filesystem::path const& file);
Result<bool> autostart_entry_exists(std::filesystem::path const& file);

} // namespace quorvel::platform
