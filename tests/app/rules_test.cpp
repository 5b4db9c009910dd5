// The main window's and the settings dialog's rules as plain functions.
#include <QtTest>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <array>
#include <atomic>

#include "app/app_settings.h"
#include "app/conversion_job.h"
#include "app/result_text.h"
#include "app/window_rules.h"
#include "convert/output_path.h"
#include "support/gif_writer.h"
#include "support/png_writer.h"

using namespace vireloop;

// Counts by method, in the table's order (0 for a method without one).
using Counts = std::array<int32_t, vireloop::compressionMethodCount>;
// Qt Test keeps the cells of a data table as QVariant, so a type used in addColumn and QFETCH is
// declared to the meta-type system first, at global scope. Counts is an alias because the comma
// inside std::array<...> would split the macro's argument in two.
Q_DECLARE_METATYPE(Counts)
Q_DECLARE_METATYPE(vireloop::FocusTarget)
Q_DECLARE_METATYPE(vireloop::StartAction)

namespace {
// A one-pixel still PNG.
QByteArray stillPng() {
    // IHDR says 1 x 1 pixel, 8 bits, colour type 0 (grey). Its single row is therefore two bytes,
    // the filter type 0 and one sample 0, which is the {0, 0} compressed here.
    const std::vector<uint8_t> png =
        vltest::PngWriter().ihdr(1, 1, 8, 0).idat(vltest::zlibStream({0, 0})).iend().bytes();
    // The QByteArray copies the bytes, so the result outlives the local vector.
    return QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
}
} // namespace

// Qt Test calls the private slots in the order declared. A slot named X_data runs before X and
// fills its table; X then runs once for each row and fetches the cells by column name. A new test
// is a slot, or such a pair, declared here. The class lives in a .cpp file, so the moc output for
// Q_OBJECT is included at the end.
class RulesTest : public QObject {
    Q_OBJECT
private slots:
    void derivedOutputPath_data();
    void derivedOutputPath();
    void settingsStore_data();
    void settingsStore();
    void earlierSettingsFile_data();
    void earlierSettingsFile();
    void jobFollowsSettings_data();
    void jobFollowsSettings();
    void convertEnabledNeedsBothPaths();
    void convertBlockedReason_data();
    void convertBlockedReason();
    void focusAfterPicker_data();
    void focusAfterPicker();
    void startAction_data();
    void startAction();
    void inputsFromArguments_data();
    void inputsFromArguments();
    void dropIntake();
    void proposedOutput_data();
    void proposedOutput();
    void sizeChange_data();
    void sizeChange();
    void resultWords();
};

void RulesTest::derivedOutputPath_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("folder and extension") << "C:/pics/anim.gif" << "C:/pics/anim.png";
    // What follows the last dot is replaced and earlier dots stay part of the name, so "anim.tar"
    // survives whole.
    QTest::newRow("last extension only") << "anim.tar.gif" << "anim.tar.png";
    QTest::newRow("upper-case extension") << "anim.GIF" << "anim.png";
    // A dot with nothing after it counts as an empty extension: it is reused, and the result is
    // "anim.png" instead of "anim..png".
    QTest::newRow("trailing dot") << "anim." << "anim.png";
    QTest::newRow("no extension") << "C:/pics/anim" << "C:/pics/anim.png";
    // A '.' in a folder name is not an extension: the output stays beside
    // the input instead of landing in the parent folder.
    QTest::newRow("dot in folder name") << "C:/my.pics/anim" << "C:/my.pics/anim.png";
    // The leading dot of a hidden file is treated as the start of its extension, so the whole name
    // ".anim" is replaced and ".png" remains. The dot in "a.b" plays no part.
    QTest::newRow("hidden file in dotted folder") << "/home/a.b/.anim" << "/home/a.b/.png";
    // The plain derivation maps a .png path to itself. Keeping the output apart from the input is
    // the work of proposedOutputPath, which gives anim.opt.png for such a name.
    QTest::newRow("png input derives itself") << "/tmp/anim.png" << "/tmp/anim.png";
    // toStdString and fromStdString both use UTF-8, so the name has to come through the byte
    // string unharmed, with the cut falling at the ASCII dot.
    QTest::newRow("non-ASCII name") << "/tmp/bilder/ünïcødé.gif" << "/tmp/bilder/ünïcødé.png";
}

