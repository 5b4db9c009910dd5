// The main window and the settings dialog, driven through their widgets with
// a fake platform and a scripted conversion.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/dialog_units.h"
#include "app/main_window.h"
#include "app/replace_question.h"
#include "app/result_text.h"
#include "app/settings_dialog.h"
#include "convert/progress_scale.h"
#include "fake_platform.h"
#include "support/gif_writer.h"
#include "support/png_writer.h"
#include "test_settings.h"
#include "vireloop/version.h"

using namespace vireloop;
using vltest::FakePlatform;

#include "widget_lookup.h"

namespace {

// A conversion that keeps reporting progress until it is released or asked
// to stop, like a long conversion does between frames.
struct ScriptedConversion {
    // The atomics are shared between the worker, which runs function(), and the test's thread,
    // which steers it and looks on. This one counts the conversions entered and is not reset
    // between runs.
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    std::atomic<bool> sawCancel{false};
    // 0 makes the released conversion succeed; any other value makes it fail with failureReason.
    std::atomic<int> resultOnRelease{0};
    std::atomic<int64_t> range{96};
    std::atomic<uint64_t> outputBytes{600};
    // Guards jobs, which the worker appends to while the test may be reading.
    std::mutex mutex;
    std::vector<ConversionJob> jobs;
    // This string and the next are not guarded, so a test sets them before it starts a conversion.
    std::string message;       // shown by a failing conversion; empty: none
    std::string failureReason = "the GIF file is cut short";

    // The returned function holds a pointer to this object, which therefore has to outlive any
    // worker running it. One call plays one file: it records the job, reports half the range,
    // waits for release or cancel, then reports the chosen result.
    ConversionFunction function() {
        return [this](const ConversionJob& job, ProgressSink& sink) {
            ConversionReport report;
            {
                std::lock_guard lock(mutex);
                // Stores a copy of the job, so a test can check later what the worker was really
                // given.
                jobs.push_back(job);
            }
            ++started;
            // Read once, so that the reports of one conversion share the same maximum even if the
            // test changes the range meanwhile.
            const int64_t maximum = range;
            sink.setRange(maximum);
            sink.setPosition(maximum / 2);
            // A fixed text, not worked out from the position. Window::converting() waits for
            // exactly these words, so the two have to change together.
            sink.setText("2 %");
            // The flag is looked at before the first turn, so a conversion released in advance
            // runs straight through without noticing a cancel.
            while (!release) {
                if (cancelRequested(job.request.cancel)) {
                    // Tells the test that the cancel request reached the worker, as opposed to the
                    // window merely ceasing to listen.
                    sawCancel = true;
                    report.code = ErrorCode::Cancelled;
                    report.reason = "stopped";
                    return report;
                }
                sink.setPosition(maximum / 2); // reports still arriving while the window closes
            }
            sink.setPosition(maximum);
            sink.setText("100 %");
            const int result = resultOnRelease.load();
            if (result == 0) {
                report.outputBytes = outputBytes;
            } else {
                // The message goes through the sink and the reason through the report, the two
                // ways in which the window learns of a failure.
                if (!message.empty())
                    sink.showMessage(message, std::nullopt);
                report.code = ErrorCode::CutShort;
                report.reason = failureReason;
            }
            return report;
        };
    }
    // Gives the inputs in the order in which their conversions began. It takes the mutex itself,
    // so a caller must not hold it already: std::mutex cannot be locked twice by one thread.
    std::vector<std::string> inputsConverted() {
        std::lock_guard lock(mutex);
        std::vector<std::string> inputs;
        for (const ConversionJob& job : jobs)
            inputs.push_back(job.inputPath);
        return inputs;
    }
};

// Real GIFs (and other files) in a folder of their own, for drops, typed
// paths and existing outputs.
struct Files {
    // The folder and its contents are deleted with this object, so it has to live as long as a
    // test uses its paths.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Writes a small animation and returns its full path. More frames make a larger file, which
    // the size tests use. A failed write ends the run at once, since later checks would only fail
    // confusingly.
    QString gif(const QString& name, int frames = 2) const {
        const QString p = path(name);
        if (!vltest::movingAnimation(8, 8, frames).save(p.toStdString()))
            qFatal("cannot write %s", qPrintable(p));
        return p;
    }
    // A still PNG, by its bytes whatever its name.
    QString png(const QString& name) const {
        const std::vector<uint8_t> bytes =
            vltest::PngWriter().ihdr(1, 1, 8, 0).idat(vltest::zlibStream({0, 0})).iend().bytes();
        return text(name, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    }
    // The default content carries no GIF or PNG signature. The returned path can be dropped or
    // typed as it is.
    QString text(const QString& name, const QByteArray& bytes = "not a GIF") const {
        QFile file(path(name));
        // Opening in WriteOnly mode empties an existing file, so a second call with the same name
        // replaces the content.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return path(name);
    }
};

// A main window with its fake surroundings and direct pointers to its controls. The order of the
// members matters: platform and conversion are built before the window that uses them and
// destroyed after it. The pointers belong to the window's children and are not deleted here.
struct Window {
    FakePlatform platform;
    ScriptedConversion conversion;
    MainWindow window;
    QLineEdit* input;
    QLineEdit* output;
    QPushButton* inputPicker;
    QPushButton* outputPicker;
    QProgressBar* bar;
    QLabel* label;
    QPushButton* convert;
    QPushButton* settings;
    QTreeWidget* list;
    QLabel* status;
    QPushButton* openFolder;

    // The arguments are input paths, without a program name. The controls are looked up by
    // objectName, so renaming one in the window ends the run here with the name that was not
    // found.
    explicit Window(const QStringList& arguments = {})
        : window(platform, arguments, conversion.function()),
          input(child<QLineEdit>(window, "inputField")),
          output(child<QLineEdit>(window, "outputField")),
          inputPicker(child<QPushButton>(window, "inputPicker")),
          outputPicker(child<QPushButton>(window, "outputPicker")),
          bar(child<QProgressBar>(window, "progressBar")),
          label(child<QLabel>(window, "progressLabel")),
          convert(child<QPushButton>(window, "convertButton")),
          settings(child<QPushButton>(window, "settingsButton")),
          list(child<QTreeWidget>(window, "fileList")),
          status(child<QLabel>(window, "statusLine")),
          openFolder(child<QPushButton>(window, "openFolderButton")) {}

    // The body runs before the members are destroyed. A conversion still looping is thus let go
    // before the window is taken down, also when a failed check has left the test early.
    ~Window() { conversion.release = true; }

