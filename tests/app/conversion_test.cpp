


// The main window with the real conversion core: what the user sees at the
// end of a conversion, and what stopping it or closing the window does to a
// running one.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include "app/conversion_worker.h"
#include "app/main_window.h"
#include "app/result_text.h"
#include "convert/progress_scale.h"
#include "fake_platform.h"
#include "support/gif_writer.h"
#include "test_settings.h"

using namespace vireloop;
using vltest::FakePlatform;

#include "widget_lookup.h"

namespace {

// A file that cannot be opened reads as empty, just like an empty one, so the tests compare the
// result with bytes they know are not empty.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so the file ends up holding exactly these bytes. A short write
// counts as failure, and the file is closed when the function returns.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Frames that differ everywhere, so that each is compressed whole: a long
// conversion with Zopfli, made of compressions short enough for a prompt
// stop.
vltest::GifWriter noisyAnimation(uint16_t side, int frames) {
    vltest::GifWriter gif(side, side);
    gif.globalTable(vltest::distinctColors(16)).loop(0);
    // The fixed seed gives the same animation on every run. The state carries over from frame to
    // frame, so a frame does not restart the sequence of the one before it.
    uint32_t state = 1;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint8_t> indices(size_t{side} * side);
        for (uint8_t& index : indices) {
            // A linear congruential step that wraps modulo 2^32. The index comes from the top four
            // bits, because the low bits of such a generator repeat after short periods; the range
            // 0 to 15 fits the 16-colour table exactly. From state 1 the next state is 1103527590,
            // which shifted right by 28 gives index 4.
            state = state * 1103515245u + 12345u;
            index = static_cast<uint8_t>(state >> 28);
        }
        gif.image(vltest::imageAt(0, 0, side, side, std::move(indices)));
    }
    gif.trailer();
    return gif;
}

// The order of the members matters: the window is built with a reference to the platform, and the
// pointers below are looked up in the finished window. Destruction runs backwards, so the window
// goes before the platform it uses.
struct Window {
    FakePlatform platform;
    MainWindow window{platform, QStringList()};
    QLineEdit* input = child<QLineEdit>(window, "inputField");
    QLineEdit* output = child<QLineEdit>(window, "outputField");
    QProgressBar* bar = child<QProgressBar>(window, "progressBar");
    QLabel* label = child<QLabel>(window, "progressLabel");
    QLabel* status = child<QLabel>(window, "statusLine");
    QPushButton* convert = child<QPushButton>(window, "convertButton");

    // Waiting for activation matters to the Esc case, which sends its key to the application's
    // focus widget; that is null while no window is active.
    bool show() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
    // Fills the fields directly, without the pickers, and returns once the click is handled. The
    // conversion's end arrives through the event loop, so callers wait for the label to change.
    void start(const QString& in, const QString& out) {
        input->setText(in);
        output->setText(out);
        QTest::mouseClick(convert, Qt::LeftButton);
    }
    // True only if all six controls are enabled. The cast is needed because the lookup takes a
    // non-const window.
    bool controlsEnabled() const {
        for (const char* name : {"inputField", "outputField", "inputPicker", "outputPicker",
                                 "settingsButton", "convertButton"})
            if (!child<QWidget>(const_cast<MainWindow&>(window), name)->isEnabled())
                return false;
        return true;
    }
};

} // namespace

// Qt Test runs each private slot as a test, calling the slot of the same name with _data first to
// fill its table. init runs before every row, so settings stored by one row do not reach the next.
class ConversionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateSettings("app_conversion_test"); }
    void init() { QSettings().clear(); }
    void cleanupTestCase() { forgetSettings(); }
    void successEndsFullWithDone();
    void failureShowsMessageThenError_data();
    void failureShowsMessageThenError();
    void stoppingKeepsOldOutput_data();
    void stoppingKeepsOldOutput();
    void verifySettingReachesTheConversion();
};