void RulesTest::derivedOutputPath() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(QString::fromStdString(deriveOutputPath(input.toStdString())), output);
}

namespace {
// The base array is taken by value, changed at the method's index and returned. Calls can
// therefore be nested to set several counts: countsWith(Method7zip, 40, countsWith(MethodZopfli,
// 300)) starts from the defaults and changes two entries.
Counts countsWith(CompressionMethod m, int32_t n, Counts c = AppSettings::defaultCounts()) {
    c[static_cast<size_t>(m)] = n;
    return c;
}
} // namespace

// Each row pairs the raw keys of a settings file with the AppSettings expected from them. The
// columns after "stored" must be given in the order declared here, because the three bools at the
// end would swap without a compile error.
void RulesTest::settingsStore_data() {
    QTest::addColumn<QVariantMap>("stored"); // written by hand, as an edited file would hold
    QTest::addColumn<int>("method");
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("mergeFrames");
    QTest::addColumn<bool>("keepPalette");
    QTest::addColumn<bool>("verify");
    const Counts defaults = AppSettings::defaultCounts();
    QTest::newRow("nothing stored: the defaults")
        << QVariantMap{} << int(Method7zip) << defaults << 1 << false << false << true;
    // The palette flag is stored the other way round from how it is held: optimizePalette "false"
    // loads as keepPalette true. Each value in this row differs from its default, so a key that is
    // not read shows up.
    QTest::newRow("every value")
        << QVariantMap{{"compression/method", "zopfli"}, {"compression/iterations/7zip", 40},
                       {"compression/iterations/zopfli", 300}, {"compression/level", 3},
                       {"compression/mergeFrames", "true"}, {"compression/optimizePalette", "false"},
                       {"output/verify", "false"}}
        << int(MethodZopfli) << countsWith(Method7zip, 40, countsWith(MethodZopfli, 300)) << 3 << true << true
        << false;
    // The flat keys iterations7zip and iterationsZopfli are still read when the keys grouped under
    // iterations/ are absent.
    QTest::newRow("an earlier version's counts are kept")
        << QVariantMap{{"compression/iterations7zip", 40}, {"compression/iterationsZopfli", 300}}
        << int(Method7zip) << countsWith(Method7zip, 40, countsWith(MethodZopfli, 300)) << 1 << false << false
        << true;
    // Both spellings are present with different numbers, 40 and 41, so the expected 41 shows which
    // one is preferred.
    QTest::newRow("the count under the method's name wins over the earlier key")
        << QVariantMap{{"compression/iterations7zip", 40}, {"compression/iterations/7zip", 41}}
        << int(Method7zip) << countsWith(Method7zip, 41) << 1 << false << false << true;
    // A number outside the range is moved to the nearer end and not dropped: 0 becomes 1, and
    // 99999 becomes kMaxOfferedCount.
    QTest::newRow("counts out of range: the nearest in range")
        << QVariantMap{{"compression/iterations/7zip", 0}, {"compression/iterations/zopfli", 99999}}
        << int(Method7zip) << countsWith(Method7zip, 1, countsWith(MethodZopfli, kMaxOfferedCount)) << 1 << false
        << false << true;
    // A value that cannot be understood falls back by itself to its default. Level 4 goes back to
    // 1 and is not clamped to 3, unlike the counts. The numbers 1 and 7 are not taken as booleans,
    // so mergeFrames stays false and verify stays true.
    QTest::newRow("unreadable values: the defaults")
        << QVariantMap{{"compression/method", "lzma"}, {"compression/iterations/7zip", "many"},
                       {"compression/iterationsZopfli", "-"}, {"compression/level", 4},
                       {"compression/mergeFrames", 1}, {"compression/optimizePalette", "perhaps"},
                       {"output/verify", 7}}
        << int(Method7zip) << defaults << 1 << false << false << true;
}