    // Focus and key events need an active window, so this waits for activation and not merely for
    // the window to be visible. The result is to be checked with QVERIFY.
    bool show() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
    // The five controls locked while converting; Convert is then Stop.
    QList<QWidget*> lockedControls() const { return {input, output, inputPicker, outputPicker, settings}; }
    // True when the five controls and Convert all have the given state. A mixture gives false for
    // both arguments, so allEnabled(false) says more than !allEnabled(true).
    bool allEnabled(bool enabled) const {
        for (QWidget* control : lockedControls())
            if (control->isEnabled() != enabled)
                return false;
        return convert->isEnabled() == enabled;
    }
    void showFinishedProgress() {
        // As left by a finished conversion, so that clearing can be seen.
        QMetaObject::invokeMethod(bar, [this] { bar->setValue(bar->maximum()); });
        label->setText(QStringLiteral("Done"));
    }
    bool progressCleared() const { return bar->value() == 0 && label->text().isEmpty(); }
    // Sends the window a drag-enter and then a drop with the paths as file URLs. sendEvent
    // delivers at once, so the event and MIME objects on the stack live long enough. It does not
    // report whether the drop was accepted.
    void drop(const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        mime.setUrls(urls);
        // As the platform delivers a drop: entering first picks the target.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
    }
    // The texts of one column from top to bottom: 0 holds the input's name, 1 the output's, 2 the
    // state and 3 the sizes. The full paths are in the tool tips.
    QStringList column(int c) const {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts.append(list->topLevelItem(i)->text(c));
        return texts;
    }
    // True once the worker has entered the conversion and its first text has arrived in the
    // window. The counter stays above 0 after the first run, so in later runs the button and the
    // label decide.
    bool converting() const {
        return conversion.started > 0 && convert->text() == "Stop" && label->text() == "2 %";
    }
    // Starts a conversion and waits until the worker has taken over.
    bool startConversion() {
        input->setText(QStringLiteral("/tmp/in.gif"));
        output->setText(QStringLiteral("/tmp/out.png"));
        QTest::mouseClick(convert, Qt::LeftButton);
        // Runs the event loop while waiting; the worker's reports could not reach the label
        // otherwise. It gives false if the state is not reached in time.
        return QTest::qWaitFor([this] { return converting(); });
    }
};

// Answers the replace questions in turn: each entry names the button to
// click ("replaceButton", "skipButton", "cancelButton") and whether "Apply
// to all" is checked first; the texts of the questions are recorded.
struct ReplaceAnswers {
    QList<QPair<QString, bool>> answers;
    QStringList asked; // the informative text: the output path
    // The cast to a reference throws if the window asks with some other kind of dialog. An answer
    // is used up with each question, and one question too many ends the run.
    void operator()(QDialog& dialog) {
        auto& question = dynamic_cast<ReplaceQuestion&>(dialog);
        asked.append(question.informativeText());
        if (answers.isEmpty())
            qFatal("an unexpected question about %s", qPrintable(question.informativeText()));
        const auto [button, all] = answers.takeFirst();
        // The check box has to be set before the click, because the click is what answers the
        // question.
        if (all)
            child<QCheckBox>(question, "applyToAllCheck")->setChecked(true);
        child<QPushButton>(question, qPrintable(button))->click();
    }
};

} // namespace

// isolateSettings runs first of all, so that no window reads the user's own settings. init() then
// empties the store ahead of each test, so a test that stores something cannot change the defaults
// the next one expects. cleanupTestCase removes the file at the end.
class WindowsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateSettings("app_windows_test"); }
    void init() { QSettings().clear(); }
    void cleanupTestCase() { forgetSettings(); }
    void startsEmptyWithConvertDisabled();
    void argumentsFillTheWindow();
    void convertFollowsBothFields();
    void typedGifProposesOutput();
    void pickers_data();
    void pickers();
    void inputPickerTakesSeveral();
    void outputPickerKeepsInput();
    void dropOfGifsAndOfText();
    void pngInputsProposeAnOptName();
    void tooLongDropChangesNothing();
    void settingsDialogDefaults();
    void settingsDialogMethodSwitchKeepsValues();
    void settingsDialogStoresOnOkOnly_data();
    void settingsDialogStoresOnOkOnly();
    void settingsDialogKeyboardOnly();
    void settingsButtonWiring();
    void rememberedAcrossRestarts();
    void conversionRunsOnWorker();
    void resultLine();
    void failureNamesFileAndReason_data();
    void failureNamesFileAndReason();
    void largeRangesFillEvenly_data();
    void largeRangesFillEvenly();
    void oneConversionAtATime();
    void settingsOpenWhenConversionStarts();
    void stopAndEsc_data();
    void stopAndEsc();
    void escDoesNothingWhenIdle();
    void closingDuringConversion();
    void replaceQuestion_data();
    void replaceQuestion();
    void collidingOutputsRefused();
    void severalFilesInTurn();
    void windowResizes();
    void messageBoxWarns();
};

// A window without arguments shows the defaults: empty fields, Convert disabled with its reason as
// the tool tip, and the focus in the input field.
void WindowsTest::startsEmptyWithConvertDisabled() {
    Window w;
    QVERIFY(w.show());
    QCOMPARE(w.window.windowTitle(), QStringLiteral("Vireloop " VIRELOOP_VERSION_SHORT));
    QVERIFY(!w.window.windowIcon().isNull());
    // The settings button shows an icon and no text, so it cannot be found by its caption.
    QVERIFY(w.settings->text().isEmpty());
    QVERIFY(!w.settings->icon().isNull());
    QVERIFY(w.input->text().isEmpty());
    QVERIFY(!w.convert->isEnabled());
    QCOMPARE(w.convert->toolTip(),
             QStringLiteral("Choose a GIF or PNG file first: type its path, use \"...\" or drop it on the window"));
    // Before any run the bar spans the units of a single frame and stands at 0.
    QCOMPARE(w.bar->maximum(), progressUnitsPerFrame);
    QVERIFY(w.progressCleared());
    // The design's window alone: no list, no status row.
    QVERIFY(!w.list->isVisible());
    QVERIFY(!w.status->isVisible());
    QCOMPARE(QApplication::focusWidget(), w.input);
    const AppSettings& s = w.window.settings();
    QCOMPARE(int(s.method), int(Method7zip));
    QCOMPARE(s.count(Method7zip), 15);
    QCOMPARE(s.count(MethodZopfli), 15);
    QCOMPARE(s.level, 1);
    QVERIFY(!s.mergeFrames);
    QCOMPARE(s.keepPalette, false);
}

void WindowsTest::argumentsFillTheWindow() {
    {
        // The scope destroys the first window before the second is made. The paths need not exist:
        // they are taken as given and each output is derived from its name.
        Window w({"/pics/anim.gif"});
        QVERIFY(w.show());
        QCOMPARE(w.input->text(), QStringLiteral("/pics/anim.gif"));
        QCOMPARE(w.output->text(), QStringLiteral("/pics/anim.png"));
        QVERIFY(w.convert->isEnabled());
        QVERIFY(!w.list->isVisible());
        // Both paths are filled, so the focus is already on Convert, where an empty window has it
        // in the input field.
        QCOMPARE(QApplication::focusWidget(), w.convert);
    }
    Window w({"/pics/a.gif", "/pics/b.gif"});
    QVERIFY(w.show());
    QVERIFY(w.list->isVisible());
    QCOMPARE(w.column(0), (QStringList{"a.gif", "b.gif"}));
    QCOMPARE(w.column(1), (QStringList{"a.png", "b.png"}));
    QCOMPARE(w.input->text(), QStringLiteral("/pics/a.gif"));
    QVERIFY(w.convert->isEnabled());
    // Selecting a row shows its paths; editing them edits that row.
    w.list->setCurrentItem(w.list->topLevelItem(1));
    QCOMPARE(w.input->text(), QStringLiteral("/pics/b.gif"));
    QCOMPARE(w.output->text(), QStringLiteral("/pics/b.png"));
    w.output->setText(QStringLiteral("/elsewhere/b.png"));
    // The list shows bare file names; the tool tip holds the full path, and so shows the edit to
    // the folder.
    QCOMPARE(w.list->topLevelItem(1)->toolTip(1), QStringLiteral("/elsewhere/b.png"));
    w.output->clear();
    // One row without an output blocks the whole run. The tool tip counts from 1, so the row at
    // index 1 is file 2.
    QVERIFY(!w.convert->isEnabled());
    QCOMPARE(w.convert->toolTip(), QStringLiteral("Type or choose an output file for file 2 first"));
}

// Follows Convert through typing, deleting and clearing. Its state and tool tip must agree with
// the fields after each change, whether keys or code made it.
void WindowsTest::convertFollowsBothFields() {
    Window w;
    QVERIFY(w.show());
    // A typed path that names no GIF proposes nothing.
    QTest::keyClicks(w.input, QStringLiteral("/tmp/a.gif"));
    QVERIFY(w.output->text().isEmpty());
    QVERIFY(!w.convert->isEnabled());
    QCOMPARE(w.convert->toolTip(), QStringLiteral("Type or choose an output file first"));
    QTest::keyClicks(w.output, QStringLiteral("/tmp/b.png"));
    QVERIFY(w.convert->isEnabled());
    QVERIFY(w.convert->toolTip().isEmpty());
    // Emptying either field disables Convert and clears the progress display.
    w.showFinishedProgress();
    // Selecting the text and pressing Backspace empties the field through key events, as a user
    // would.
    w.output->selectAll();
    QTest::keyClick(w.output, Qt::Key_Backspace);
    QVERIFY(!w.convert->isEnabled());
    QVERIFY(w.progressCleared());
    QTest::keyClicks(w.output, QStringLiteral("x.png"));
    QVERIFY(w.convert->isEnabled());
    // clear() changes the text from code; Convert has to follow this just as it follows typing.
    w.input->clear();
    QVERIFY(!w.convert->isEnabled());
    QCOMPARE(w.convert->toolTip(), QStringLiteral("Type or choose an input file first"));
}

// The rules for proposing an output while the input is being edited, with real files because the
// path is judged by what the file holds.
void WindowsTest::typedGifProposesOutput() {
    Files files;
    // The second file has GIF content under a .dat name, so it can be recognised by its bytes
    // alone.
    const QString gif = files.gif(QStringLiteral("typed.gif"));
    const QString renamed = files.gif(QStringLiteral("renamed.dat"));
    Window w;
    QVERIFY(w.show());
    // Typed character by character: the output appears once the path names a GIF.
    QTest::keyClicks(w.input, gif);
    QCOMPARE(w.output->text(), files.path(QStringLiteral("typed.png")));
    QVERIFY(w.convert->isEnabled());
    // Pasted, and judged by the signature, not the name.
    w.input->selectAll();
    // insert() replaces the selection in one change, like pasting, while keyClicks above changes
    // the text once per character.
    w.input->insert(renamed);
    QCOMPARE(w.output->text(), files.path(QStringLiteral("renamed.png")));
    // An output typed by the user is not replaced.
    w.output->selectAll();
    // The user's own keys now fill the output, and from here on a new input must leave it alone.
    QTest::keyClicks(w.output, QStringLiteral("/mine.png"));
    w.input->selectAll();
    w.input->insert(gif);
    QCOMPARE(w.output->text(), QStringLiteral("/mine.png"));
}

