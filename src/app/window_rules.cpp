/*
 * Decides what the window allows, says and accepts, without touching a widget or keeping state.
 * Command-line arguments are read twice, once for the action to start with and once for the paths,
 * and both passes treat "--" as the end of the options. Dropped paths are checked on disk by their
 * first bytes; folders are opened one level deep and their files put in natural order, and
 * refusals are collected with a reason that can then be condensed into one line.
 */
#include "app/window_rules.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vireloop {

namespace {

// File names as a person orders them: runs of digits by their value, so that
// frame2.gif comes before frame10.gif; otherwise character by character.
bool namesInOrder(const QString& a, const QString& b) {
    // i and j move separately, because runs of digits with equal value can differ in length, as in
    // "01" and "1".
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
            while (x.size() > 1 && x.front() == u'0')
                x = x.mid(1);
            while (y.size() > 1 && y.front() == u'0')
                y = y.mid(1);
            // Without leading zeros, more digits mean a larger number, and equal lengths compare
            // digit by digit. No run is converted to an integer, so a very long one cannot
            // overflow. For frame2 and frame10 the lengths 1 and 2 decide.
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
    // At least one name has run out here; the one with less left comes first, so "a.gif" precedes
    // "a.gif2".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Names that differ only in leading zeros, such as "a01" and "a1", still get a fixed order,
    // and identical names give false, as std::sort requires.
    return a < b;
}

} // namespace

bool convertEnabled(const QString& inputPath, const QString& outputPath) {
    return !inputPath.isEmpty() && !outputPath.isEmpty();
}

QString convertBlockedReason(const QList<PathPair>& files) {
    if (files.isEmpty() || (files.size() == 1 && files[0].input.isEmpty() && files[0].output.isEmpty()))
        return QStringLiteral("Choose a GIF file first: type its path, use \"...\" or drop it on the window");
    // The first gap found is the one reported. Files are counted from 1 for the user, and the
    // number is left out when there is only one file.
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
    // Index 0 is the program's name. The first help or version option decides, and after "--" even
    // "-h" is a file name.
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
        // Only the first "--" is a separator; a later one is kept as a path.
        if (a == QLatin1String("--") && !afterDashes) {
            afterDashes = true;
            continue;
        }
        if (!a.isEmpty() && a.size() <= kMaxArgumentPathLength)
            paths.append(a);
    }
    return paths;
}

QString notGifReason(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return QStringLiteral("cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    char sig[3] = {};
    size_t got = 0;
    // A read may deliver fewer bytes than asked for, so it is repeated until three have arrived or
    // the file ends.
    while (got < sizeof sig) {
        const ssize_t n = ::read(fd, sig + got, sizeof sig - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            return QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Only the three letters are compared, not the version after them, so a damaged GIF still
    // passes. A file shorter than three bytes is refused here.
    if (got < sizeof sig || std::memcmp(sig, "GIF", 3) != 0)
        return QStringLiteral("not a GIF file");
    return {};
}

DropIntake intakeDrop(const QStringList& droppedPaths) {
    DropIntake intake;
    for (const QString& path : droppedPaths) {
        if (path.isEmpty() || path.size() > kMaxDropPathLength)
            continue;
        const QFileInfo info(path);
        if (!info.isDir()) {
            const QString reason = notGifReason(path);
            if (reason.isEmpty())
                intake.gifs.append(path);
            else
                intake.refusals.append(info.fileName() + QStringLiteral(": ") + reason);
            continue;
        }
        // Subfolders are not searched. The names are sorted again because Qt's default order would
        // put frame10.gif before frame2.gif.
        QStringList names = QDir(path).entryList(QDir::Files | QDir::Readable);
        std::sort(names.begin(), names.end(), namesInOrder);
        qsizetype found = 0;
        for (const QString& name : names) {
            const QString file = QDir(path).filePath(name);
            // Other files in a folder are passed over silently, unlike those dropped directly; the
            // folder is refused only when it yields no GIF at all.
            if (notGifReason(file).isEmpty()) {
                intake.gifs.append(file);
                ++found;
            }
        }
        if (found == 0)
            intake.refusals.append(info.fileName() + QStringLiteral(": no GIF file in this folder"));
    }
    return intake;
}

QString refusalLine(const QStringList& refusals) {
    if (refusals.isEmpty())
        return {};
    if (refusals.size() == 1)
        return refusals.front();
    // Only the first reason is spelled out: three refusals give its text followed by "(and 2 more
    // refused)".
    return QStringLiteral("%1 (and %2 more refused)").arg(refusals.front()).arg(refusals.size() - 1);
}

} // namespace vireloop
