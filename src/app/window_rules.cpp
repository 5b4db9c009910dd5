#include "app/window_rules.h"

namespace vireloop {

bool convertEnabled(const QString& inputPath, const QString& outputPath) {
    return !inputPath.isEmpty() && !outputPath.isEmpty();
}

FocusTarget focusAfterPicker(const QString& inputPath, const QString& outputPath) {
    if (inputPath.isEmpty())
        return FocusTarget::InputField;
    if (outputPath.isEmpty())
        return FocusTarget::OutputField;
    return FocusTarget::Convert;
}

QString inputPathFromArguments(const QStringList& arguments) {
    if (arguments.size() < 2 || arguments[1].size() > kMaxArgumentPathLength)
        return {};
    return arguments[1];
}

std::optional<QString> pathFromDrop(const QStringList& droppedPaths) {
    if (droppedPaths.isEmpty())
        return std::nullopt;
    const QString& first = droppedPaths.front();
    if (first.isEmpty() || first.size() > kMaxDropPathLength)
        return std::nullopt;
    return first;
}

} // namespace vireloop
