#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::config {

// The media type that the bytes' file signature proves, if any. Text never has one.
std::optional<std::string_view> content_type_from_signature(std::span<std::uint8_t const> bytes);

// The media type for the text after the last "." of the path; "text/html" otherwise.
std::string_view content_type_from_extension(std::string_view path);

// Signature first, then extension; ".svg" paths go straight to the extension.
std::string_view content_type_for(std::string_view path, std::span<std::uint8_t const> bytes);

} // namespace quorvel::config