// The row's values are written to a fresh INI file, loaded and checked, then saved and loaded a
// second time. The same expectations serve both times, so saving must neither lose nor alter a
// setting.
void RulesTest::settingsStore() {
    QFETCH(QVariantMap, stored);
    QFETCH(int, method);
    QFETCH(Counts, counts);
    QFETCH(int, level);
    QFETCH(bool, mergeFrames);
    QFETCH(bool, keepPalette);
    QFETCH(bool, verify);
    // Shared by the first load and the reload. A QCOMPARE that fails returns from the lambda, not
    // from the slot: the failure is recorded while the steps after the call still run.
    auto check = [&](const AppSettings& s) {
        QCOMPARE(int(s.method), method);
        QCOMPARE(s.counts, counts);
        QCOMPARE(s.level, level);
        QCOMPARE(s.mergeFrames, mergeFrames);
        QCOMPARE(s.keepPalette, keepPalette);
        QCOMPARE(s.verify, verify);
    };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.conf"));
    {
        // The inner scope ends this QSettings, which writes its values out, before the next one
        // opens the same file.
        QSettings store(file, QSettings::IniFormat);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            store.setValue(it.key(), it.value());
    }
    AppSettings loaded;
    {
        QSettings store(file, QSettings::IniFormat);
        loaded = loadSettings(store);
    }
    check(loaded);
    // What is loaded is saved over the stored values and loaded again
    // unchanged; the earlier version's keys are gone then.
    {
        // Saving goes into the store that still holds the row's keys, not into an empty file. That
        // is what lets the checks below see the older keys being removed.
        QSettings store(file, QSettings::IniFormat);
        saveSettings(store, loaded);
    }
    QSettings store(file, QSettings::IniFormat);
    check(loadSettings(store));
    QVERIFY(!store.contains(QStringLiteral("compression/iterations7zip")));
    QVERIFY(!store.contains(QStringLiteral("compression/iterationsZopfli")));
}

// Files as earlier versions wrote them, byte for byte: the palette choice
// was kept as the check box shows it (optimise: true), whatever the program
// held it as, and still reads as the same choice.
void RulesTest::earlierSettingsFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("keepPalette");
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("zopfliCount");
    // optimizePalette=false must load as keepPalette true, and the Zopfli count 40 comes from the
    // flat key iterationsZopfli.
    QTest::newRow("palette kept, counts under the earliest keys")
        << QByteArray("[compression]\nmethod=zopfli\niterations7zip=15\niterationsZopfli=40\nlevel=1\n"
                      "mergeFrames=false\noptimizePalette=false\n\n[output]\nverify=true\n")
        << true << int(MethodZopfli) << 40;
    // In an INI file QSettings writes a '/' inside a key as a backslash, so iterations\7zip under
    // [compression] is the key compression/iterations/7zip. The backslash is doubled here for the
    // C++ literal.
    QTest::newRow("palette optimised, counts under the method's names")
        << QByteArray("[compression]\nmethod=7zip\niterations\\7zip=15\niterations\\zopfli=15\nlevel=2\n"
                      "mergeFrames=true\noptimizePalette=true\n\n[output]\nverify=false\n")
        << false << int(Method7zip) << 15;
}

