// The main window's rules, free of widgets: when Convert is enabled, where
// the focus goes after a picker, and which paths the command line and a drop
// may set.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vireloop {

// The longest input path taken from the command line; a longer first
// argument leaves the input path empty.
inline constexpr qsizetype kMaxArgumentPathLength = 259;
// The longest path taken from a drop; a drop whose first path is longer is
// ignored.
inline constexpr qsizetype kMaxDropPathLength = 260;

// Convert is enabled while both paths are set.
bool convertEnabled(const QString& inputPath, const QString& outputPath);

enum class FocusTarget { InputField, OutputField, Convert };

// After either picker, confirmed or cancelled: the first empty path field,
// else Convert.
FocusTarget focusAfterPicker(const QString& inputPath, const QString& outputPath);

// The input path given by the program's arguments (element 0 being the
// program itself): the first argument, or empty when there is none or it is
// longer than kMaxArgumentPathLength.
QString inputPathFromArguments(const QStringList& arguments);

// The path a drop sets: the first file of the drop, or nothing when the drop
// holds no file or the first path is empty or longer than kMaxDropPathLength.
// Further files are not used.
std::optional<QString> pathFromDrop(const QStringList& droppedPaths);

} // namespace vireloop
