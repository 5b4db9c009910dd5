/*
 * Looks up compression methods in the shared table and builds the help texts from it. Compile-time
 * checks hold the table to the rules the functions rely on: entries stand at the index of their
 * value, and a method has a default count exactly when it has a name for it.
 */
#include "apng/compression_methods.h"

#include <algorithm>

namespace vireloop {
namespace {

constexpr bool listedInValueOrder() {
    for (size_t i = 0; i < compressionMethodCount; ++i)
        if (static_cast<size_t>(compressionMethods[i].id) != i)
            return false;
    return true;
}
static_assert(listedInValueOrder(), "the table is indexed by CompressionMethod");

constexpr bool everyMethodComplete() {
    // The last test compares two truths: a count name without a default fails, and so does a
    // default without a count name.
    for (const CompressionMethodInfo& m : compressionMethods)
        if (m.name == nullptr || m.label == nullptr || (m.countName == nullptr) != (m.defaultCount == 0))
            return false;
    return true;
}
static_assert(everyMethodComplete(), "every method has a name, a label, and a default count only with a count name");

} // namespace

const CompressionMethodInfo* findMethod(std::string_view name) {
    for (const CompressionMethodInfo& m : compressionMethods)
        if (name == m.name)
            return &m;
    return nullptr;
}

const CompressionMethodInfo* findMethod(CompressionMethod id) {
    const auto index = static_cast<size_t>(id);
    // Both bounds are checked before the table is indexed, so a value from outside the enumeration
    // gives null.
    return id >= 0 && index < compressionMethodCount ? &compressionMethods[index] : nullptr;
}

const CompressionMethodInfo& methodInfo(CompressionMethod id) {
    const CompressionMethodInfo* m = findMethod(id);
    return m != nullptr ? *m : compressionMethods[MethodZlib];
}

std::string methodNames(std::string_view separator, std::string_view lastSeparator, std::string_view defaultMark) {
    std::string text;
    for (size_t i = 0; i < compressionMethodCount; ++i) {
        if (i > 0)
            text += i + 1 == compressionMethodCount ? lastSeparator : separator;
        text += compressionMethods[i].name;
        if (compressionMethods[i].id == defaultMethod)
            text += defaultMark;
    }
    return text;
}

std::string iterationCountsText() {
    std::string counts, defaults;
    // Defaults of 15 and 15 leave 15 here; 15 and 20 leave 0, which no later entry can change,
    // because a method with a count name never has a default of 0.
    int32_t sharedDefault = -1; // -1: none seen yet, 0: they differ
    size_t withCount = 0;
    // Counted beforehand so that the loop below knows which entry is the last and takes " or "
    // before it.
    for (const CompressionMethodInfo& m : compressionMethods)
        withCount += m.countName != nullptr ? 1 : 0;
    size_t seen = 0;
    for (const CompressionMethodInfo& m : compressionMethods) {
        if (m.countName == nullptr)
            continue;
        if (seen > 0) {
            counts += seen + 1 == withCount ? " or " : ", ";
            defaults += ", ";
        }
        ++seen;
        counts += std::string(m.countName) + " of " + m.name;
        if (m.maxCount > 0)
            counts += " (at most " + std::to_string(m.maxCount) + " are used)";
        defaults += std::to_string(m.defaultCount) + " for " + m.name;
        sharedDefault = sharedDefault == -1 || sharedDefault == m.defaultCount ? m.defaultCount : 0;
    }
    if (seen == 0)
        return "not used by any method";
    // One number when the methods agree, else the list, such as "15 for 7zip, 20 for zopfli".
    return counts + "; default " + (sharedDefault > 0 ? std::to_string(sharedDefault) : defaults);
}

} // namespace vireloop