void RulesTest::earlierSettingsFile() {
    QFETCH(QByteArray, text);
    QFETCH(bool, keepPalette);
    QFETCH(int, method);
    QFETCH(int, zopfliCount);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.conf"));
    {
        // The scope closes the file, and so flushes it, before QSettings reads it. Writing raw
        // bytes instead of using setValue keeps the test independent of how today's code stores
        // values.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(text), text.size());
    }
    QSettings store(file, QSettings::IniFormat);
    const AppSettings loaded = loadSettings(store);
    QCOMPARE(loaded.keepPalette, keepPalette);
    QCOMPARE(int(loaded.method), method);
    QCOMPARE(loaded.count(MethodZopfli), zopfliCount);
    // Saved again, the choice is written as before.
    saveSettings(store, loaded);
    // The negation is the point of this check: keepPalette true has to be stored as
    // optimizePalette false, or a file would change its meaning with each load and save.
    QCOMPARE(store.value(QStringLiteral("compression/optimizePalette")).toBool(), !keepPalette);
}

// The method travels as an int, which needs no meta-type declaration and prints as a number when a
// comparison fails.
void RulesTest::jobFollowsSettings_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("iterations");
    // The counts differ, so each row shows which one the job took.
    QTest::newRow("7zip takes the 7zip count") << int(Method7zip) << 31;
    QTest::newRow("Zopfli takes the Zopfli count") << int(MethodZopfli) << 7;
    // zlib has no count of its own, so the job gets 1 and neither the 31 nor the 7 set for the
    // other two methods.
    QTest::newRow("zlib takes no count: 1") << int(MethodZlib) << 1;
}

// Fills a job from settings that differ from the defaults, then from the plain ones, and checks
// that each choice arrives in the request. Between the two it checks how permission to replace a
// file is given and withdrawn.
void RulesTest::jobFollowsSettings() {
    QFETCH(int, method);
    QFETCH(int, iterations);
    AppSettings settings;
    settings.method = static_cast<CompressionMethod>(method);
    settings.setCount(Method7zip, 31);
    settings.setCount(MethodZopfli, 7);
    settings.level = 2;
    settings.mergeFrames = true;
    settings.keepPalette = true;
    settings.verify = false;
    ConversionJob job = fillJob("in.gif", "out.png", settings);
    QCOMPARE(job.inputPath, std::string("in.gif"));
    QCOMPARE(job.outputPath, std::string("out.png"));
    // A reference into the job, so the changes that allowReplacing makes to the job below are seen
    // through the same name.
    const ConversionRequest& request = job.request;
    QCOMPARE(int(request.method), method);
    QCOMPARE(request.iterations, iterations);
    QVERIFY(request.keepPalette);
    // Level 2 stands for a set of levers: the finalists are ranked and the filters are those of
    // leversOf(2), but the Zopfli pass afterwards stays off.
    QVERIFY(request.levers.rankFinalists && request.levers.filters == leversOf(2).filters &&
            !request.levers.zopfliPostPass);
    QVERIFY(request.mergeFrames);
    QVERIFY(!request.verify);
    // Nothing at the output's name may be replaced until the user agrees to
    // one file, and then only that one.
    QVERIFY(!request.replaceExisting && !request.replaceOnly);
    // Any identity will do here, since no file is touched; it is just compared with what the
    // request holds afterwards.
    const FileIdentity agreed{1, 2};
    allowReplacing(job, agreed);
    QVERIFY(request.replaceExisting && request.replaceOnly == agreed);
    // Passing nullopt takes the permission back: the flag and the identity are cleared together,
    // so no leftover identity stays in the request.
    allowReplacing(job, std::nullopt);
    QVERIFY(!request.replaceExisting && !request.replaceOnly);
    settings.level = 1;
    settings.mergeFrames = false;
    settings.keepPalette = false;
    // The request is copied out of the temporary job, so it stays valid after this line. Level 1
    // is the baseline: no ranking and no filters.
    const ConversionRequest plain = fillJob("in.gif", "out.png", settings).request;
    QVERIFY(!plain.levers.rankFinalists && plain.levers.filters == 0 && !plain.mergeFrames && !plain.keepPalette);
}

