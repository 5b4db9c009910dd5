// The main window with the real conversion core replaces only the file the
// user agreed to replace: a file that appears at an output's name after
// Convert, or takes the place of the approved one, keeps its bytes, and its
// row says why it was not replaced. The files change from a hook on the
// conversion's thread, while a frame is being written, so that each case
// happens at the same moment on every run.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <atomic>
#include <utility>

#include "app/conversion_worker.h"
#include "app/main_window.h"
#include "fake_platform.h"
#include "support/gif_writer.h"
#include "test_settings.h"

using namespace vireloop;
using vltest::FakePlatform;

#include "widget_lookup.h"

namespace {

const QByteArray kPrecious = "precious";
const QByteArray kPngSignature = "\x89PNG\r\n\x1a\n";

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Another file put at path in one step, as an editor saves or a second
// program finishes its output.
void replaceWithAnotherFile(const QString& path, const QByteArray& bytes) {
    const QString beside = path + QStringLiteral(".new");
    writeFile(beside, bytes);
    if (::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()) != 0)
        qFatal("cannot rename onto %s", qPrintable(path));
}

// GIFs in a folder of their own; x.gif for every name given.
struct Folder {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList gifs(const QStringList& names) const {
        QStringList paths;
        for (const QString& name : names) {
            paths.append(path(name + QStringLiteral(".gif")));
            if (!vltest::movingAnimation(16, 12, 3).save(paths.back().toStdString()))
                qFatal("cannot write %s", qPrintable(paths.back()));
        }
        return paths;
    }
    // Nothing but the inputs and the outputs: no temporary file left.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

// The real conversion; during(job) runs on its thread as the job's first
// frame is written, before the finished file is moved into place.
ConversionFunction withHook(std::function<void(const ConversionJob&)> during) {
    return [during = std::move(during)](const ConversionJob& job, ProgressSink& sink) {
        ConversionJob hooked = job;
        bool called = false;
        hooked.request.frameWritten = [&](const WrittenFrame&) {
            if (!std::exchange(called, true))
                during(job);
        };
        return runJob(hooked, sink);
    };
}

struct Window {
    FakePlatform platform;
    MainWindow window;
    QLineEdit* output = child<QLineEdit>(window, "outputField");
    QLabel* label = child<QLabel>(window, "progressLabel");
    QLabel* status = child<QLabel>(window, "statusLine");
    QPushButton* convert = child<QPushButton>(window, "convertButton");
    QTreeWidget* list = child<QTreeWidget>(window, "fileList");
    int questions = 0;

    Window(const QStringList& inputs, ConversionFunction function) : window(platform, inputs, std::move(function)) {
        platform.askAction = [this](QDialog& question) {
            ++questions;
            child<QPushButton>(question, "replaceButton")->click();
        };
    }
    bool show() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
    bool runToTheEnd() {
        QTest::mouseClick(convert, Qt::LeftButton);
        return QTest::qWaitFor([this] { return !window.converting() && !label->text().endsWith('%'); }, 60000);
    }
    QString rowStatus(int row) const { return list->topLevelItem(row)->text(2); }
    QString rowTip(int row) const { return list->topLevelItem(row)->toolTip(2); }
};

} // namespace

class ReplaceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateSettings("app_replace_test"); }
    void init() { QSettings().clear(); }
    void cleanupTestCase() { forgetSettings(); }
    void fileAppearingDuringTheRun_data();
    void fileAppearingDuringTheRun();
    void approvedFileChangingBeforeItsTurn_data();
    void approvedFileChangingBeforeItsTurn();
    void pickerApprovalCoversThatFileOnly_data();
    void pickerApprovalCoversThatFileOnly();
    void twoWindowsWritingOneNewOutput();
};

void ReplaceTest::fileAppearingDuringTheRun_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("plantedRow"); // whose output appears
    QTest::addColumn<int>("duringRow");  // while this row converts
    QTest::newRow("a later row's output, while an earlier row converts") << QStringList{"a", "b"} << 1 << 0;
    QTest::newRow("a row's own output, while it converts") << QStringList{"a", "b"} << 1 << 1;
    QTest::newRow("one file, its own output") << QStringList{"a"} << 0 << 0;
}

