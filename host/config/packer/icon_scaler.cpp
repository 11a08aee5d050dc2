// Build-time tool: scales the square logo down to the desktop's icon sizes, one PNG per size in
// the icon theme's layout (DIR/<size>x<size>/apps/NAME.png). Nothing here runs inside the application.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace fs = std::filesystem;

namespace {

constexpr int channels = 4;
constexpr int alpha_channel = 3;

int fail(std::string const& message)
{
    std::cerr << "icon_scaler: " << message << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return fail("usage: icon_scaler LOGO.png OUTPUT_DIR NAME SIZE...");
    fs::path const logo = argv[1];
    fs::path const output = argv[2];
    std::string const name = argv[3];

    int width = 0;
    int height = 0;
    int source_channels = 0;
    stbi_uc* pixels = stbi_load(logo.c_str(), &width, &height, &source_channels, channels);
    if (pixels == nullptr)
        return fail("cannot read " + logo.string() + ": " + stbi_failure_reason());
    if (width != height) {
        stbi_image_free(pixels);
        return fail(logo.string() + " is not square (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    }

    int status = 0;
    for (int i = 4; i < argc && status == 0; ++i) {
        int const size = std::atoi(argv[i]);
        if (size <= 0 || size > width) {
            status = fail("cannot make a " + std::string(argv[i]) + " pixel icon from a " + std::to_string(width)
                + " pixel logo");
            continue;
        }
        std::vector<unsigned char> scaled(static_cast<std::size_t>(size) * size * channels);
        // In linear light with the alpha weighting: edges stay smooth instead of darkening.
        if (stbir_resize_uint8_srgb(pixels, width, height, 0, scaled.data(), size, size, 0, channels, alpha_channel, 0)
            == 0) {
            status = fail("cannot scale " + logo.string() + " to " + std::to_string(size));
            continue;
        }
        auto const folder = output / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::error_code error;
        fs::create_directories(folder, error);
        auto const file = folder / (name + ".png");
        if (error || stbi_write_png(file.c_str(), size, size, channels, scaled.data(), size * channels) == 0)
            status = fail("cannot write " + file.string());
    }
    stbi_image_free(pixels);
    return status;
}