void RulesTest::convertEnabledNeedsBothPaths() {
    QVERIFY(convertEnabled("a.gif", "a.png"));
    QVERIFY(!convertEnabled("", "a.png"));
    QVERIFY(!convertEnabled("a.gif", ""));
    QVERIFY(!convertEnabled("", ""));
}

void RulesTest::convertBlockedReason_data() {
    QTest::addColumn<QStringList>("paths"); // input, output, input, output, ...
    QTest::addColumn<QString>("reason");
    QTest::newRow("one file, both set") << QStringList{"a.gif", "a.png"} << "";
    // With both paths empty the general hint comes first, before the shorter message about a
    // missing input. The rows after it have just one path missing.
    QTest::newRow("nothing yet") << QStringList{"", ""}
                                 << "Choose a GIF or PNG file first: type its path, use \"...\" or drop it on the window";
    QTest::newRow("no input") << QStringList{"", "a.png"} << "Type or choose an input file first";
    QTest::newRow("no output") << QStringList{"a.gif", ""} << "Type or choose an output file first";
    QTest::newRow("several, all set") << QStringList{"a.gif", "a.png", "b.gif", "b.png"} << "";
    // The file is named by its place counted from 1, so the pair at index 1 is "file 2". With a
    // single file the message carries no number.
    QTest::newRow("several, the second without output")
        << QStringList{"a.gif", "a.png", "b.gif", ""} << "Type or choose an output file for file 2 first";
}

void RulesTest::convertBlockedReason() {
    QFETCH(QStringList, paths);
    QFETCH(QString, reason);
    QList<PathPair> files;
    // Takes the flat list two at a time: four paths give the pairs at i = 0 and i = 2. The test i
    // + 1 < size keeps paths[i + 1] inside the list.
    for (qsizetype i = 0; i + 1 < paths.size(); i += 2)
        files.append({paths[i], paths[i + 1]});
    // The namespace is spelled out because the test slot of the same name hides the function
    // inside the class.
    QCOMPARE(vireloop::convertBlockedReason(files), reason);
}

// Focus goes to the first thing still missing, the input before the output, and to Convert once
// both are there.
void RulesTest::focusAfterPicker_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<FocusTarget>("target");
    QTest::newRow("both empty") << "" << "" << FocusTarget::InputField;
    QTest::newRow("input empty") << "" << "b.png" << FocusTarget::InputField;
    QTest::newRow("output empty") << "a.gif" << "" << FocusTarget::OutputField;
    QTest::newRow("both set") << "a.gif" << "b.png" << FocusTarget::Convert;
}

void RulesTest::focusAfterPicker() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(FocusTarget, target);
    QCOMPARE(vireloop::focusAfterPicker(input, output), target);
}

// The first argument is the program's own name, as in argv, so the rules look at what follows it.
void RulesTest::startAction_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<StartAction>("action");
    QTest::newRow("no argument") << QStringList{"vireloop"} << StartAction::OpenWindow;
    QTest::newRow("files") << QStringList{"vireloop", "a.gif", "b.gif"} << StartAction::OpenWindow;
    QTest::newRow("--help") << QStringList{"vireloop", "--help"} << StartAction::PrintHelp;
    // The option is found after a file name too; it need not come first.
    QTest::newRow("-h after a file") << QStringList{"vireloop", "a.gif", "-h"} << StartAction::PrintHelp;
    QTest::newRow("--version") << QStringList{"vireloop", "--version"} << StartAction::PrintVersion;
    // "--" ends the options, so the "--help" after it is the name of a file and the window opens.
    QTest::newRow("after --, a file") << QStringList{"vireloop", "--", "--help"} << StartAction::OpenWindow;
}

void RulesTest::startAction() {
    QFETCH(QStringList, arguments);
    QFETCH(StartAction, action);
    QCOMPARE(startActionFor(arguments), action);
}

