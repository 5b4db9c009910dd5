#include "app/app_settings.h"

namespace vireloop {

uint32_t readUnsignedField(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i == text.size())
        return 0;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

int32_t iterationCountFromField(std::string_view text) {
    const auto asSigned = static_cast<int32_t>(readUnsignedField(text));
    return asSigned < 1 ? 1 : asSigned;
}

} // namespace vireloop
