/*
 * Settles where each input of a batch goes and finds clashes before anything is written.
 * outputPathsFor builds a list parallel to the inputs, and batchCollisions takes both lists and
 * pairs their entries by index, comparing the keys of pathIdentity instead of the spellings.
 * Nothing is created or changed here, and the keys reflect the file system at the time of the
 * call.
 */
#include "tools_common/batch_plan.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unordered_map>

#include "convert/output_path.h"

namespace vireloop {

namespace fs = std::filesystem;

std::string outputPathFor(const std::string& input, const std::string& output, const std::string& outputDir) {
    if (!output.empty())
        return output;
    const std::string derived = deriveOutputPath(input);
    if (outputDir.empty())
        return derived;
    std::string folder = outputDir;
    // Trailing slashes go, but the last character stays, so "out//" becomes "out" and "//" becomes
    // "/". The root is joined apart below, since "/" + "/" + name would start with two slashes.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = derived.rfind('/');
    const std::string name = slash == std::string::npos ? derived : derived.substr(slash + 1);
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::vector<std::string> outputPathsFor(const std::vector<std::string>& inputs, const std::string& output,
                                        const std::string& outputDir) {
    std::vector<std::string> outputs;
    for (const std::string& input : inputs)
        outputs.push_back(outputPathFor(input, output, outputDir));
    return outputs;
}

std::string pathIdentity(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    // Not there yet. A dangling symbolic link is followed, as writing through
    // it creates its target; 40 hops is the kernel's own limit.
    std::error_code ec;
    fs::path p = path;
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hop) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec)
            break;
        // A relative target counts from the folder of the link, not from the working directory: a
        // link d/a to b leads to d/b.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    fs::path absolute = fs::absolute(p, ec);
    if (ec)
        absolute = p;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec)
        resolved = absolute;
    // The prefixes keep a name key from ever equalling an inode key.
    return "name " + resolved.lexically_normal().string();
}

std::vector<std::string> batchCollisions(const std::vector<std::string>& inputs,
                                         const std::vector<std::string>& outputs) {
    const size_t n = std::min(inputs.size(), outputs.size());
    std::vector<std::string> outputKeys(n);
    std::unordered_map<std::string, size_t> firstWithOutput, firstWithInput;
    // All keys must be known before the second pass, as an output may be an input that comes
    // later. emplace keeps the first index for a repeated key.
    for (size_t i = 0; i < n; ++i) {
        outputKeys[i] = pathIdentity(outputs[i]);
        firstWithOutput.emplace(outputKeys[i], i);
        firstWithInput.emplace(pathIdentity(inputs[i]), i);
    }
    std::vector<std::string> messages;
    for (size_t i = 0; i < n; ++i) {
        const size_t first = firstWithOutput.at(outputKeys[i]);
        // For outputs x, y, x, entry 2 finds first 0 and is reported against input 0.
        if (first != i) {
            std::string m = inputs[first] + " and " + inputs[i] + " would both be written to " + outputs[first];
            if (outputs[i] != outputs[first])
                m += " (also named " + outputs[i] + ")";
            messages.push_back(std::move(m));
            continue;
        }
        // When the first input with this identity is this one, the input is
        // its own output, which the conversion refuses without writing.
        const auto other = firstWithInput.find(outputKeys[i]);
        if (other != firstWithInput.end() && other->second != i) {
            const std::string& named = inputs[other->second];
            messages.push_back(inputs[i] + " would be written to " + outputs[i] +
                               (named == outputs[i] ? ", another input of this run"
                                                    : ", which is the input " + named));
        }
    }
    return messages;
}

} // namespace vireloop