void RulesTest::inputsFromArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("inputs");
    // The longest path still taken has 259 characters. The rows below use it as it is and with one
    // character more.
    const QString longest(259, QLatin1Char('a'));
    QTest::newRow("no argument") << QStringList{"vireloop"} << QStringList{};
    QTest::newRow("every file, in order")
        << QStringList{"vireloop", "/tmp/x.gif", "/tmp/y.gif"} << QStringList{"/tmp/x.gif", "/tmp/y.gif"};
    QTest::newRow("not checked for existence") << QStringList{"vireloop", "nowhere"} << QStringList{"nowhere"};
    QTest::newRow("259 characters") << QStringList{"vireloop", longest} << QStringList{longest};
    // A path that is too long is dropped by itself; the file after it is still taken.
    QTest::newRow("260 characters left out")
        << QStringList{"vireloop", longest + "b", "b.gif"} << QStringList{"b.gif"};
    // The first "--" is swallowed as the separator. The second one is then an ordinary file name,
    // as is "-x.gif" with its dash.
    QTest::newRow("the first -- ends the options")
        << QStringList{"vireloop", "--", "-x.gif", "--"} << QStringList{"-x.gif", "--"};
}

void RulesTest::inputsFromArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, inputs);
    QCOMPARE(inputPathsFromArguments(arguments), inputs);
}

// A drop takes GIFs by their signature, whatever their names, and the GIFs
// of a dropped folder; everything else is refused with its reason.
void RulesTest::dropIntake() {
    // Builds a folder with one file for each rule, drops a list of paths at once, and compares
    // what was taken and what was refused, both in order.
    QTemporaryDir dir;
    auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const std::vector<uint8_t> gif = vltest::movingAnimation(4, 4, 2).bytes();
    const QByteArray gifBytes(reinterpret_cast<const char*>(gif.data()), qsizetype(gif.size()));
    write("anim.gif", gifBytes);
    write("renamed.txt", gifBytes);
    write("notes.txt", "a few words");
    write("fake.gif", "PNG, really");
    write("short.gif", "GI");
    const QByteArray pngBytes = stillPng();
    write("still.png", pngBytes);
    // A PNG signature has 8 bytes, so 7 bytes of a real PNG fall one short of it.
    write("short.png", pngBytes.left(7));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder/inner")));
    // The names 10 and 2 are chosen for the order: compared as plain text, frame10 would come
    // before frame2, while the expected result has frame2 first.
    write("folder/frame10.gif", gifBytes);
    write("folder/frame2.gif", gifBytes);
    write("folder/sticker.apng", pngBytes);
    write("folder/readme.txt", "not a GIF");
    // Neither this hidden file nor the one in the inner folder may turn up: a dropped folder gives
    // its visible files and is not searched deeper.
    write("folder/.hidden.gif", gifBytes);
    write("folder/inner/deeper.gif", gifBytes);
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("empty")));

    // The last two entries, an empty path and one of 261 characters, appear in neither list below:
    // they are passed over without a message.
    const DropIntake intake = intakeDrop({path("anim.gif"), path("notes.txt"), path("renamed.txt"),
                                          path("fake.gif"), path("short.gif"), path("still.png"),
                                          path("short.png"), path("missing.gif"), path("folder"),
                                          path("empty"), QString(),
                                          QStringLiteral("/") + QString(260, QLatin1Char('x'))});
    // The order of the drop is kept, with a folder's files put in at the folder's place.
    QCOMPARE(intake.inputs, (QStringList{path("anim.gif"), path("renamed.txt"), path("still.png"),
                                         path("folder/frame2.gif"), path("folder/frame10.gif"),
                                         path("folder/sticker.apng")}));
    // A file dropped by itself is refused by name, but readme.txt inside the folder is left out
    // silently. A folder is named when it yields nothing. The missing file's line ends with the
    // system's own error text.
    QCOMPARE(intake.refusals, (QStringList{"notes.txt: not a GIF or PNG file", "fake.gif: not a GIF or PNG file",
                                           "short.gif: not a GIF or PNG file", "short.png: not a GIF or PNG file",
                                           "missing.gif: cannot be opened: No such file or directory",
                                           "empty: no GIF or PNG file in this folder"}));
    // Six refusals are shortened to the first one and a count of the other five.
    QCOMPARE(refusalLine(intake.refusals),
             QStringLiteral("notes.txt: not a GIF or PNG file (and 5 more refused)"));
    QCOMPARE(refusalLine({"notes.txt: not a GIF file"}), QStringLiteral("notes.txt: not a GIF file"));
    QVERIFY(refusalLine({}).isEmpty());
}