void WindowsTest::pickers_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("chosen"); // null: cancelled
    QTest::addColumn<QString>("inputAfter");
    QTest::addColumn<QString>("outputAfter");
    QTest::addColumn<QString>("focus");
    // Choosing a file in the picker replaces even an output the user had set. This differs from
    // typing an input, where such an output stays.
    QTest::newRow("confirmed replaces a chosen output")
        << "/a.gif" << "/mine.png" << "/b/c.gif" << "/b/c.gif" << "/b/c.png" << "convertButton";
    QTest::newRow("confirmed on empty fields")
        << "" << "" << "/b/c.gif" << "/b/c.gif" << "/b/c.png" << "convertButton";
    // After a cancel both paths stay, and the focus follows the same rule as focusAfterPicker: the
    // first empty field, else Convert.
    QTest::newRow("cancelled, both set") << "/a.gif" << "/x.png" << QString() << "/a.gif"
                                         << "/x.png" << "convertButton";
    QTest::newRow("cancelled, input empty")
        << "" << "/x.png" << QString() << "" << "/x.png" << "inputField";
    QTest::newRow("cancelled, output empty")
        << "/a.gif" << "" << QString() << "/a.gif" << "" << "outputField";
}

// Sets both fields, answers the picker with the row's choice or not at all, and then checks what
// was asked for, what the fields hold and where the focus went.
void WindowsTest::pickers() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, chosen);
    QFETCH(QString, inputAfter);
    QFETCH(QString, outputAfter);
    QFETCH(QString, focus);
    Window w;
    QVERIFY(w.show());
    w.input->setText(input);
    w.output->setText(output);
    w.showFinishedProgress();
    // Without an answer the fake platform behaves as if the user had cancelled. A null QString
    // marks this in the table, since an empty cell could be mistaken for a choice.
    if (!chosen.isNull())
        w.platform.openAnswer = {chosen};
    QTest::mouseClick(w.inputPicker, Qt::LeftButton);
    QCOMPARE(w.platform.openRequests.size(), size_t(1));
    const PickerRequest& request = w.platform.openRequests.front();
    QCOMPARE(request.title, QStringLiteral("GIF or PNG Input"));
    QCOMPARE(request.filter, QStringLiteral("GIF and PNG Images (*.gif *.png *.apng)"));
    QCOMPARE(request.defaultSuffix, QStringLiteral("gif"));
    // The picker is offered the path now in the input field, which is empty in two of the rows.
    QCOMPARE(request.proposedPath, input);
    QVERIFY(request.several);
    QCOMPARE(w.input->text(), inputAfter);
    QCOMPARE(w.output->text(), outputAfter);
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    // The finished progress is cleared in each row, also when the picker was cancelled.
    QVERIFY(w.progressCleared());
}

// Several files bring up the list, and one file chosen afterwards replaces them all instead of
// being added.
void WindowsTest::inputPickerTakesSeveral() {
    Window w;
    QVERIFY(w.show());
    w.platform.openAnswer = {"/p/one.gif", "/p/two.gif", "/p/three.gif"};
    QTest::mouseClick(w.inputPicker, Qt::LeftButton);
    QVERIFY(w.list->isVisible());
    QCOMPARE(w.column(0), (QStringList{"one.gif", "two.gif", "three.gif"}));
    QCOMPARE(w.column(1), (QStringList{"one.png", "two.png", "three.png"}));
    // One file chosen next: the window is back to a single file.
    w.platform.openAnswer = {"/q/four.gif"};
    QTest::mouseClick(w.inputPicker, Qt::LeftButton);
    QVERIFY(!w.list->isVisible());
    QCOMPARE(w.output->text(), QStringLiteral("/q/four.png"));
}

// Choosing an output must not touch the input, and cancelling must not touch the output.
void WindowsTest::outputPickerKeepsInput() {
    Window w;
    QVERIFY(w.show());
    w.input->setText(QStringLiteral("/a.gif"));
    w.platform.saveAnswer = QStringLiteral("/elsewhere/b.png");
    QTest::mouseClick(w.outputPicker, Qt::LeftButton);
    QCOMPARE(w.platform.saveRequests.size(), size_t(1));
    const PickerRequest& request = w.platform.saveRequests.front();
    QCOMPARE(request.title, QStringLiteral("Animated PNG Output"));
    QCOMPARE(request.filter, QStringLiteral("Animated PNG Files (*.png)"));
    QCOMPARE(request.defaultSuffix, QStringLiteral("png"));
    // The output field is still empty at this point, as no file /a.gif was recognised, so there is
    // no path to propose.
    QCOMPARE(request.proposedPath, QString());
    QCOMPARE(w.input->text(), QStringLiteral("/a.gif"));
    QCOMPARE(w.output->text(), QStringLiteral("/elsewhere/b.png"));
    QCOMPARE(QApplication::focusWidget(), w.convert);
    // Cancelled: the output stays.
    w.platform.saveAnswer.reset();
    QTest::mouseClick(w.outputPicker, Qt::LeftButton);
    QCOMPARE(w.output->text(), QStringLiteral("/elsewhere/b.png"));
}

// A PNG input, dropped, picked or typed, is proposed NAME.opt.png beside it
// (never its own name); a GIF beside it keeps NAME.png.
void WindowsTest::pngInputsProposeAnOptName() {
    Files files;
    const QString sticker = files.png("sticker.png"), animated = files.png("wave.apng");
    const QString gif = files.gif("one.gif");
    Window w;
    QVERIFY(w.show());
    w.drop({sticker, gif, animated});
    QCOMPARE(w.column(0), (QStringList{"sticker.png", "one.gif", "wave.apng"}));
    QCOMPARE(w.column(1), (QStringList{"sticker.opt.png", "one.png", "wave.opt.png"}));
    QVERIFY(w.status->text().isEmpty());

    w.platform.openAnswer = {sticker};
    QTest::mouseClick(w.inputPicker, Qt::LeftButton);
    QCOMPARE(w.output->text(), files.path("sticker.opt.png"));

    // Both fields are emptied so that the typed path meets no output worth keeping and a new one
    // is proposed.
    w.input->clear();
    w.output->clear();
    QTest::keyClicks(w.input, animated);
    QCOMPARE(w.output->text(), files.path("wave.opt.png"));
}

// A series of drops on one window: a refused one, several files, a mixture, and a folder. A drop
// that brings usable files replaces what was there, and the status row speaks of the latest drop.
void WindowsTest::dropOfGifsAndOfText() {
    Files files;
    const QStringList gifs{files.gif("one.gif"), files.gif("two.gif"), files.gif("three.gif")};
    const QString notes = files.text("notes.txt");
    Window w;
    QVERIFY(w.show());
    w.output->setText(QStringLiteral("/mine.png"));

    // A text file alone is refused at the drop, with its reason; nothing else changes.
    w.showFinishedProgress();
    w.drop({notes});
    QCOMPARE(w.output->text(), QStringLiteral("/mine.png"));
    QVERIFY(w.input->text().isEmpty());
    // The finished progress display survives a refused drop, just as the paths do.
    QCOMPARE(w.label->text(), QStringLiteral("Done"));
    QVERIFY(w.status->isVisible());
    QCOMPARE(w.status->text(), QStringLiteral("notes.txt: not a GIF or PNG file"));

    // Three GIFs: all three, each with its output, in the list.
    w.drop(gifs);
    QVERIFY(w.list->isVisible());
    QCOMPARE(w.column(0), (QStringList{"one.gif", "two.gif", "three.gif"}));
    QCOMPARE(w.column(1), (QStringList{"one.png", "two.png", "three.png"}));
    QCOMPARE(w.list->topLevelItem(2)->toolTip(1), files.path("three.png"));
    QCOMPARE(w.input->text(), gifs[0]);
    QCOMPARE(w.output->text(), files.path("one.png"));
    QVERIFY(w.convert->isEnabled());
    QVERIFY(w.progressCleared());
    // The refusal of the drop before must be gone, or it would seem to belong to these files.
    QVERIFY(w.status->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), w.convert);
    QVERIFY(!w.list->topLevelItem(0)->text(3).isEmpty()); // the GIF's size

    // The GIFs of a mixed drop are taken, the rest named.
    w.drop({gifs[1], notes});
    // One GIF is left of the two dropped paths, so the list goes and the two fields show the file.
    QVERIFY(!w.list->isVisible());
    QCOMPARE(w.input->text(), gifs[1]);
    QCOMPARE(w.status->text(), QStringLiteral("notes.txt: not a GIF or PNG file"));

    // A folder gives the GIFs inside it.
    QVERIFY(QDir(files.dir.path()).mkdir("more"));
    // b.gif is written before a.gif, so the expected order has to come from sorting by name.
    // readme.txt is passed over.
    files.gif("more/b.gif");
    files.gif("more/a.gif");
    files.text("more/readme.txt");
    w.drop({files.path("more")});
    QCOMPARE(w.column(0), (QStringList{"a.gif", "b.gif"}));
}

