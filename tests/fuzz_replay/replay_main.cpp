// Runs a fuzz target's entry once for every file named on the command line
// or found in a folder named there (sorted, not recursive), so that the saved
// corpora and the regression inputs are checked by every build, sanitizers
// included. A missing folder is skipped; a target that aborts fails the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& arg) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(arg, ec))
        return {arg};
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(arg, ec))
        return files;
    for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
        if (entry.is_regular_file(ec) && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv) {
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& path : inputsOf(argv[i])) {
            // Exactly the file's bytes, so that the sanitizers see any read
            // past the end as the fuzzer would.
            const std::vector<uint8_t> bytes = readAll(path);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