// No output existed at Convert, so no question was asked and none may be
// replaced; the others are converted.
void ReplaceTest::fileAppearingDuringTheRun() {
    QFETCH(QStringList, names);
    QFETCH(int, plantedRow);
    QFETCH(int, duringRow);
    Folder folder;
    const QStringList inputs = folder.gifs(names);
    const QString planted = folder.path(names[plantedRow] + QStringLiteral(".png"));
    const std::string duringInput = inputs[duringRow].toStdString();
    Window w(inputs, withHook([&](const ConversionJob& job) {
        if (job.inputPath == duringInput)
            writeFile(planted, kPrecious);
    }));
    QVERIFY(w.show());
    QVERIFY(w.runToTheEnd());
    QCOMPARE(w.questions, 0);
    QCOMPARE(readFile(planted), kPrecious);
    const QString why = names[plantedRow] + QStringLiteral(".gif: not converted, ") + names[plantedRow] +
                        QStringLiteral(".png appeared after Convert was pressed and was left as it was");
    QCOMPARE(w.label->text(), QStringLiteral("Error"));
    if (names.size() == 1) {
        // One file: told in a message, and on the status line.
        QCOMPARE(w.platform.messages.size(), size_t(1));
        QCOMPARE(w.platform.messages.front().text, why);
        QCOMPARE(w.status->toolTip(), why);
    } else {
        QVERIFY(w.platform.messages.empty());
        for (int row = 0; row < names.size(); ++row)
            if (row == plantedRow) {
                QCOMPARE(w.rowStatus(row), QStringLiteral("Not replaced"));
                QCOMPARE(w.rowTip(row), why);
            } else {
                QVERIFY2(w.rowStatus(row).startsWith("Done, "), qPrintable(w.rowStatus(row)));
                QVERIFY(readFile(folder.path(names[row] + ".png")).startsWith(kPngSignature));
            }
        QVERIFY2(w.status->toolTip().startsWith("1 of 2 files converted, 1 not replaced: "),
                 qPrintable(w.status->toolTip()));
    }
    QStringList expected;
    for (const QString& name : names)
        expected << name + ".gif" << name + ".png";
    expected.sort();
    QCOMPARE(folder.entries(), expected);
}

void ReplaceTest::approvedFileChangingBeforeItsTurn_data() {
    QTest::addColumn<QString>("change"); // what becomes of b.png while a.gif converts
    QTest::addColumn<bool>("replaced");
    QTest::newRow("another file takes its place") << "swap" << false;
    QTest::newRow("the same file rewritten") << "rewrite" << true;
    QTest::newRow("removed") << "remove" << true;
}

// Replace was answered for the b.png that existed at Convert; it covers
// that file only, whatever is done to its name before b.gif's turn.
void ReplaceTest::approvedFileChangingBeforeItsTurn() {
    QFETCH(QString, change);
    QFETCH(bool, replaced);
    Folder folder;
    const QStringList inputs = folder.gifs({"a", "b"});
    const QString bPng = folder.path("b.png");
    writeFile(bPng, "an earlier result");
    const std::string aGif = inputs[0].toStdString();
    Window w(inputs, withHook([&](const ConversionJob& job) {
        if (job.inputPath != aGif)
            return;
        if (change == "swap")
            replaceWithAnotherFile(bPng, kPrecious);
        else if (change == "rewrite")
            writeFile(bPng, kPrecious);
        else
            QFile::remove(bPng);
    }));
    QVERIFY(w.show());
    QVERIFY(w.runToTheEnd());
    QCOMPARE(w.questions, 1);
    QVERIFY2(w.rowStatus(0).startsWith("Done, "), qPrintable(w.rowStatus(0)));
    if (replaced) {
        QVERIFY2(w.rowStatus(1).startsWith("Done, "), qPrintable(w.rowTip(1)));
        QVERIFY(readFile(bPng).startsWith(kPngSignature));
        QCOMPARE(w.label->text(), QStringLiteral("Done"));
    } else {
        QCOMPARE(readFile(bPng), kPrecious);
        QCOMPARE(w.rowStatus(1), QStringLiteral("Not replaced"));
        QCOMPARE(w.rowTip(1), QStringLiteral("b.gif: not converted, b.png is another file than the one you "
                                             "agreed to replace and was left as it was"));
        QCOMPARE(w.label->text(), QStringLiteral("Error"));
    }
    QCOMPARE(folder.entries(), (QStringList{"a.gif", "a.png", "b.gif", "b.png"}));
}