// The output proposed beside an input: a PNG (told by its bytes) gets
// NAME.opt.png, never its own name; a GIF gets NAME.png, unless that is its
// own name.
void RulesTest::proposedOutput_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty: no such file
    QTest::addColumn<QString>("proposed");
    const std::vector<uint8_t> gif = vltest::movingAnimation(4, 4, 2).bytes();
    const QByteArray pngBytes = stillPng();
    const QByteArray gifBytes(reinterpret_cast<const char*>(gif.data()), qsizetype(gif.size()));
    QTest::newRow("gif") << "anim.gif" << gifBytes << "anim.png";
    QTest::newRow("png") << "anim.png" << pngBytes << "anim.opt.png";
    QTest::newRow("apng") << "anim.apng" << pngBytes << "anim.opt.png";
    // The bytes outweigh the name: PNG content in a .gif file gets the .opt.png name.
    QTest::newRow("png named .gif") << "anim.gif" << pngBytes << "anim.opt.png";
    QTest::newRow("png without extension") << "anim" << pngBytes << "anim.opt.png";
    // There is no special case for a name that already ends in .opt: one more is added, which
    // keeps the proposal different from its input.
    QTest::newRow("an earlier proposal") << "anim.opt.png" << pngBytes << "anim.opt.opt.png";
    // Although this is a GIF, the plain derivation would give its own name anim.png, so it takes
    // the .opt form.
    QTest::newRow("gif named .png") << "anim.png" << gifBytes << "anim.opt.png";
    // With no file to read, the name alone must still not lead to an output equal to the input.
    QTest::newRow("typed, not there yet") << "anim.png" << QByteArray() << "anim.opt.png";
    QTest::newRow("typed gif, not there yet") << "anim.gif" << QByteArray() << "anim.png";
}

void RulesTest::proposedOutput() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, proposed);
    QTemporaryDir dir;
    const QString input = dir.filePath(name);
    // No file is written for an empty "bytes" cell, so the function meets a path that does not
    // exist.
    if (!bytes.isEmpty()) {
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QCOMPARE(proposedOutputPath(input), dir.filePath(proposed));
}

void RulesTest::sizeChange_data() {
    // The cells carry the ull suffix because the type streamed into a row has to match its
    // column's type; a plain 500 would be an int.
    QTest::addColumn<qulonglong>("gif");
    QTest::addColumn<qulonglong>("png");
    QTest::addColumn<QString>("words");
    QTest::newRow("smaller") << 10000ull << 8000ull << "20 % smaller than the GIF";
    // (3000 - 2000) / 3000 is 33.3 %, shown without a decimal. Below 1 % one decimal is kept:
    // (10000 - 9960) / 10000 gives 0.4 %.
    QTest::newRow("rounded") << 3000ull << 2000ull << "33 % smaller than the GIF";
    QTest::newRow("larger, said plainly") << 1000ull << 1040ull << "4 % larger than the GIF";
    QTest::newRow("more than twice") << 100ull << 250ull << "150 % larger than the GIF";
    QTest::newRow("below 1 %: one decimal") << 10000ull << 9960ull << "0.4 % smaller than the GIF";
    // One byte in a million is 0.0001 %, which one decimal would show as 0.0, so the text gives a
    // bound instead.
    QTest::newRow("tiny change") << 1000000ull << 999999ull << "less than 0.1 % smaller than the GIF";
    QTest::newRow("the same") << 500ull << 500ull << "as large as the GIF";
    // A GIF size of 0 means unknown. There is no percentage of 0 to work out, so the text is
    // empty.
    QTest::newRow("GIF size unknown") << 0ull << 500ull << "";
}

