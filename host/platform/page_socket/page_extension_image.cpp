#include "platform/page_socket/page_extension_image.h"

// From page_extension_image.S, which the build generates around the extension's file.
extern "C" unsigned char const quorvel_page_extension_start[];
extern "C" unsigned char const quorvel_page_extension_end[];

namespace quorvel::platform {

std::span<unsigned char const> page_extension_image()
{
    return { quorvel_page_extension_start, quorvel_page_extension_end };
}

} // namespace quorvel::platform
