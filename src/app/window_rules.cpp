/*
 * Decides, apart from any widget, which paths are accepted, which output name is proposed and what
 * the window may do or say next. Command-line arguments go through two separate scans, one for the
 * start action and one for the input paths. Dropped paths are judged by looking at the files, with
 * folders expanded one level, and come back as inputs and refusals. An empty string from the
 * reason functions means no objection. Nothing is kept between calls, so an answer about a file
 * holds only for the moment it was looked at.
 */
#include "app/window_rules.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "convert/output_path.h"
#include "tools_common/input_kind.h"

namespace vireloop {

namespace {

// File names as a person orders them: runs of digits by their value, so that
// frame2.gif comes before frame10.gif; otherwise character by character.
bool namesInOrder(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Leading zeros do not count; the longer number without them is larger.
            QStringView x = QStringView(a).mid(i, ie - i), y = QStringView(b).mid(j, je - j);
            // One digit is kept, so "000" compares as "0" rather than as nothing.
            while (x.size() > 1 && x.front() == u'0')
                x = x.mid(1);
            while (y.size() > 1 && y.front() == u'0')
                y = y.mid(1);
            // Without leading zeros, more digits mean a larger value, and equal lengths compare as
            // text. No number is parsed, so a run of digits of any length cannot overflow.
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int c = x.compare(y); c != 0)
                return c < 0;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // At least one name is used up here, so the one with nothing left goes first: "a" before "a1".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Names that differ only in leading zeros, such as "a01" and "a1", get a fixed order from
    // their plain text.
    return a < b;
}

} // namespace

bool convertEnabled(const QString& inputPath, const QString& outputPath) {
    return !inputPath.isEmpty() && !outputPath.isEmpty();
}

QString convertBlockedReason(const QList<PathPair>& files) {
    // With several files this general hint is not used; an entry with both paths empty is reported
    // by its number, input first.
    if (files.isEmpty() || (files.size() == 1 && files[0].input.isEmpty() && files[0].output.isEmpty()))
        return QStringLiteral("Choose a GIF or PNG file first: type its path, use \"...\" or drop it on the window");
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString which = files.size() > 1 ? QStringLiteral(" for file %1").arg(i + 1) : QString();
        if (files[i].input.isEmpty())
            return QStringLiteral("Type or choose an input file%1 first").arg(which);
        if (files[i].output.isEmpty())
            return QStringLiteral("Type or choose an output file%1 first").arg(which);
    }
    return {};
}

FocusTarget focusAfterPicker(const QString& inputPath, const QString& outputPath) {
    if (inputPath.isEmpty())
        return FocusTarget::InputField;
    if (outputPath.isEmpty())
        return FocusTarget::OutputField;
    return FocusTarget::Convert;
}

StartAction startActionFor(const QStringList& arguments) {
    // Index 0 is the program's own name. The first matching option wins, and after "--" even "-h"
    // is a path.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("-h") || a == QLatin1String("--help"))
            return StartAction::PrintHelp;
        if (a == QLatin1String("--version"))
            return StartAction::PrintVersion;
    }
    return StartAction::OpenWindow;
}

QStringList inputPathsFromArguments(const QStringList& arguments) {
    QStringList paths;
    bool afterDashes = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Only the first "--" is a separator; a second one is kept as a path.
        if (a == QLatin1String("--") && !afterDashes) {
            afterDashes = true;
            continue;
        }
        if (!a.isEmpty() && a.size() <= kMaxArgumentPathLength)
            paths.append(a);
    }
    return paths;
}

QString notInputReason(const QString& path) {
    const InputLook look = lookAtInput(QFile::encodeName(path).toStdString());
    const QString system = QString::fromLocal8Bit(std::strerror(look.systemError));
    // The order matters: the kind is consulted only once the file has been opened and read without
    // an error.
    if (!look.opened)
        return QStringLiteral("cannot be opened: %1").arg(system);
    if (look.systemError != 0)
        return QStringLiteral("cannot be read: %1").arg(system);
    if (look.kind == InputKind::Other)
        return QStringLiteral("not a GIF or PNG file");
    return {};
}

QString proposedOutputPath(const QString& input) {
    std::string derived = deriveOutputPath(input.toStdString());
    // The name test comes first, so the file is not looked at when the derived name equals the
    // input. Content decides otherwise: a PNG named anim.gif gets anim.opt.png, not anim.png.
    if (input.isEmpty() ||
        (derived != input.toStdString() && lookAtInput(QFile::encodeName(input).toStdString()).kind != InputKind::Png))
        return QString::fromStdString(derived);
    // NAME.png -> NAME.opt.png: the ".opt" goes before the extension that
    // deriveOutputPath puts, so the result is always longer than the input.
    derived.insert(derived.size() - 4, ".opt");
    return QString::fromStdString(derived);
}

DropIntake intakeDrop(const QStringList& droppedPaths) {
    DropIntake intake;
    for (const QString& path : droppedPaths) {
        // These are passed over without a refusal.
        if (path.isEmpty() || path.size() > kMaxDropPathLength)
            continue;
        const QFileInfo info(path);
        if (!info.isDir()) {
            const QString reason = notInputReason(path);
            if (reason.isEmpty())
                intake.inputs.append(path);
            else
                intake.refusals.append(info.fileName() + QStringLiteral(": ") + reason);
            continue;
        }
        // Subfolders are not entered. Only names within one folder are sorted; the dropped paths
        // themselves keep their order.
        QStringList names = QDir(path).entryList(QDir::Files | QDir::Readable);
        std::sort(names.begin(), names.end(), namesInOrder);
        qsizetype found = 0;
        for (const QString& name : names) {
            const QString file = QDir(path).filePath(name);
            // Other files in a folder are passed over silently; the folder is refused only when it
            // yields no input at all.
            if (notInputReason(file).isEmpty()) {
                intake.inputs.append(file);
                ++found;
            }
        }
        if (found == 0)
            intake.refusals.append(info.fileName() + QStringLiteral(": no GIF or PNG file in this folder"));
    }
    return intake;
}

QString refusalLine(const QStringList& refusals) {
    if (refusals.isEmpty())
        return {};
    if (refusals.size() == 1)
        return refusals.front();
    return QStringLiteral("%1 (and %2 more refused)").arg(refusals.front()).arg(refusals.size() - 1);
}

} // namespace vireloop