void ConversionTest::successEndsFullWithDone() {
    QTemporaryDir dir;
    const QString gif = dir.filePath(QStringLiteral("anim.gif"));
    QVERIFY(vltest::movingAnimation(16, 12, 2).save(gif.toStdString()));
    Window w;
    QVERIFY(w.show());
    // The scripted answer must be in place before the click, since the fake picker returns it at
    // once. Choosing anim.gif also fills the output field with anim.png in the same folder.
    w.platform.openAnswer = {gif};
    QTest::mouseClick(child<QPushButton>(w.window, "inputPicker"), Qt::LeftButton);
    const QString png = dir.filePath(QStringLiteral("anim.png"));
    QCOMPARE(w.output->text(), png);
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.label->text(), QStringLiteral("Done"), 60000);
    // The GIF has two frames, so the full bar is two frames' worth of units.
    QCOMPARE(w.bar->maximum(), 2 * progressUnitsPerFrame);
    QCOMPARE(w.bar->value(), w.bar->maximum());
    QVERIFY(w.controlsEnabled());
    QVERIFY(w.platform.messages.empty());
    const QByteArray written = readFile(png);
    QVERIFY(written.startsWith("\x89PNG\r\n\x1a\n"));
    // The result line tells the file's real size against the GIF's.
    const uint64_t gifBytes = uint64_t(QFileInfo(gif).size());
    // Only the start of the line is compared; the text after the last comma is left open.
    const QString expected = QStringLiteral("anim.png: %1, %2, ")
                                 .arg(bytesText(uint64_t(written.size())),
                                      sizeChangeText(gifBytes, uint64_t(written.size())));
    QVERIFY2(w.status->toolTip().startsWith(expected), qPrintable(w.status->toolTip()));
}

void ConversionTest::failureShowsMessageThenError_data() {
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("outputName");
    // %1 stands for the temporary folder, which does not exist until the test itself runs.
    QTest::addColumn<QString>("message"); // the design's message, then the file and the reason
    QTest::addColumn<bool>("outputCaption");
    QTest::newRow("missing input")
        << "missing.gif" << "out.png"
        << "Error while loading Input file\n\n%1/missing.gif: the input file cannot be opened: No such file or directory"
        << false;
    QTest::newRow("not a GIF")
        << "notes.txt" << "out.png"
        << "Error: wrong GIF sig\n\n%1/notes.txt: the file is not a GIF (wrong signature)" << false;
    // The output would overwrite the input it is still reading.
    QTest::newRow("output is the input")
        << "anim.png" << "anim.png"
        << "Error: the output file is the input file\n\n%1/anim.png: the output file is the input file" << false;
    QTest::newRow("output in a missing folder")
        << "anim.png" << "nowhere/out.png"
        << "Error: can't open the file\n\n%1/anim.png: the output file cannot be created: No such file or directory"
        << true;
}

void ConversionTest::failureShowsMessageThenError() {
    QFETCH(QString, inputName);
    QFETCH(QString, outputName);
    QFETCH(QString, message);
    QFETCH(bool, outputCaption);
    QTemporaryDir dir;
    // GIF data under a .png name, so that one path can be both input and output, and still be a
    // readable input when the output folder is missing.
    QVERIFY(vltest::movingAnimation(8, 8, 2).save(dir.filePath("anim.png").toStdString()));
    QVERIFY(writeFile(dir.filePath("notes.txt"), "a few words"));
    const QByteArray before = readFile(dir.filePath("anim.png"));
    Window w;
    QVERIFY(w.show());
    w.start(dir.filePath(inputName), dir.filePath(outputName));
    QTRY_COMPARE_WITH_TIMEOUT(w.label->text(), QStringLiteral("Error"), 60000);
    QCOMPARE(w.platform.messages.size(), size_t(1));
    QCOMPARE(w.platform.messages.front().text, message.arg(dir.path()));
    QCOMPARE(w.platform.messages.front().title,
             outputCaption ? dir.filePath(outputName) : QStringLiteral("Vireloop"));
    // The status row keeps the file and the reason.
    QCOMPARE(w.status->toolTip(), message.arg(dir.path()).section("\n\n", 1));
    QVERIFY(w.controlsEnabled());
    QCOMPARE(readFile(dir.filePath("anim.png")), before);
}

void ConversionTest::stoppingKeepsOldOutput_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Stop") << "stop";
    QTest::newRow("Esc") << "esc";
    QTest::newRow("close box") << "close";
}