void WindowsTest::tooLongDropChangesNothing() {
    Window w;
    QVERIFY(w.show());
    w.input->setText(QStringLiteral("/a.gif"));
    w.output->setText(QStringLiteral("/b.png"));
    w.showFinishedProgress();
    const QString longPath = QStringLiteral("/") + QString(260, QLatin1Char('x'));
    // The slash and 260 letters make 261 characters, above the longest path accepted.
    QCOMPARE(longPath.size(), 261);
    w.drop({longPath});
    QCOMPARE(w.input->text(), QStringLiteral("/a.gif"));
    QCOMPARE(w.output->text(), QStringLiteral("/b.png"));
    QCOMPARE(w.label->text(), QStringLiteral("Done"));
    QCOMPARE(w.bar->value(), w.bar->maximum());
    // A path that is too long gives no message either, unlike a file of the wrong kind.
    QVERIFY(!w.status->isVisible());
}

// Reads the dialog's controls without showing it: values, ranges, texts and Alt letters.
void WindowsTest::settingsDialogDefaults() {
    SettingsDialog dialog{AppSettings{}};
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
    QVERIFY(!child<QRadioButton>(dialog, "zlibRadio")->isChecked());
    QVERIFY(child<QRadioButton>(dialog, "7zipRadio")->isChecked());
    QVERIFY(!child<QRadioButton>(dialog, "zopfliRadio")->isChecked());
    auto* count7zip = child<QSpinBox>(dialog, "7zipCount");
    auto* zopfli = child<QSpinBox>(dialog, "zopfliCount");
    QCOMPARE(count7zip->value(), 15);
    QCOMPARE(zopfli->value(), 15);
    QVERIFY(count7zip->isEnabled());
    // The method not chosen keeps its count visible but disabled.
    QVERIFY(!zopfli->isEnabled());
    // The counts the conversion really uses.
    QCOMPARE(count7zip->minimum(), 1);
    QCOMPARE(count7zip->maximum(), 100);
    QCOMPARE(zopfli->minimum(), 1);
    QCOMPARE(zopfli->maximum(), kMaxOfferedCount);
    // One row per method of the table; a method without a count has no field.
    QCOMPARE(dialog.findChildren<QRadioButton*>().size(), qsizetype(compressionMethodCount));
    QVERIFY(dialog.findChild<QSpinBox*>("zlibCount") == nullptr);
    // The '&' marks the Alt letter and may stand anywhere in the word, so it is removed before
    // comparing.
    QCOMPARE(child<QLabel>(dialog, "7zipCountUnit")->text().remove('&'), QStringLiteral("iterations"));
    QVERIFY(child<QCheckBox>(dialog, "optimizePaletteCheck")->isChecked());
    QVERIFY(child<QCheckBox>(dialog, "verifyOutputCheck")->isChecked());
    QVERIFY(!child<QCheckBox>(dialog, "mergeFramesCheck")->isChecked());
    auto* level = child<QComboBox>(dialog, "levelBox");
    QCOMPARE(level->count(), 3);
    // The list's index is one less than the level: index 0 is level 1, and index 2 is level 3.
    QCOMPARE(level->currentIndex(), 0);
    QCOMPARE(level->itemText(2), QStringLiteral("3: about 30 x the time"));
    QStringList buttons;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>())
        buttons.append(button->text());
    QCOMPARE(buttons, (QStringList{"&Defaults", "OK", "Cancel"}));
    // Every label has its Alt letter.
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        if (button->objectName().endsWith("Radio") || button->objectName().endsWith("Check"))
            QVERIFY2(button->text().contains('&'), qPrintable(button->text()));
    // A label's '&' works through its buddy: Alt and the letter move the focus to that widget.
    // Without a buddy the marked letter would do nothing.
    for (const QLabel* unit : dialog.findChildren<QLabel*>())
        QVERIFY2(unit->text().contains('&') && unit->buddy() != nullptr, qPrintable(unit->objectName()));
    // Digits within the range only: the count cannot be typed beyond it.
    count7zip->selectAll();
    // '-' and 'a' are refused as no digits. The first two nines make 99, and a third would make
    // 999, above the maximum of 100, so it is refused too.
    QTest::keyClicks(count7zip, QStringLiteral("-9a99"));
    QCOMPARE(count7zip->value(), 99);
    QCOMPARE(count7zip->text(), QStringLiteral("99"));
}

// Walks through the three methods and back. Switching enables the chosen method's count and
// disables the others, but must not reset a number already entered.
void WindowsTest::settingsDialogMethodSwitchKeepsValues() {
    SettingsDialog dialog{AppSettings{}};
    dialog.show();
    // The clicks below go to widgets on the screen, so the dialog has to be shown first.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* count7zip = child<QSpinBox>(dialog, "7zipCount");
    auto* zopfli = child<QSpinBox>(dialog, "zopfliCount");
    count7zip->setValue(40);
    QTest::mouseClick(child<QRadioButton>(dialog, "zopfliRadio"), Qt::LeftButton);
    QVERIFY(!count7zip->isEnabled());
    QVERIFY(zopfli->isEnabled());
    QTest::mouseClick(child<QRadioButton>(dialog, "zlibRadio"), Qt::LeftButton);
    QVERIFY(!count7zip->isEnabled());
    QVERIFY(!zopfli->isEnabled());
    QTest::mouseClick(child<QRadioButton>(dialog, "7zipRadio"), Qt::LeftButton);
    QVERIFY(count7zip->isEnabled());
    QVERIFY(!zopfli->isEnabled());
    QCOMPARE(count7zip->value(), 40);
    QCOMPARE(zopfli->value(), 15);
}

void WindowsTest::settingsDialogStoresOnOkOnly_data() {
    QTest::addColumn<QString>("ending");
    QTest::newRow("OK") << "ok";
    QTest::newRow("Enter") << "enter";
    QTest::newRow("Defaults, then OK") << "defaults";
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Esc") << "esc";
    QTest::newRow("close box") << "close";
}

// Makes the same changes in each row and then ends the dialog in the row's way. An ending that
// confirms has to give the changed values, or the defaults; the others have to give back exactly
// what went in.
void WindowsTest::settingsDialogStoresOnOkOnly() {
    QFETCH(QString, ending);
    // The starting values differ from the defaults, so a cancelled dialog that returned the
    // defaults would be caught.
    AppSettings before;
    before.setCount(MethodZopfli, 9);
    before.verify = false;
    before.level = 2;
    SettingsDialog dialog(before);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Changes made while zlib is selected: both disabled counts are still read.
    child<QSpinBox>(dialog, "7zipCount")->setValue(33);
    QTest::mouseClick(child<QRadioButton>(dialog, "zopfliRadio"), Qt::LeftButton);
    child<QSpinBox>(dialog, "zopfliCount")->setValue(44);
    QTest::mouseClick(child<QRadioButton>(dialog, "zlibRadio"), Qt::LeftButton);
    // The three clicks toggle: optimise goes from on to off (keepPalette true), verify from off to
    // on, and merge from off to on.
    QTest::mouseClick(child<QCheckBox>(dialog, "optimizePaletteCheck"), Qt::LeftButton);
    QTest::mouseClick(child<QCheckBox>(dialog, "verifyOutputCheck"), Qt::LeftButton);
    QTest::mouseClick(child<QCheckBox>(dialog, "mergeFramesCheck"), Qt::LeftButton);
    child<QComboBox>(dialog, "levelBox")->setCurrentIndex(2);
    if (ending == "ok")
        QTest::mouseClick(child<QPushButton>(dialog, "okButton"), Qt::LeftButton);
    else if (ending == "enter")
        QTest::keyClick(&dialog, Qt::Key_Return);
    else if (ending == "defaults") {
        // Defaults discards the changes made above in the controls but stores nothing by itself;
        // the OK that follows does that.
        QTest::mouseClick(child<QPushButton>(dialog, "defaultsButton"), Qt::LeftButton);
        QVERIFY(dialog.isVisible()); // Defaults only fills the controls
        QTest::mouseClick(child<QPushButton>(dialog, "okButton"), Qt::LeftButton);
    } else if (ending == "cancel")
        QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    else if (ending == "esc")
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    QVERIFY(!dialog.isVisible());
    const bool confirmed = ending == "ok" || ending == "enter" || ending == "defaults";
    QCOMPARE(dialog.result(), confirmed ? int(QDialog::Accepted) : int(QDialog::Rejected));
    const AppSettings& after = dialog.settings();
    // Expected starts as the values put in and stays so for Cancel, Esc and the close box.
    AppSettings expected = before;
    if (ending == "defaults") {
        expected = AppSettings{};
    } else if (confirmed) {
        expected.method = MethodZlib;
        expected.setCount(Method7zip, 33);
        expected.setCount(MethodZopfli, 44);
        expected.keepPalette = true;
        expected.verify = true;
        expected.mergeFrames = true;
        expected.level = 3;
    }
    QCOMPARE(int(after.method), int(expected.method));
    QCOMPARE(after.counts, expected.counts);
    QCOMPARE(after.level, expected.level);
    QCOMPARE(after.mergeFrames, expected.mergeFrames);
    QCOMPARE(after.keepPalette, expected.keepPalette);
    QCOMPARE(after.verify, expected.verify);
    // The next opening shows what was stored.
    SettingsDialog reopened(after);
    QCOMPARE(child<QRadioButton>(reopened, "zlibRadio")->isChecked(), after.method == MethodZlib);
    QCOMPARE(child<QCheckBox>(reopened, "optimizePaletteCheck")->isChecked(), !after.keepPalette);
    QCOMPARE(child<QCheckBox>(reopened, "verifyOutputCheck")->isChecked(), after.verify);
    QCOMPARE(child<QSpinBox>(reopened, "zopfliCount")->value(), after.count(MethodZopfli));
    QCOMPARE(child<QCheckBox>(reopened, "mergeFramesCheck")->isChecked(), after.mergeFrames);
    QCOMPARE(child<QComboBox>(reopened, "levelBox")->currentIndex(), after.level - 1);
}