void ReplaceTest::pickerApprovalCoversThatFileOnly_data() {
    QTest::addColumn<bool>("swapped"); // another file at the name between the picker and Convert
    QTest::newRow("the file the picker asked about") << false;
    QTest::newRow("another file since") << true;
}

// The output picker asks before it takes an existing file, so Convert does
// not ask again about that file; about another one at its name it does.
void ReplaceTest::pickerApprovalCoversThatFileOnly() {
    QFETCH(bool, swapped);
    Folder folder;
    const QStringList inputs = folder.gifs({"a"});
    const QString chosen = folder.path("chosen.png");
    writeFile(chosen, "an earlier result");
    Window w(inputs, runJob);
    QVERIFY(w.show());
    w.platform.saveAnswer = chosen;
    QTest::mouseClick(child<QPushButton>(w.window, "outputPicker"), Qt::LeftButton);
    QCOMPARE(w.output->text(), chosen);
    if (swapped)
        replaceWithAnotherFile(chosen, kPrecious);
    QVERIFY(w.runToTheEnd());
    QCOMPARE(w.questions, swapped ? 1 : 0);
    QCOMPARE(w.label->text(), QStringLiteral("Done"));
    QVERIFY(readFile(chosen).startsWith(kPngSignature));
}

// Two windows convert to one output that neither found: the first to
// finish writes it, the second leaves that file alone and says so.
void ReplaceTest::twoWindowsWritingOneNewOutput() {
    Folder folder;
    const QStringList inputs = folder.gifs({"a", "b"});
    const QString out = folder.path("out.png");
    std::atomic<bool> bothPressed{false}, firstFinished{false};
    auto first = [&](const ConversionJob& job, ProgressSink& sink) {
        bothPressed.wait(false);
        const ConversionReport report = runJob(job, sink);
        firstFinished = true;
        firstFinished.notify_all();
        return report;
    };
    auto second = [&](const ConversionJob& job, ProgressSink& sink) {
        firstFinished.wait(false);
        return runJob(job, sink);
    };
    Window a({inputs[0]}, first);
    Window b({inputs[1]}, second);
    // Lets both conversions go on however the test ends, before the windows
    // wait for them.
    struct Release {
        std::atomic<bool>& both;
        std::atomic<bool>& first;
        ~Release() {
            both = first = true;
            both.notify_all();
            first.notify_all();
        }
    } release{bothPressed, firstFinished};
    QVERIFY(a.show());
    a.output->setText(out);
    QTest::mouseClick(a.convert, Qt::LeftButton);
    QVERIFY(b.show());
    b.output->setText(out);
    QTest::mouseClick(b.convert, Qt::LeftButton);
    QVERIFY(a.window.converting() && b.window.converting());
    bothPressed = true;
    bothPressed.notify_all();
    QTRY_COMPARE_WITH_TIMEOUT(a.label->text(), QStringLiteral("Done"), 60000);
    const QByteArray written = readFile(out);
    QVERIFY(written.startsWith(kPngSignature));
    QTRY_COMPARE_WITH_TIMEOUT(b.label->text(), QStringLiteral("Error"), 60000);
    QCOMPARE(readFile(out), written);
    QCOMPARE(a.questions + b.questions, 0);
    const QString why = QStringLiteral("b.gif: not converted, out.png appeared after Convert was pressed and was "
                                       "left as it was");
    QCOMPARE(b.status->toolTip(), why);
    QCOMPARE(b.platform.messages.size(), size_t(1));
    QCOMPARE(b.platform.messages.front().text, why);
    QCOMPARE(folder.entries(), (QStringList{"a.gif", "b.gif", "out.png"}));
}

QTEST_MAIN(ReplaceTest)
#include "replace_test.moc"
