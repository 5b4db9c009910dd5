/*
 * Ties a directory made by mkdtemp to the lifetime of an object.
 */
#include "support/temp_folder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vltest {

TempFolder::TempFolder() {
    char pattern[] = "/tmp/vl-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    // On failure the path is the shared /tmp, which the destructor recognises and leaves alone.
    path_ = made != nullptr ? made : "/tmp";
}

TempFolder::~TempFolder() {
    // The error_code overload reports failures without throwing from the destructor.
    std::error_code ignored;
    if (path_ != "/tmp")
        std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace vltest