// The method, its count and the check boxes changed with the keyboard alone:
// Tab enters the method buttons at the selected one, the arrows move the
// selection, Alt letters reach every control, Enter confirms.
void WindowsTest::settingsDialogKeyboardOnly() {
    SettingsDialog dialog{AppSettings{}};
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The name of the focused widget, or an empty string when nothing has the focus, so that a
    // lost focus fails a comparison instead of crashing.
    auto focus = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
    // Sends the key to whichever widget has the focus at that moment, as a keyboard does. Each
    // step therefore depends on the steps before it.
    auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, m);
    };
    QCOMPARE(focus(), QStringLiteral("7zipRadio"));
    key(Qt::Key_Down);
    QVERIFY(child<QRadioButton>(dialog, "zopfliRadio")->isChecked());
    QCOMPARE(focus(), QStringLiteral("zopfliRadio"));
    key(Qt::Key_Tab);
    QCOMPARE(focus(), QStringLiteral("zopfliCount"));
    // The typed digits replace the 15, and Up then adds one. This is why 201 is expected at the
    // end.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("200"), Qt::NoModifier);
    key(Qt::Key_Up);
    // Tab order past the method group: each method button is one stop.
    key(Qt::Key_Tab);
    QCOMPARE(focus(), QStringLiteral("optimizePaletteCheck"));
    // Space switches the palette box off, and so keepPalette becomes true.
    key(Qt::Key_Space);
    // Two steps back: first to the count, then to the selected method button.
    key(Qt::Key_Tab, Qt::ShiftModifier);
    key(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focus(), QStringLiteral("zopfliRadio"));
    // Alt letters: the count by its unit, a method by its name (the one its
    // label marks); the units take the first letter that no other label has.
    key(Qt::Key_E, Qt::AltModifier);
    QCOMPARE(focus(), QStringLiteral("zopfliCount"));
    key(Qt::Key_V, Qt::AltModifier);
    // An Alt letter presses a button with an animated click, which lets go a moment later. The new
    // state is therefore waited for and not read at once.
    QTRY_VERIFY(!child<QCheckBox>(dialog, "verifyOutputCheck")->isChecked());
    key(Qt::Key_Z, Qt::AltModifier);
    QTRY_VERIFY(child<QRadioButton>(dialog, "zlibRadio")->isChecked());
    key(Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(child<QRadioButton>(dialog, "zopfliRadio")->isChecked());
    key(Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(child<QCheckBox>(dialog, "mergeFramesCheck")->isChecked());
    key(Qt::Key_L, Qt::AltModifier);
    QCOMPARE(focus(), QStringLiteral("levelBox"));
    // Moves the level from 1 to 2 without opening the list, and Return then confirms the dialog.
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(int(dialog.settings().method), int(MethodZopfli));
    QCOMPARE(dialog.settings().count(MethodZopfli), 201);
    QVERIFY(dialog.settings().mergeFrames);
    QCOMPARE(dialog.settings().level, 2);
    QCOMPARE(dialog.settings().keepPalette, true);
    QCOMPARE(dialog.settings().verify, false);
}

// Opens the settings from the main window twice, first cancelled and then confirmed, with the fake
// platform's dialogAction acting as the user.
void WindowsTest::settingsButtonWiring() {
    Window w;
    QVERIFY(w.show());
    // Cancelled: nothing stored, progress display kept, all six enabled
    // again, Convert included although the paths are empty.
    w.showFinishedProgress();
    bool disabledWhileOpen = false;
    w.platform.dialogAction = [&](QDialog& dialog) {
        // Noted inside the action, because the controls are enabled again by the time the click
        // returns.
        disabledWhileOpen = w.allEnabled(false);
        child<QRadioButton>(dialog, "zopfliRadio")->click();
        dialog.reject();
    };
    QTest::mouseClick(w.settings, Qt::LeftButton);
    QVERIFY(disabledWhileOpen);
    QVERIFY(w.allEnabled(true));
    QCOMPARE(int(w.window.settings().method), int(Method7zip));
    QCOMPARE(w.label->text(), QStringLiteral("Done"));
    // Convert with an empty path does nothing.
    QTest::mouseClick(w.convert, Qt::LeftButton);
    // Convert is enabled here even though the paths are empty, so the click does reach it. The
    // short wait gives a wrongly started worker time to be counted.
    QTest::qWait(20);
    QCOMPARE(w.conversion.started.load(), 0);

    // Confirmed: stored, progress display cleared.
    w.platform.dialogAction = [](QDialog& dialog) {
        child<QRadioButton>(dialog, "zopfliRadio")->click();
        dialog.accept();
    };
    QTest::mouseClick(w.settings, Qt::LeftButton);
    QCOMPARE(int(w.window.settings().method), int(MethodZopfli));
    QVERIFY(w.progressCleared());
}

// The settings, the pickers' folders and the window's size outlive the
// window; Defaults in the dialog brings the design's settings back.
void WindowsTest::rememberedAcrossRestarts() {
    QSize size;
    {
        Window w;
        QVERIFY(w.show());
        w.platform.dialogAction = [](QDialog& dialog) {
            child<QRadioButton>(dialog, "zopfliRadio")->click();
            child<QSpinBox>(dialog, "zopfliCount")->setValue(77);
            // The 7zip count is changed while Zopfli is selected, which shows that a disabled
            // count is remembered too.
            child<QSpinBox>(dialog, "7zipCount")->setValue(5);
            child<QComboBox>(dialog, "levelBox")->setCurrentIndex(1);
            child<QCheckBox>(dialog, "mergeFramesCheck")->setChecked(true);
            child<QCheckBox>(dialog, "optimizePaletteCheck")->setChecked(false);
            child<QCheckBox>(dialog, "verifyOutputCheck")->setChecked(false);
            dialog.accept();
        };
        QTest::mouseClick(w.settings, Qt::LeftButton);
        w.platform.openAnswer = {"/gifs/in/a.gif"};
        QTest::mouseClick(w.inputPicker, Qt::LeftButton);
        w.platform.saveAnswer = QStringLiteral("/pngs/out/a.png");
        QTest::mouseClick(w.outputPicker, Qt::LeftButton);
        // The size differs from the initial one, so a window that just opened at its default would
        // not pass.
        w.window.resize(w.window.size() + QSize(120, 60));
        size = w.window.size();
        w.window.close();
    }
    Window w;
    const AppSettings& s = w.window.settings();
    QCOMPARE(int(s.method), int(MethodZopfli));
    QCOMPARE(s.count(MethodZopfli), 77);
    QCOMPARE(s.count(Method7zip), 5);
    QCOMPARE(s.level, 2);
    QVERIFY(s.mergeFrames);
    QCOMPARE(s.keepPalette, true);
    QCOMPARE(s.verify, false);
    // Checked before the window is shown: the size is restored while the window is being built.
    QCOMPARE(w.window.size(), size);
    QVERIFY(w.show());
    // No answer is set in this window's platform, so the picker counts as cancelled. Its request
    // still shows the folder remembered from the run before.
    QTest::mouseClick(w.inputPicker, Qt::LeftButton);
    QCOMPARE(w.platform.openRequests.back().folder, QStringLiteral("/gifs/in"));
    QTest::mouseClick(w.outputPicker, Qt::LeftButton);
    QCOMPARE(w.platform.saveRequests.back().folder, QStringLiteral("/pngs/out"));
    // Defaults, confirmed, are what the next run starts with.
    w.platform.dialogAction = [](QDialog& dialog) {
        child<QPushButton>(dialog, "defaultsButton")->click();
        dialog.accept();
    };
    QTest::mouseClick(w.settings, Qt::LeftButton);
    // Made while the second window still exists, so the defaults have to be in the store as soon
    // as the dialog is confirmed and not just when a window closes.
    Window next;
    QCOMPARE(int(next.window.settings().method), int(Method7zip));
    QCOMPARE(next.window.settings().count(MethodZopfli), 15);
    QCOMPARE(next.window.settings().level, 1);
    QVERIFY(!next.window.settings().mergeFrames);
    QCOMPARE(next.window.settings().keepPalette, false);
    QCOMPARE(next.window.settings().verify, true);
}

// One conversion that succeeds and one that fails in the same window, watching how the controls
// lock and unlock.
void WindowsTest::conversionRunsOnWorker() {
    Window w;
    QVERIFY(w.show());
    QVERIFY(w.startConversion());
    // Convert is Stop now; the rest is locked.
    for (QWidget* control : w.lockedControls())
        QVERIFY(!control->isEnabled());
    QVERIFY(w.convert->isEnabled());
    // With Stop as the default button, Enter would end the conversion by accident.
    QVERIFY(!w.convert->isDefault());
    QTRY_COMPARE(w.bar->maximum(), 96);
    QTRY_COMPARE(w.label->text(), QStringLiteral("2 %"));
    w.conversion.release = true;
    QTRY_COMPARE(w.label->text(), QStringLiteral("Done"));
    QCOMPARE(w.convert->text(), QStringLiteral("Convert"));
    QVERIFY(w.convert->isDefault());
    // The bar ends at the maximum that the worker set, 96.
    QCOMPARE(w.bar->value(), 96);
    QVERIFY(w.allEnabled(true));
    QVERIFY(!w.window.converting());

    // A second conversion starts from a cleared bar and ends with its own result.
    w.conversion.release = false;
    w.conversion.resultOnRelease = 1;
    QTest::mouseClick(w.convert, Qt::LeftButton);
    // Waiting for the counter to reach 2 makes sure that the texts checked next come from the
    // second run.
    QTRY_COMPARE(w.conversion.started.load(), 2);
    QTRY_COMPARE(w.label->text(), QStringLiteral("2 %"));
    w.conversion.release = true;
    QTRY_COMPARE(w.label->text(), QStringLiteral("Error"));
    QVERIFY(w.allEnabled(true));
}

// After a file: its size, the change against the GIF and the time, in the
// status row (and the list), with a button that opens the output's folder.
void WindowsTest::resultLine() {
    Files files;
    const QString gif = files.gif("anim.gif", 6);
    const uint64_t gifBytes = uint64_t(QFileInfo(gif).size());
    Window w({gif});
    QVERIFY(w.show());
    // Released in advance, so the conversions in this test finish without waiting.
    w.conversion.release = true;
    // Half the GIF's size gives 50 %. The exact number is put together with bytesText, because the
    // size of the test GIF is not fixed here.
    w.conversion.outputBytes = gifBytes / 2;
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTRY_COMPARE(w.label->text(), QStringLiteral("Done"));
    QVERIFY(w.status->isVisible());
    const QString line = w.status->toolTip();
    // The time at the end varies from run to run, so the line is checked by its beginning and its
    // " s".
    QVERIFY2(line.startsWith(QStringLiteral("anim.png: %1, 50 % smaller than the GIF, ").arg(bytesText(gifBytes / 2))),
             qPrintable(line));
    QVERIFY(line.endsWith(" s"));
    QVERIFY(w.openFolder->isVisible());
    QTest::mouseClick(w.openFolder, Qt::LeftButton);
    QCOMPARE(w.platform.openedFolders, QStringList{files.dir.path()});

    // Larger than the GIF: said so.
    w.conversion.outputBytes = gifBytes + gifBytes / 10;
    QTest::mouseClick(w.convert, Qt::LeftButton);
    // "Done" is still on the label from the first run, so the test waits for the new result text,
    // which cannot be left over.
    QTRY_VERIFY(w.status->toolTip().contains(QStringLiteral("10 % larger than the GIF")));
    // The file's result shows before the run has ended, and a drop during a
    // run is refused.
    QTRY_COMPARE(w.label->text(), QStringLiteral("Done"));

    // Several files: each row has its result, the status row the whole run's.
    w.drop({gif, files.gif("second.gif")});
    w.conversion.outputBytes = 100;
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTRY_COMPARE(w.label->text(), QStringLiteral("Done"));
    QCOMPARE(w.list->topLevelItemCount(), 2);
    QVERIFY(w.column(2)[0].startsWith("Done, "));
    // The list names the change without "than the GIF", which is what the empty last argument asks
    // for.
    QVERIFY(w.column(3)[1].endsWith(QStringLiteral(" \u2192 100 bytes (") +
                                    sizeChangeText(uint64_t(QFileInfo(files.path("second.gif")).size()), 100, QString()) + ")"));
    QVERIFY2(w.status->toolTip().startsWith(QStringLiteral("2 of 2 files converted: ")), qPrintable(w.status->toolTip()));
    // Selecting a row shows its result.
    w.list->setCurrentItem(w.list->topLevelItem(0));
    QVERIFY2(w.status->toolTip().startsWith(QStringLiteral("anim.png: 100 bytes, ")), qPrintable(w.status->toolTip()));
    QVERIFY(w.openFolder->isVisible());
    // Any change of the paths clears it.
    w.input->setText(QStringLiteral("/other.gif"));
    QVERIFY(w.status->toolTip().isEmpty());
    QVERIFY(!w.openFolder->isVisible());
}

void WindowsTest::failureNamesFileAndReason_data() {
    QTest::addColumn<bool>("several");
    QTest::newRow("one file: a message box") << false;
    QTest::newRow("several: the row") << true;
}

// A failure says the design's message, then the file and the reason in the
// command-line tool's words; in a run of several, no box stops the run.
void WindowsTest::failureNamesFileAndReason() {
    QFETCH(bool, several);
    const QStringList inputs = several ? QStringList{"/p/a.gif", "/p/b.gif"} : QStringList{"/p/a.gif"};
    Window w(inputs);
    QVERIFY(w.show());
    w.conversion.resultOnRelease = 1;
    // The trailing spaces are there on purpose: the message box below has to show the text without
    // them.
    w.conversion.message = "Error: wrong GIF sig  ";
    w.conversion.failureReason = "the file is not a GIF (wrong signature)";
    w.conversion.release = true;
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTRY_COMPARE(w.label->text(), QStringLiteral("Error"));
    const QString line = QStringLiteral("/p/a.gif: the file is not a GIF (wrong signature)");
    if (several) {
        // With several files no box may appear; the reason is found in the row's tool tip instead.
        QVERIFY(w.platform.messages.empty());
        QCOMPARE(w.column(2), (QStringList{"Error", "Error"}));
        QCOMPARE(w.list->topLevelItem(0)->toolTip(2), line);
        // section(", ", 2) returns the part from the third field on, here the time, which cannot
        // be predicted. The comparison therefore covers the two fields before it: the files
        // converted and the number failed.
        QCOMPARE(w.status->toolTip(), QStringLiteral("0 of 2 files converted, 2 failed, ") +
                                          w.status->toolTip().section(", ", 2));
        // The first failure did not end the run; the second file was tried as well.
        QCOMPARE(w.conversion.started.load(), 2);
    } else {
        QCOMPARE(w.platform.messages.size(), size_t(1));
        QCOMPARE(w.platform.messages.front().text, QStringLiteral("Error: wrong GIF sig\n\n") + line);
        QCOMPARE(w.platform.messages.front().title, QStringLiteral("Vireloop"));
        QCOMPARE(w.status->toolTip(), line);
    }
}

void WindowsTest::largeRangesFillEvenly_data() {
    QTest::addColumn<qint64>("range");
    QTest::newRow("1400 frames, beyond 16 bits") << qint64(1400) * progressUnitsPerFrame;
    // 2 to the power of 33 is more than an int can hold, and QProgressBar counts in int, so the
    // window has to scale the range down.
    QTest::newRow("beyond int") << (qint64(1) << 33);
}

void WindowsTest::largeRangesFillEvenly() {
    QFETCH(qint64, range);
    Window w;
    QVERIFY(w.show());
    w.conversion.range = range;
    QVERIFY(w.startConversion());
    QTRY_VERIFY(w.bar->value() > 0);
    // The worker reports half its range. The scaled bar may be off by rounding, so the share is
    // compared within a small tolerance and not the raw values.
    QVERIFY(std::abs(double(w.bar->value()) / w.bar->maximum() - 0.5) < 1e-6);
    w.conversion.release = true;
    QTRY_COMPARE(w.label->text(), QStringLiteral("Done"));
    QCOMPARE(w.bar->value(), w.bar->maximum());
}

// Tries three ways to disturb a running conversion: a drop, the Enter key and a change to the
// input field.
void WindowsTest::oneConversionAtATime() {
    Files files;
    const QString other = files.gif("new.gif");
    Window w;
    QVERIFY(w.show());
    QVERIFY(w.startConversion());
    // Drops are ignored.
    w.drop({other});
    QCOMPARE(w.input->text(), QStringLiteral("/tmp/in.gif"));
    QCOMPARE(w.output->text(), QStringLiteral("/tmp/out.png"));
    QVERIFY(!w.settings->isEnabled());
    // Enter does not reach Convert, which is Stop now and not the default.
    QTest::keyClick(&w.window, Qt::Key_Return);
    // Gives a second start or a stop time to show itself before the counter and the state are
    // checked.
    QTest::qWait(50);
    QCOMPARE(w.conversion.started.load(), 1);
    QVERIFY(w.window.converting());
    // The job is a copy: editing the fields does not reach it.
    w.input->setEnabled(true);
    w.input->setText(QStringLiteral("/changed.gif"));
    w.conversion.release = true;
    QTRY_VERIFY(!w.window.converting());
    // Held to the end of the test, because the list of jobs is read directly here.
    std::lock_guard lock(w.conversion.mutex);
    QCOMPARE(w.conversion.jobs.size(), size_t(1));
    QCOMPARE(w.conversion.jobs.front().inputPath, std::string("/tmp/in.gif"));
    QCOMPARE(w.conversion.jobs.front().request.iterations, 15);
}

void WindowsTest::settingsOpenWhenConversionStarts() {
    // The settings dialog leaves the main window usable: a drop there enables
    // Convert, which can start a conversion while the dialog is still open.
    Files files;
    const QString gif = files.gif("anim.gif");
    Window w;
    QVERIFY(w.show());
    // The action runs while the settings dialog is open, inside the click on the settings button.
    // It starts the conversion first and changes the method afterwards, so the two settings can be
    // told apart.
    w.platform.dialogAction = [&](QDialog& dialog) {
        w.drop({gif});
        QTest::mouseClick(w.convert, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return w.converting(); }));
        child<QRadioButton>(dialog, "zlibRadio")->click();
        dialog.accept();
    };
    QTest::mouseClick(w.settings, Qt::LeftButton);
    QVERIFY(w.window.converting());
    // Closing the dialog neither unlocks the controls during the conversion
    // nor changes its job.
    for (QWidget* control : w.lockedControls())
        QVERIFY(!control->isEnabled());
    // The dialog's new method is stored for the next conversion, while the job under way, checked
    // at the end, still has 7zip.
    QCOMPARE(int(w.window.settings().method), int(MethodZlib));
    QTRY_COMPARE(w.label->text(), QStringLiteral("2 %"));
    w.conversion.release = true;
    QTRY_VERIFY(!w.window.converting());
    // Once the conversion has ended the controls do unlock; the closed dialog has left nothing
    // locked.
    QVERIFY(w.allEnabled(true));
    std::lock_guard lock(w.conversion.mutex);
    QCOMPARE(int(w.conversion.jobs.front().request.method), int(Method7zip));
    QCOMPARE(w.conversion.jobs.front().outputPath, files.path("anim.png").toStdString());
}

