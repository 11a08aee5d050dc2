#include "testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace quorvel::testing_support {

namespace fs = std::filesystem;

namespace {

// Owner rights on `folder` and every folder in it, so that their entries can go.
void give_back_permissions(fs::path const& folder)
{
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator it(folder, ignored); !ignored && it != fs::directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            give_back_permissions(it->path());
    }
}

} // namespace

TempFolder::TempFolder(std::string_view prefix)
{
    auto pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a folder " << pattern << ": " << std::strerror(errno);
        return;
    }
    m_path = fs::canonical(pattern);
}

TempFolder::~TempFolder()
{
    if (m_path.empty())
        return;
    std::error_code error;
    fs::remove_all(m_path, error);
    if (!error)
        return;
    // A folder the test made unreadable or unwritable keeps its entries until it is given back.
    give_back_permissions(m_path);
    error.clear();
    fs::remove_all(m_path, error);
    if (error)
        ADD_FAILURE() << "cannot remove " << m_path << ": " << error.message();
}

} // namespace quorvel::testing_support
