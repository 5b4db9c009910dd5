// The main window's rules, free of widgets: when Convert is enabled and why
// not, where the focus goes after a picker, what the command line asks for,
// which files a drop adds and which output each input is proposed.
#pragma once

#include <QString>
#include <QStringList>

namespace vireloop {

// The longest input path taken from the command line; a longer argument is
// left out.
inline constexpr qsizetype kMaxArgumentPathLength = 259;
// The longest path taken from a drop; a longer one is left out, silently.
inline constexpr qsizetype kMaxDropPathLength = 260;

// Convert is enabled while both paths are set.
bool convertEnabled(const QString& inputPath, const QString& outputPath);

struct PathPair {
    QString input, output;
};

// Why Convert cannot start for these files (the window's fields, or every
// row of its list): the first file without an input or an output path, in
// words for Convert's tooltip; empty when every file has both.
QString convertBlockedReason(const QList<PathPair>& files);

enum class FocusTarget { InputField, OutputField, Convert };

// After either picker, confirmed or cancelled: the first empty path field,
// else Convert.
FocusTarget focusAfterPicker(const QString& inputPath, const QString& outputPath);

// What the program's arguments (element 0 being the program itself) ask
// for: -h or --help, or --version, before any "--", print and end without a
// window; anything else opens it.
enum class StartAction { OpenWindow, PrintHelp, PrintVersion };
StartAction startActionFor(const QStringList& arguments);

// The input paths given by the arguments: every one, in order, except the
// first "--" (after which nothing is an option) and paths longer than
// kMaxArgumentPathLength. Nothing checks that they exist or are GIFs or PNGs.
QStringList inputPathsFromArguments(const QStringList& arguments);

// The input picker's filter: the names GIF and PNG files (animated or not)
// usually have. Drops and typed paths are judged by their bytes instead.
inline constexpr char kInputFilter[] = "GIF and PNG Images (*.gif *.png *.apng)";

// Why path cannot be taken as an input, judged by its first bytes (a GIF's
// or a PNG's signature), not by its name: "not a GIF or PNG file", "cannot
// be opened: Permission denied"; empty when it is a GIF or a PNG.
QString notInputReason(const QString& path);

// The output proposed beside an input: for a PNG (by its first bytes)
// NAME.opt.png, which is never the input's own name, since a PNG is never
// replaced unless asked; for anything else the GIF's rule
// (deriveOutputPath: NAME.png), unless that is the input's own name (a GIF
// named x.png, a path typed before the file exists), which gets NAME.opt.png
// too.
QString proposedOutputPath(const QString& input);

// The files a drop adds, and why the others were refused.
struct DropIntake {
    QStringList inputs;    // in drop order; a folder's GIFs and PNGs sorted by name
    QStringList refusals;  // "notes.txt: not a GIF or PNG file", one per refused file or folder
};

// Each dropped file that is a GIF or a PNG, and those directly inside each
// dropped folder (hidden files left out). Empty paths and paths longer than
// kMaxDropPathLength are left out without a word.
DropIntake intakeDrop(const QStringList& droppedPaths);

// One line about the refusals of a drop: the first one, and how many more
// there were; empty when nothing was refused.
QString refusalLine(const QStringList& refusals);

} // namespace vireloop