void WindowsTest::stopAndEsc_data() {
    QTest::addColumn<bool>("byEsc");
    QTest::addColumn<bool>("several");
    QTest::newRow("Stop") << false << false;
    QTest::newRow("Esc") << true << false;
    QTest::newRow("Stop, several files") << false << true;
    QTest::newRow("Esc, several files") << true << true;
}

// Stop and Esc end the conversion under way and start no further file; the
// window stays open and usable.
void WindowsTest::stopAndEsc() {
    QFETCH(bool, byEsc);
    QFETCH(bool, several);
    Window w(several ? QStringList{"/p/a.gif", "/p/b.gif", "/p/c.gif"} : QStringList{"/p/a.gif"});
    QVERIFY(w.show());
    // Records whether the dialog window ends: Esc rejects a QDialog by default, and this must not
    // happen here.
    QSignalSpy finished(&w.window, &QDialog::finished);
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTRY_VERIFY(w.converting());
    if (byEsc)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        QTest::mouseClick(w.convert, Qt::LeftButton);
    QTRY_COMPARE(w.label->text(), QStringLiteral("Stopped"));
    // The word is wider than the design's place for the percentage: the bar gives way.
    QVERIFY(w.label->width() >= w.label->fontMetrics().horizontalAdvance(w.label->text()));
    QVERIFY(w.bar->geometry().right() < w.label->x());
    QVERIFY(w.conversion.sawCancel);
    // With several files this shows that the second one was not begun after the stop.
    QCOMPARE(w.conversion.started.load(), 1);
    QVERIFY(w.window.isVisible());
    QCOMPARE(finished.size(), 0);
    QVERIFY(w.allEnabled(true));
    QCOMPARE(w.convert->text(), QStringLiteral("Convert"));
    QVERIFY(w.platform.messages.empty());
    if (several) {
        // The files that were still waiting are marked as stopped as well, not left as "Waiting".
        QCOMPARE(w.column(2), (QStringList{"Stopped", "Stopped", "Stopped"}));
        QVERIFY(w.status->toolTip().startsWith(QStringLiteral("0 of 3 files converted, stopped")));
    } else {
        QCOMPARE(w.status->toolTip(), QStringLiteral("a.gif: stopped, nothing was written"));
    }
    // The window converts again.
    w.conversion.release = true;
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTRY_COMPARE(w.label->text(), QStringLiteral("Done"));
}

