#pragma once

#include <span>

namespace quorvel::platform {

// The page socket's web extension (libquorvel-page.so), built with the program and carried in it,
// so that an update or a copy of the program is always one file that matches itself.
std::span<unsigned char const> page_extension_image();

} // namespace quorvel::platform
