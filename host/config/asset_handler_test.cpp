#include "config/asset_handler.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace quorvel::config {
namespace {

using testing::ElementsAreArray;

Bytes bytes_of(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

Bytes brotli(Bytes const& raw)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
    Bytes out(size);
    EXPECT_TRUE(BrotliEncoderCompress(
        5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size, out.data()));
    out.resize(size);
    return out;
}

// A small asset map that records every lookup.
class RecordingAssets final : public AssetSource {
public:
    void add(std::string path, Bytes const& raw) { m_entries[std::move(path)] = brotli(raw); }
    void add_raw(std::string path, Bytes compressed) { m_entries[std::move(path)] = std::move(compressed); }

    std::optional<CompressedBytes> find(std::string_view path) const override
    {
        m_lookups.emplace_back(path);
        auto found = m_entries.find(std::string(path));
        if (found == m_entries.end())
            return std::nullopt;
        return CompressedBytes(found->second);
    }

    mutable std::vector<std::string> m_lookups;

private:
    std::map<std::string, Bytes> m_entries;
};

constexpr std::string_view shell = "<!doctype html><html lang=\"en\"><div id=\"root\"></div></html>";
std::string const png_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";
AssetOrigin const origin{ "quorvel://localhost" };

RecordingAssets fixture()
{
    RecordingAssets assets;
    assets.add("/index.html", bytes_of(shell));
    assets.add("/onboarding/style.png", bytes_of(png_bytes));
    assets.add("/assets/index-abc123.js", bytes_of("console.log(1)"));
    assets.add("/assets/index-abc123.css", bytes_of("body{}"));
    assets.add("/data.weird", bytes_of("plain words"));
    assets.add("/notes.txt", bytes_of("plain words"));
    // An SVG never goes through the signature test, whatever its first bytes.
    assets.add("/mark.svg", bytes_of(png_bytes));
    return assets;
}

struct RequestCase {
    std::string url;
    std::vector<std::string> lookups;
    std::string content_type;
    std::string diagnostics;
    std::string body;
};

void PrintTo(RequestCase const& request, std::ostream* out)
{
    *out << request.url;
}

class ServeAsset : public testing::TestWithParam<RequestCase> { };

TEST_P(ServeAsset, LooksUpServesAndTypes)
{
    auto const& expected = GetParam();
    auto assets = fixture();
    std::ostringstream diagnostics;

    auto response = serve_asset(expected.url, assets, origin, diagnostics);

    ASSERT_TRUE(response.is_ok()) << response.error().message;
    EXPECT_THAT(assets.m_lookups, ElementsAreArray(expected.lookups));
    EXPECT_EQ(response.value().status, 200);
    EXPECT_EQ(response.value().content_type, expected.content_type);
    EXPECT_EQ(diagnostics.str(), expected.diagnostics);
    ASSERT_TRUE(response.value().body);
    EXPECT_EQ(std::string(response.value().body->begin(), response.value().body->end()), expected.body);
    ASSERT_EQ(response.value().headers.size(), 1u);
    EXPECT_EQ(response.value().headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(response.value().headers[0].second, "quorvel://localhost");
}

std::string const shell_text(shell);
std::string const fallback_line = "Asset `settings` not found; fallback to settings.html\n";

INSTANTIATE_TEST_SUITE_P(Requests, ServeAsset,
    testing::Values(RequestCase{ "quorvel://localhost", { "/index.html" }, "text/html", "", shell_text },
        RequestCase{ "quorvel://localhost/", { "/index.html" }, "text/html", "", shell_text },
        RequestCase{ "quorvel://localhost/settings?x=1#y",
            { "/settings", "/settings.html", "/settings/index.html", "/index.html" }, "text/html", fallback_line,
            shell_text },
        RequestCase{
            "quorvel://localhost/onboarding%2Fstyle.png", { "/onboarding/style.png" }, "image/png", "", png_bytes },
        RequestCase{ "quorvel://localhost/assets/index-abc123.js?v=2", { "/assets/index-abc123.js" }, "text/javascript",
            "", "console.log(1)" },
        RequestCase{
            "quorvel://localhost/assets/index-abc123.css", { "/assets/index-abc123.css" }, "text/css", "", "body{}" },
        RequestCase{ "quorvel://localhost/data.weird", { "/data.weird" }, "text/html", "", "plain words" },
        RequestCase{ "quorvel://localhost/notes.txt", { "/notes.txt" }, "text/plain", "", "plain words" },
        RequestCase{ "quorvel://localhost/mark.svg", { "/mark.svg" }, "image/svg+xml", "", png_bytes },
        // Another origin is not ours: its path counts as empty.
        RequestCase{ "https://example.com/notes.txt", { "/index.html" }, "text/html", "", shell_text }));

TEST(ServeAssetFailures, MissingShellFailsWithThePath)
{
    RecordingAssets empty;
    std::ostringstream diagnostics;
    auto response = serve_asset("quorvel://localhost/settings", empty, origin, diagnostics);
    ASSERT_TRUE(response.is_error());
    EXPECT_THAT(response.error().message, testing::HasSubstr("settings"));
}

TEST(ServeAssetFailures, DamagedEntryFailsThatRequestAlone)
{
    auto assets = fixture();
    assets.add_raw("/broken.js", bytes_of("this is not brotli"));
    std::ostringstream diagnostics;

    EXPECT_TRUE(serve_asset("quorvel://localhost/broken.js", assets, origin, diagnostics).is_error());
    EXPECT_TRUE(serve_asset("quorvel://localhost/notes.txt", assets, origin, diagnostics).is_ok());
}

TEST(ServeAssetFailures, HtmlWithInvalidUtf8IsServedWithReplacements)
{
    RecordingAssets assets;
    assets.add("/index.html", bytes_of("<p>\xFF</p>"));
    std::ostringstream diagnostics;
    auto response = serve_asset("quorvel://localhost/", assets, origin, diagnostics);
    ASSERT_TRUE(response.is_ok());
    EXPECT_EQ(std::string(response.value().body->begin(), response.value().body->end()), "<p>\xEF\xBF\xBD</p>");
}

// The handler keeps the page's text decoded (later loads get the same bytes, not a new decoding),
// decodes pictures per request, and keeps no failure: a damaged entry fails every time.
TEST(AssetHandlerTest, KeepsThePageTextOnly)
{
    auto assets = fixture();
    assets.add_raw("/broken.js", bytes_of("this is not brotli"));
    AssetHandler handler(assets, origin);
    std::ostringstream diagnostics;
    auto body_of = [&](std::string_view url) {
        auto response = handler.serve(url, diagnostics);
        EXPECT_TRUE(response.is_ok()) << url;
        return response ? response.value().body : nullptr;
    };

    for (auto const* url : { "quorvel://localhost/", "quorvel://localhost/assets/index-abc123.js",
             "quorvel://localhost/assets/index-abc123.css" }) {
        auto first = body_of(url);
        auto again = body_of(url);
        ASSERT_TRUE(first && again) << url;
        EXPECT_EQ(first.get(), again.get()) << url;
    }
    // A route that falls back to the shell shares the shell's kept bytes.
    auto shell_body = body_of("quorvel://localhost/settings");
    ASSERT_TRUE(shell_body);
    EXPECT_EQ(shell_body.get(), body_of("quorvel://localhost/").get());
    EXPECT_EQ(std::string(shell_body->begin(), shell_body->end()), shell_text);

    auto picture = body_of("quorvel://localhost/onboarding/style.png");
    auto picture_again = body_of("quorvel://localhost/onboarding/style.png");
    ASSERT_TRUE(picture && picture_again);
    EXPECT_NE(picture.get(), picture_again.get());
    EXPECT_EQ(*picture, *picture_again);

    EXPECT_TRUE(handler.serve("quorvel://localhost/broken.js", diagnostics).is_error());
    EXPECT_TRUE(handler.serve("quorvel://localhost/broken.js", diagnostics).is_error());
}

// The map packed into this build: the shell references its hashed script and
// stylesheet, and both are in the map; the logo comes back byte for byte.
TEST(EmbeddedAssetsTest, ShellReferencesPackedBuildOutput)
{
    EmbeddedAssets assets;
    auto shell_bytes = assets.get("/index.html");
    ASSERT_TRUE(shell_bytes.has_value() && shell_bytes->is_ok());
    std::string page(shell_bytes->value().begin(), shell_bytes->value().end());

    EXPECT_THAT(page, testing::HasSubstr("<html lang=\"en\">"));
    EXPECT_THAT(page, testing::HasSubstr("<title>Quorvel</title>"));
    EXPECT_THAT(page, testing::HasSubstr("<div id=\"root\"></div>"));
    EXPECT_THAT(page, testing::HasSubstr("width=device-width, initial-scale=1.0"));

    std::smatch script;
    ASSERT_TRUE(
        std::regex_search(page, script, std::regex(R"(<script type="module"[^>]*src="(/assets/index-[^"]+\.js)\")")));
    EXPECT_TRUE(assets.find(script[1].str()).has_value()) << script[1];
    std::smatch style;
    ASSERT_TRUE(std::regex_search(page, style, std::regex(R"(href="(/assets/index-[^"]+\.css)\")")));
    EXPECT_TRUE(assets.find(style[1].str()).has_value()) << style[1];
    EXPECT_FALSE(assets.find("/icons/tray.png").has_value());
}

TEST(EmbeddedAssetsTest, LogoIsServedAsPngWithTheSourceBytes)
{
    std::ifstream file(std::filesystem::path(QUORVEL_SOURCE_DIR) / "assets/logo.png", std::ios::binary);
    Bytes source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(source.empty());

    EmbeddedAssets assets;
    std::ostringstream diagnostics;
    auto response = serve_asset("quorvel://localhost/logo.png", assets, origin, diagnostics);
    ASSERT_TRUE(response.is_ok());
    EXPECT_EQ(response.value().content_type, "image/png");
    EXPECT_EQ(*response.value().body, source);
    EXPECT_EQ(diagnostics.str(), "");
}

} // namespace
} // namespace quorvel::config
