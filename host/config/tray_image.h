#pragma once

#include <cstdint>
#include <span>

namespace quorvel::config {

// The tray picture, decoded to RGBA when the program is built.
struct TrayImage {
    int width = 0;
    int height = 0;
    std::span<std::uint8_t const> rgba;
};

TrayImage embedded_tray_image();

} // namespace quorvel::config