// Sends Esc to a field and then to the window itself, since the key could be handled in either
// place. The window must stay open and keep its paths.
void WindowsTest::escDoesNothingWhenIdle() {
    Window w({"/p/a.gif"});
    QVERIFY(w.show());
    QSignalSpy finished(&w.window, &QDialog::finished);
    QTest::keyClick(w.input, Qt::Key_Escape);
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QVERIFY(w.window.isVisible());
    QCOMPARE(finished.size(), 0);
    QCOMPARE(w.input->text(), QStringLiteral("/p/a.gif"));
}

// Closes the window while the worker is still sending reports. The checks follow directly, without
// waiting, so the worker has to be finished when close() returns.
void WindowsTest::closingDuringConversion() {
    Window w;
    QVERIFY(w.show());
    QSignalSpy finished(&w.window, &QDialog::finished);
    QVERIFY(w.startConversion());
    // The conversion keeps reporting; the close must neither deadlock nor
    // leave the worker running.
    QVERIFY(!w.window.close() || !w.window.isVisible());
    QVERIFY(w.conversion.sawCancel);
    QVERIFY(!w.window.converting());
    QVERIFY(!w.window.isVisible());
    // The dialog ends exactly once; a close event and a reject that both reported would give two
    // signals.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.front().front().toInt(), int(QDialog::Rejected));
    // Nothing reported after the close reaches the window.
    QCOMPARE(w.label->text(), QStringLiteral("2 %"));
}

// "existing" lists the outputs in the order of the files, and "answers" has one entry for each
// question expected. A file without an existing output is converted without being asked about.
void WindowsTest::replaceQuestion_data() {
    QTest::addColumn<int>("fileCount");       // a.gif, b.gif, c.gif, ...
    QTest::addColumn<QStringList>("existing"); // outputs there before
    QTest::addColumn<QStringList>("answers");  // button, with "+all" for "Apply to all"
    QTest::addColumn<int>("questions");
    QTest::addColumn<QStringList>("converted"); // inputs converted; empty: nothing started
    QTest::newRow("one file, replace") << 1 << QStringList{"a.png"} << QStringList{"replaceButton"} << 1
                                       << QStringList{"a.gif"};
    QTest::newRow("one file, cancel") << 1 << QStringList{"a.png"} << QStringList{"cancelButton"} << 1
                                      << QStringList{};
    QTest::newRow("no existing output, no question") << 2 << QStringList{} << QStringList{} << 0
                                                     << QStringList{"a.gif", "b.gif"};
    // a.png is skipped and c.png replaced, while b.gif has nothing in its way, so b and c are
    // converted after two questions.
    QTest::newRow("skip one, replace the other")
        << 3 << QStringList{"a.png", "c.png"} << QStringList{"skipButton", "replaceButton"} << 2
        << QStringList{"b.gif", "c.gif"};
    QTest::newRow("replace, apply to all: asked once")
        << 3 << QStringList{"a.png", "b.png", "c.png"} << QStringList{"replaceButton+all"} << 1
        << QStringList{"a.gif", "b.gif", "c.gif"};
    // The question comes at b.png and its answer also covers c.png, which leaves a.gif.
    QTest::newRow("skip, apply to all") << 3 << QStringList{"b.png", "c.png"} << QStringList{"skipButton+all"}
                                        << 1 << QStringList{"a.gif"};
    // A cancel takes back the whole run: the replace already agreed for a.png is not carried out,
    // and b.gif is not converted either.
    QTest::newRow("cancel at the second: nothing converted")
        << 3 << QStringList{"a.png", "c.png"} << QStringList{"replaceButton", "cancelButton"} << 2
        << QStringList{};
}

