// A fresh folder under /tmp for one test, removed with everything in it at
// the end.
#pragma once

#include <string>
#include <vector>

namespace vltest {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const; // names in the folder, sorted
private:
    std::string path_;
};

} // namespace vltest
