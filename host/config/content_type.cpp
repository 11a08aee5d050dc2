/*
 * Picks a media type for an asset from its leading bytes and, when these prove nothing, from its
 * path. Two constant tables drive this, one of byte signatures and one of extensions, and both are
 * scanned in order until the first match. The returned views point at string literals, so they
 * stay valid for the whole run of the program.
 */
#include "config/content_type.h"

#include <array>
#include <cstdint>

namespace quorvel::config {

namespace {

struct Signature {
    // Where the magic begins in the file. The value 8 has a second effect: matches then also
    // demands "RIFF" at the start.
    std::size_t offset;
    // Must be written with the sv suffix: "\x00\x00\x01\x00"sv keeps all four bytes, while a view
    // made from a plain C string would end at the first NUL.
    std::string_view magic;
    std::string_view content_type;
};

using namespace std::string_view_literals;

// Formats a web page may carry, longest-established first. Text formats (HTML, CSS,
// scripts, SVG, JSON) have no reliable signature and are named by extension.
constexpr std::array signatures{
    Signature{ 0, "\x89PNG\r\n\x1a\n"sv, "image/png"sv },
    Signature{ 0, "\xFF\xD8\xFF"sv, "image/jpeg"sv },
    Signature{ 0, "GIF87a"sv, "image/gif"sv },
    Signature{ 0, "GIF89a"sv, "image/gif"sv },
    Signature{ 8, "WEBP"sv, "image/webp"sv },
    Signature{ 4, "ftypavif"sv, "image/avif"sv },
    Signature{ 0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"sv },
    Signature{ 0, "%PDF-"sv, "application/pdf"sv },
    Signature{ 0, "wOFF"sv, "font/woff"sv },
    Signature{ 0, "wOF2"sv, "font/woff2"sv },
    Signature{ 0, "\x00\x01\x00\x00\x00"sv, "font/ttf"sv },
    Signature{ 0, "OTTO"sv, "font/otf"sv },
    Signature{ 0,
        "\x00"
        "asm"sv,
        "application/wasm"sv },
    Signature{ 0, "\x1F\x8B"sv, "application/gzip"sv },
    Signature{ 0, "PK\x03\x04"sv, "application/zip"sv },
    Signature{ 0, "OggS"sv, "audio/ogg"sv },
    Signature{ 0, "ID3"sv, "audio/mpeg"sv },
    Signature{ 8, "WAVE"sv, "audio/wav"sv },
    Signature{ 4, "ftypisom"sv, "video/mp4"sv },
};

// The extension is stored without its dot and compared exactly, case included, so "JS" doesn't
// match "js".
struct Extension {
    std::string_view extension;
    std::string_view content_type;
};

constexpr std::array extensions{
    Extension{ "js"sv, "text/javascript"sv },
    Extension{ "mjs"sv, "text/javascript"sv },
    Extension{ "css"sv, "text/css"sv },
    Extension{ "less"sv, "text/css"sv },
    Extension{ "sass"sv, "text/css"sv },
    Extension{ "styl"sv, "text/css"sv },
    Extension{ "html"sv, "text/html"sv },
    Extension{ "json"sv, "application/json"sv },
    Extension{ "svg"sv, "image/svg+xml"sv },
    Extension{ "ico"sv, "image/vnd.microsoft.icon"sv },
    Extension{ "txt"sv, "text/plain"sv },
    Extension{ "bin"sv, "application/octet-stream"sv },
};

bool matches(std::span<std::uint8_t const> bytes, Signature const& signature)
{
    // Also covers the RIFF read further down: "WEBP" at offset 8 needs 8 + 4 = 12 bytes, so bytes
    // 0 to 3 exist by then.
    if (bytes.size() < signature.offset + signature.magic.size())
        return false;
    for (std::size_t i = 0; i < signature.magic.size(); ++i) {
        // The cast matters where char is signed: 0x89 from the PNG magic would be negative there
        // and never equal the byte 0x89.
        if (bytes[signature.offset + i] != static_cast<std::uint8_t>(signature.magic[i]))
            return false;
    }
    // RIFF containers carry their kind at offset 8.
    if (signature.offset == 8) {
        constexpr std::string_view riff = "RIFF";
        for (std::size_t i = 0; i < riff.size(); ++i) {
            if (bytes[i] != static_cast<std::uint8_t>(riff[i]))
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string_view> content_type_from_signature(std::span<std::uint8_t const> bytes)
{
    for (auto const& signature : signatures) {
        if (matches(bytes, signature))
            return signature.content_type;
    }
    return std::nullopt;
}

std::string_view content_type_from_extension(std::string_view path)
{
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return "text/html";
    // A dot in a directory name counts as well: "/v1.2/about" gives "2/about", which is in no
    // entry and so ends as "text/html".
    auto extension = path.substr(dot + 1);
    for (auto const& entry : extensions) {
        if (entry.extension == extension)
            return entry.content_type;
    }
    return "text/html";
}

std::string_view content_type_for(std::string_view path, std::span<std::uint8_t const> bytes)
{
    // The test is case-sensitive, so a path ending in ".SVG" is still sniffed first.
    if (!path.ends_with(".svg")) {
        if (auto sniffed = content_type_from_signature(bytes))
            return *sniffed;
    }
    return content_type_from_extension(path);
}

} // namespace quorvel::config