// A conversion stopped mid-way removes its temporary file and leaves the
// existing output as it was; Stop and Esc keep the window open.
void ConversionTest::stoppingKeepsOldOutput() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString gif = dir.filePath(QStringLiteral("long.gif"));
    QVERIFY(noisyAnimation(64, 600).save(gif.toStdString()));
    const QString png = dir.filePath(QStringLiteral("long.png"));
    // The existing file makes Convert ask before replacing it, and its bytes show afterwards
    // whether it was touched.
    QVERIFY(writeFile(png, "an earlier result"));
    Window w;
    QVERIFY(w.show());
    // Zopfli over 600 frames: seconds of work, in compressions of a tenth of
    // a second or so, so the stop comes early and takes effect soon.
    w.platform.dialogAction = [](QDialog& dialog) {
        child<QRadioButton>(dialog, "zopfliRadio")->click();
        child<QSpinBox>(dialog, "zopfliCount")->setValue(100);
        dialog.accept();
    };
    // The click runs the dialog action above before it returns, so the Zopfli settings are
    // accepted before the conversion starts.
    QTest::mouseClick(child<QPushButton>(w.window, "settingsButton"), Qt::LeftButton);
    // Without this the fake platform would dismiss the question, and the conversion would not go
    // ahead.
    w.platform.askAction = [](QDialog& question) { child<QPushButton>(question, "replaceButton")->click(); };
    QSignalSpy finished(&w.window, &QDialog::finished);
    w.start(gif, png);
    // Also ends on an error, so that a failed start is reported with its reason by the next check
    // instead of running into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(w.bar->value() > 0 || w.label->text() == "Error", 60000);
    QVERIFY2(w.label->text() != "Error", qPrintable(w.status->toolTip()));
    QVERIFY(w.window.converting());
    // The temporary file is there while it is written.
    QTRY_COMPARE(QDir(dir.path()).entryList({".long.png.vireloop-tmp-*"}, QDir::Files | QDir::Hidden).size(), 1);
    // Convert serves as the Stop button while a conversion runs.
    if (how == "stop")
        QTest::mouseClick(w.convert, Qt::LeftButton);
    else if (how == "esc")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        w.window.close();
    // Nothing is waited for here: by the time close returns, the dialog must have finished and the
    // conversion must have ended.
    if (how == "close") {
        QCOMPARE(finished.size(), 1);
        QVERIFY(!w.window.isVisible());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(w.label->text(), QStringLiteral("Stopped"), 60000);
        QVERIFY(w.window.isVisible());
        QCOMPARE(finished.size(), 0);
        QVERIFY(w.controlsEnabled());
        QCOMPARE(w.status->toolTip(), QStringLiteral("long.gif: stopped, nothing was written"));
    }
    QVERIFY(!w.window.converting());
    QVERIFY(w.platform.messages.empty());
    QCOMPARE(readFile(png), QByteArray("an earlier result"));
    // Hidden files are listed because the temporary name begins with a dot; an exact match shows
    // that none is left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"long.gif", "long.png"}));
}

// The job's verify setting reaches the conversion: a damaged frame stream
// fails a verified job only.
void ConversionTest::verifySettingReachesTheConversion() {
#ifndef VIRELOOP_TEST_HOOKS
    QSKIP("needs a build with VIRELOOP_TEST_HOOKS");
#else
    QTemporaryDir dir;
    const std::string gif = dir.filePath(QStringLiteral("anim.gif")).toStdString();
    QVERIFY(vltest::movingAnimation(16, 12, 3).save(gif));
    NullProgressSink sink;
    // The same frame is damaged in both passes and only the setting differs: with verify on the
    // job must fail, with it off it must succeed. The job is built by fillJob, so a setting lost
    // there would show up here.
    for (const bool verify : {true, false}) {
        AppSettings settings;
        settings.method = MethodZlib;
        settings.verify = verify;
        ConversionJob job = fillJob(gif, dir.filePath(QStringLiteral("anim.png")).toStdString(), settings);
        job.request.corruptFrame = 1;
        QCOMPARE(runJob(job, sink).ok(), !verify);
    }
#endif
}

QTEST_MAIN(ConversionTest)
#include "conversion_test.moc"