void RulesTest::sizeChange() {
    QFETCH(qulonglong, gif);
    QFETCH(qulonglong, png);
    QFETCH(QString, words);
    QCOMPARE(sizeChangeText(gif, png), words);
}

void RulesTest::resultWords() {
    QCOMPARE(bytesText(1), QStringLiteral("1 byte"));
    QCOMPARE(bytesText(1234567), QStringLiteral("1,234,567 bytes"));
    // The third argument names what is compared against. When it is empty the "than the ..." part
    // goes, and equal sizes read "the same size".
    QCOMPARE(sizeChangeText(1000, 1040, QString()), QStringLiteral("4 % larger"));
    QCOMPARE(sizeChangeText(500, 500, QString()), QStringLiteral("the same size"));
    // The precision drops as the time grows: 1.24 keeps one decimal, 12.4 none, 125 is 2 x 60 + 5,
    // and 3725 is 1 h 2 min with its last 5 seconds left out.
    QCOMPARE(durationText(0.04), QStringLiteral("less than 0.1 s"));
    QCOMPARE(durationText(1.24), QStringLiteral("1.2 s"));
    QCOMPARE(durationText(12.4), QStringLiteral("12 s"));
    QCOMPARE(durationText(125), QStringLiteral("2 min 5 s"));
    QCOMPARE(durationText(3725), QStringLiteral("1 h 2 min"));
    // 12345 - 9876 = 2469, which is 20 % of 12345.
    QCOMPARE(resultLine("anim.png", 12345, 9876, 1.2),
             QStringLiteral("anim.png: 9,876 bytes, 20 % smaller than the GIF, 1.2 s"));
    QCOMPARE(resultLine("anim.opt.png", 12345, 9876, 1.2, QStringLiteral("the PNG")),
             QStringLiteral("anim.opt.png: 9,876 bytes, 20 % smaller than the PNG, 1.2 s"));
    QCOMPARE(failureLine("/p/anim.gif", "the GIF file is cut short"),
             QStringLiteral("/p/anim.gif: the GIF file is cut short"));
    // The counts agree with each other: 2 converted, 1 failed and 1 skipped make the 4 files. The
    // saving is 10,000 of 30,000 bytes, thus 33 %.
    RunTally tally;
    tally.files = 4;
    tally.converted = 2;
    tally.failed = 1;
    tally.skipped = 1;
    tally.gifBytes = 30000;
    tally.pngBytes = 20000;
    tally.seconds = 3.4;
    QCOMPARE(runSummary(tally), QStringLiteral("2 of 4 files converted, 1 failed, 1 skipped: 30,000 \u2192 "
                                               "20,000 bytes, 33 % smaller than the GIFs, 3.4 s"));
    // The inputs named by their kind: PNGs alone, or GIFs and PNGs.
    tally.pngConverted = 2;
    QVERIFY(runSummary(tally).contains(QStringLiteral("33 % smaller than the PNGs")));
    // One of the two converted files is a PNG, so neither "GIFs" nor "PNGs" would fit both.
    tally.pngConverted = 1;
    QVERIFY(runSummary(tally).contains(QStringLiteral("33 % smaller than the inputs")));
    tally = RunTally{};
    tally.files = 3;
    tally.stopped = true;
    tally.seconds = 0.5;
    // Parts that are zero are left out: no failed, no skipped, and no sizes because nothing was
    // converted.
    QCOMPARE(runSummary(tally), QStringLiteral("0 of 3 files converted, stopped, 0.5 s"));
}

// Creates just a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(RulesTest)
#include "rules_test.moc"
