#include "tools_common/leftover_files.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <utility>

#include "safe_file/output_file.h"

namespace vireloop {

void warnAboutLeftoverTemporaries(const char* program, const std::vector<std::string>& outputs) {
    constexpr size_t randomPart = 6; // the letters after the stem
    // folder -> stem of a temporary name -> the output it belongs to
    std::map<std::string, std::map<std::string, std::string>> stemsByFolder;
    for (const std::string& output : outputs) {
        std::string target;
        if (!resolveOutputTarget(output, target))
            continue; // the conversion itself reports why
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        stemsByFolder[folder][temporaryNameStem(target.substr(folder.size()))] = output;
    }
    for (const auto& [folder, stems] : stemsByFolder) {
        DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
        if (dir == nullptr)
            continue;
        std::vector<std::pair<std::string, std::string>> found; // leftover, output
        // The temporary file of an output, or the temporary file of an
        // output that is itself such a name (what a replacement in place
        // writes before it takes the output's name).
        auto outputOf = [&stems](const std::string& name) -> const std::string* {
            if (name.size() <= randomPart || name[0] != '.')
                return nullptr;
            const auto stem = stems.find(name.substr(0, name.size() - randomPart));
            return stem != stems.end() && isTemporaryName(name, stem->first) ? &stem->second : nullptr;
        };
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            const std::string* output = outputOf(name);
            const size_t outer = temporaryNameStem("").size() + randomPart; // "." + mark + letters
            if (output == nullptr && name.size() > outer) {
                const std::string inner = name.substr(1, name.size() - outer);
                if (isTemporaryName(name, temporaryNameStem(inner)))
                    output = outputOf(inner);
            }
            if (output != nullptr)
                found.emplace_back(folder + name, *output);
        }
        closedir(dir);
        std::sort(found.begin(), found.end());
        for (const auto& [leftover, output] : found)
            std::fprintf(stderr,
                         "%s: warning: %s is left over from a conversion to %s that did not finish; "
                         "remove it unless such a conversion is still running\n",
                         program, leftover.c_str(), output.c_str());
    }
}

} // namespace vireloop
