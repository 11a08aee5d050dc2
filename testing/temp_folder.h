#pragma once

#include <filesystem>
#include <string_view>

namespace quorvel::testing_support {

// A fresh folder of the test's own under the system's temp folder, with a name no one else has;
// removed with all it holds when the object goes, also where a test took its permissions away.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "quorvel-test");
    ~TempFolder();
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    // Without symbolic links, as the code under test sees it.
    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::filesystem::path const& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace quorvel::testing_support