// The inputs are real GIFs, and each existing output is a file with some other content. The
// questions are answered by the script, and then the jobs really started are compared with the
// row.
void WindowsTest::replaceQuestion() {
    QFETCH(int, fileCount);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, answers);
    QFETCH(int, questions);
    QFETCH(QStringList, converted);
    Files files;
    QStringList inputs;
    for (int i = 0; i < fileCount; ++i)
        inputs.append(files.gif(QString(QChar('a' + i)) + ".gif"));
    for (const QString& name : existing)
        files.text(name, "an earlier result");
    Window w(inputs);
    QVERIFY(w.show());
    ReplaceAnswers script;
    // An answer such as "replaceButton+all" is split at the '+': the part before it names the
    // button, and the ending says whether to tick "Apply to all".
    for (const QString& answer : answers)
        script.answers.append({answer.section('+', 0, 0), answer.endsWith("+all")});
    // Passed by reference, so that the texts of the questions are recorded in this object and not
    // in a copy of it.
    w.platform.askAction = std::ref(script);
    w.conversion.release = true;
    QTest::mouseClick(w.convert, Qt::LeftButton);
    // Checked right after the click, without waiting: the questions are asked before the run goes
    // on by itself.
    QCOMPARE(script.asked.size(), questions);
    // The nth question is about the nth existing output. With "+all" there are fewer questions
    // than outputs, so the loop goes by the questions.
    for (int i = 0; i < questions; ++i)
        QCOMPARE(script.asked[i], files.path(existing[i]));
    // Nothing is expected to start, so there is no state to wait for; a short wait gives a wrong
    // start time to appear.
    if (converted.isEmpty()) {
        QTest::qWait(50);
        QCOMPARE(w.conversion.started.load(), 0);
        QVERIFY(!w.window.converting());
        QVERIFY(w.allEnabled(true));
        return;
    }
    QTRY_VERIFY(!w.window.converting());
    std::vector<std::string> expected;
    for (const QString& name : converted)
        expected.push_back(files.path(name).toStdString());
    QCOMPARE(w.conversion.inputsConverted(), expected);
    // A single file has no list, so the states are compared for several files. "Skipped" has to
    // stand exactly at the files that were not converted.
    if (fileCount > 1)
        for (int i = 0; i < fileCount; ++i)
            QCOMPARE(w.column(2)[i] == "Skipped",
                     !converted.contains(QString(QChar('a' + i)) + ".gif"));
}

// x.gif and x.GIF differ as inputs but both derive x.png, and the second would overwrite the
// first. The run is refused as a whole, so y.gif is not converted either, and the message names
// the pair.
void WindowsTest::collidingOutputsRefused() {
    Window w({"/p/x.gif", "/p/x.GIF", "/p/y.gif"});
    QVERIFY(w.show());
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTest::qWait(20);
    QCOMPARE(w.conversion.started.load(), 0);
    QCOMPARE(w.platform.messages.size(), size_t(1));
    QCOMPARE(w.platform.messages.front().text,
             QStringLiteral("Nothing converted: every file needs an output file of its own.\n\n"
                            "/p/x.gif and /p/x.GIF would both be written to /p/x.png"));
}

// A run of several files goes one file after the other, the current row
// following it, and each row shows its progress, then its result.
void WindowsTest::severalFilesInTurn() {
    Window w({"/p/a.gif", "/p/b.gif"});
    QVERIFY(w.show());
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTRY_VERIFY(w.converting());
    QCOMPARE(w.column(2), (QStringList{"2 %", "Waiting"}));
    QCOMPARE(w.input->text(), QStringLiteral("/p/a.gif"));
    w.conversion.release = true;
    QTRY_VERIFY(!w.window.converting());
    QCOMPARE(w.conversion.started.load(), 2);
    QVERIFY(w.column(2)[0].startsWith("Done, ") && w.column(2)[1].startsWith("Done, "));
    // The current row, and with it the input field, has moved on to the second file and stays
    // there after the run.
    QCOMPARE(w.input->text(), QStringLiteral("/p/b.gif"));
    QCOMPARE(w.label->text(), QStringLiteral("Done"));
}

// At the design's size (its least) the controls are where the design puts
// them; a wider window widens the fields, a taller one the list.
void WindowsTest::windowResizes() {
    Window w;
    QVERIFY(w.show());
    const DialogBaseUnits base = baseUnitsOf(w.window.font());
    // Positions are given in dialog units, which depend on the font. Converting them with the
    // window's own font lets the test hold whatever font is in use.
    auto px = [&](int x, int y, int width, int height) { return dialogToPixels(QRect(x, y, width, height), base); };
    QCOMPARE(w.window.minimumSize(), px(0, 0, 300, 120).size());
    QCOMPARE(w.window.size(), w.window.minimumSize());
    QVERIFY(w.window.maximumWidth() > w.window.minimumWidth());
    QCOMPARE(w.convert->geometry(), px(120, 94, 60, 18));
    QCOMPARE(w.input->geometry(), px(8, 20, 258, 12));
    QCOMPARE(w.bar->geometry(), px(8, 75, 258, 8));

    w.window.resize(w.window.minimumSize() + QSize(200, 50));
    // The width is waited for because the layout may follow the resize a little later.
    QTRY_COMPARE(w.input->width(), px(8, 20, 258, 12).width() + 200);
    QCOMPARE(w.output->width(), px(8, 50, 258, 12).width() + 200);
    QCOMPARE(w.inputPicker->x(), px(274, 20, 18, 12).x() + 200);
    // The settings button keeps its distance to the right and bottom edges, so it moves by the
    // full 200 and 50.
    QCOMPARE(w.settings->geometry(), px(272, 94, 20, 18).translated(200, 50));
    // Convert stays in the middle: of 200 pixels more width it moves by half, 100, and by the full
    // 50 downwards.
    QCOMPARE(w.convert->geometry(), px(120, 94, 60, 18).translated(100, 50));

    // With a list, the extra height is the list's.
    w.drop({});
    Files files;
    w.drop({files.gif("a.gif"), files.gif("b.gif")});
    QVERIFY(w.list->isVisible());
    const int listHeight = w.list->height();
    w.window.resize(w.window.width(), w.window.height() + 80);
    // The whole 80 pixels go to the list; the fields and the bar keep their heights.
    QTRY_COMPARE(w.list->height(), listHeight + 80);
    QCOMPARE(w.list->width(), px(8, 68, 284, 72).width() + 200);
    // QRect::bottom() is the last row inside the rectangle, y + height - 1, hence the + 1 before
    // the gap of 7 units.
    QCOMPARE(w.bar->y(), w.list->geometry().bottom() + 1 + px(0, 0, 0, 7).height());
    // The list needs room of its own, so the least height is now above the 120 units of the plain
    // window.
    QVERIFY(w.window.minimumHeight() > px(0, 0, 300, 120).height());
}

// The real platform's message box carries a warning icon.
void WindowsTest::messageBoxWarns() {
    // The one test with QtPlatform instead of the fake, since the box itself is looked at here.
    QtPlatform platform;
    QWidget owner;
    owner.show();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    // message() does not return until the box is closed, so the look at the box is queued
    // beforehand. It then runs from the event loop of the open box.
    QTimer::singleShot(0, [&] {
        // Waits until the box really is the active modal window, as the timer may fire before
        // that.
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        icon = box->icon();
        text = box->text();
        // Closes the box, without which message() would not return. The icon and the text were
        // copied before this, since the box is not to be used once it is closed.
        box->accept();
    });
    platform.message(&owner, QStringLiteral("Error: can't open the file"), QStringLiteral("out.png"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(text, QStringLiteral("Error: can't open the file"));
}

// Widgets need a QApplication, which this macro creates; the guiless variant would not do here.
QTEST_MAIN(WindowsTest)
#include "windows_test.moc"
