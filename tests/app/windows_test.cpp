// The main window and the settings dialog, driven through their widgets with
// a fake platform and a scripted conversion.
#include <QtTest>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/dialog_units.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "fake_platform.h"
#include "vireloop/version.h"

using namespace vireloop;
using vltest::FakePlatform;

#include "widget_lookup.h"

namespace {

// A conversion that keeps reporting progress until it is released or asked
// to stop, like a long conversion does between frames.
struct ScriptedConversion {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    std::atomic<bool> sawCancel{false};
    std::atomic<int> resultOnRelease{0};
    std::atomic<int64_t> range{96};
    std::mutex mutex;
    std::vector<ConversionJob> jobs;

    ConversionFunction function() {
        return [this](const ConversionJob& job, ProgressSink& sink, const ConversionControl& control) {
            {
                std::lock_guard lock(mutex);
                jobs.push_back(job);
            }
            ++started;
            const int64_t maximum = range;
            sink.setRange(maximum);
            sink.setPosition(maximum / 2);
            sink.setText("2 %");
            while (!release) {
                if (cancelRequested(control.cancel)) {
                    sawCancel = true;
                    return 1;
                }
                sink.setPosition(maximum / 2); // reports still arriving while the window closes
            }
            sink.setPosition(maximum);
            sink.setText("100 %");
            return resultOnRelease.load();
        };
    }
};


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

    explicit Window(const QString& argument = {})
        : window(platform, argument, conversion.function()),
          input(child<QLineEdit>(window, "inputField")),
          output(child<QLineEdit>(window, "outputField")),
          inputPicker(child<QPushButton>(window, "inputPicker")),
          outputPicker(child<QPushButton>(window, "outputPicker")),
          bar(child<QProgressBar>(window, "progressBar")),
          label(child<QLabel>(window, "progressLabel")),
          convert(child<QPushButton>(window, "convertButton")),
          settings(child<QPushButton>(window, "settingsButton")) {}

    ~Window() { conversion.release = true; }

    bool show() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
    QList<QWidget*> sixControls() const {
        return {input, output, inputPicker, outputPicker, settings, convert};
    }
    bool allEnabled(bool enabled) const {
        for (QWidget* control : sixControls())
            if (control->isEnabled() != enabled)
                return false;
        return true;
    }
    void showFinishedProgress() {
        // As left by a finished conversion, so that clearing can be seen.
        QMetaObject::invokeMethod(bar, [this] { bar->setValue(bar->maximum()); });
        label->setText(QStringLiteral("Done"));
    }
    bool progressCleared() const { return bar->value() == 0 && label->text().isEmpty(); }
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
    // Starts a conversion and waits until the worker has taken over.
    bool startConversion() {
        input->setText(QStringLiteral("/tmp/in.gif"));
        output->setText(QStringLiteral("/tmp/out.png"));
        QTest::mouseClick(convert, Qt::LeftButton);
        return QTest::qWaitFor([this] {
            return conversion.started > 0 && !convert->isEnabled() && label->text() == "2 %";
        });
    }
};

} // namespace

class WindowsTest : public QObject {
    Q_OBJECT
private slots:
    void startsEmptyWithConvertDisabled();
    void argumentDerivesOutputAndFocusesConvert();
    void convertFollowsBothFields();
    void pickers_data();
    void pickers();
    void outputPickerKeepsInput();
    void dropUsesFirstFile();
    void tooLongDropChangesNothing();
    void settingsDialogDefaults();
    void settingsDialogMethodSwitchKeepsTexts();
    void settingsDialogStoresOnOkOnly_data();
    void settingsDialogStoresOnOkOnly();
    void settingsFieldReading_data();
    void settingsFieldReading();
    void settingsButtonWiring();
    void conversionRunsOnWorker();
    void largeRangesFillEvenly_data();
    void largeRangesFillEvenly();
    void oneConversionAtATime();
    void settingsOpenWhenConversionStarts();
    void closingDuringConversion_data();
    void closingDuringConversion();
    void escClosesIdleWindow();
    void windowIsFixedSizeInDialogUnits();
    void settingsDialogLayoutInDialogUnits();
};

void WindowsTest::startsEmptyWithConvertDisabled() {
    Window w;
    QVERIFY(w.show());
    QCOMPARE(w.window.windowTitle(), QStringLiteral("Vireloop " VIRELOOP_VERSION_SHORT));
    QVERIFY(!w.window.windowIcon().isNull());
    QVERIFY(w.settings->text().isEmpty());
    QVERIFY(!w.settings->icon().isNull());
    QVERIFY(w.input->text().isEmpty());
    QVERIFY(!w.convert->isEnabled());
    QCOMPARE(w.bar->maximum(), 48);
    QVERIFY(w.progressCleared());
    QCOMPARE(QApplication::focusWidget(), w.input);
    const AppSettings& s = w.window.settings();
    QCOMPARE(int(s.method), int(Method7zip));
    QCOMPARE(s.iterations[Method7zip], 15);
    QCOMPARE(s.iterations[MethodZopfli], 15);
    QCOMPARE(s.keepPalette, 0);
}

void WindowsTest::argumentDerivesOutputAndFocusesConvert() {
    Window w(QStringLiteral("/pics/anim.gif"));
    QVERIFY(w.show());
    QCOMPARE(w.input->text(), QStringLiteral("/pics/anim.gif"));
    QCOMPARE(w.output->text(), QStringLiteral("/pics/anim.png"));
    QVERIFY(w.convert->isEnabled());
    QCOMPARE(QApplication::focusWidget(), w.convert);
}

void WindowsTest::convertFollowsBothFields() {
    Window w;
    QVERIFY(w.show());
    // Typing an input path derives nothing.
    QTest::keyClicks(w.input, QStringLiteral("/tmp/a.gif"));
    QVERIFY(w.output->text().isEmpty());
    QVERIFY(!w.convert->isEnabled());
    QTest::keyClicks(w.output, QStringLiteral("/tmp/b.png"));
    QVERIFY(w.convert->isEnabled());
    // Emptying either field disables Convert and clears the progress display.
    w.showFinishedProgress();
    w.output->selectAll();
    QTest::keyClick(w.output, Qt::Key_Backspace);
    QVERIFY(!w.convert->isEnabled());
    QVERIFY(w.progressCleared());
    QTest::keyClicks(w.output, QStringLiteral("x.png"));
    QVERIFY(w.convert->isEnabled());
    w.input->clear();
    QVERIFY(!w.convert->isEnabled());
}

void WindowsTest::pickers_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("chosen"); // null: cancelled
    QTest::addColumn<QString>("inputAfter");
    QTest::addColumn<QString>("outputAfter");
    QTest::addColumn<QString>("focus");
    QTest::newRow("confirmed replaces a chosen output")
        << "/a.gif" << "/mine.png" << "/b/c.gif" << "/b/c.gif" << "/b/c.png" << "convertButton";
    QTest::newRow("confirmed on empty fields")
        << "" << "" << "/b/c.gif" << "/b/c.gif" << "/b/c.png" << "convertButton";
    QTest::newRow("cancelled, both set") << "/a.gif" << "/x.png" << QString() << "/a.gif"
                                         << "/x.png" << "convertButton";
    QTest::newRow("cancelled, input empty")
        << "" << "/x.png" << QString() << "" << "/x.png" << "inputField";
    QTest::newRow("cancelled, output empty")
        << "/a.gif" << "" << QString() << "/a.gif" << "" << "outputField";
}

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
    if (!chosen.isNull())
        w.platform.openAnswer = chosen;
    QTest::mouseClick(w.inputPicker, Qt::LeftButton);
    QCOMPARE(w.platform.openRequests.size(), size_t(1));
    const PickerRequest& request = w.platform.openRequests.front();
    QCOMPARE(request.title, QStringLiteral("Animated GIF Input"));
    QCOMPARE(request.filter, QStringLiteral("Animated GIF Files (*.gif)"));
    QCOMPARE(request.defaultSuffix, QStringLiteral("gif"));
    QCOMPARE(request.proposedPath, input);
    QCOMPARE(w.input->text(), inputAfter);
    QCOMPARE(w.output->text(), outputAfter);
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    QVERIFY(w.progressCleared());
}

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
    QCOMPARE(request.proposedPath, QString());
    QCOMPARE(w.input->text(), QStringLiteral("/a.gif"));
    QCOMPARE(w.output->text(), QStringLiteral("/elsewhere/b.png"));
    QCOMPARE(QApplication::focusWidget(), w.convert);
    // Cancelled: the output stays.
    w.platform.saveAnswer.reset();
    QTest::mouseClick(w.outputPicker, Qt::LeftButton);
    QCOMPARE(w.output->text(), QStringLiteral("/elsewhere/b.png"));
}

void WindowsTest::dropUsesFirstFile() {
    Window w;
    QVERIFY(w.show());
    w.output->setText(QStringLiteral("/mine.png"));
    w.showFinishedProgress();
    w.drop({"/d/one.gif", "/d/two.gif", "/d/three.gif"});
    QCOMPARE(w.input->text(), QStringLiteral("/d/one.gif"));
    QCOMPARE(w.output->text(), QStringLiteral("/d/one.png"));
    QVERIFY(w.convert->isEnabled());
    QVERIFY(w.progressCleared());
    QCOMPARE(QApplication::focusWidget(), w.convert);
}

void WindowsTest::tooLongDropChangesNothing() {
    Window w;
    QVERIFY(w.show());
    w.input->setText(QStringLiteral("/a.gif"));
    w.output->setText(QStringLiteral("/b.png"));
    w.showFinishedProgress();
    const QString longPath = QStringLiteral("/") + QString(260, QLatin1Char('x'));
    QCOMPARE(longPath.size(), 261);
    w.drop({longPath});
    QCOMPARE(w.input->text(), QStringLiteral("/a.gif"));
    QCOMPARE(w.output->text(), QStringLiteral("/b.png"));
    QCOMPARE(w.label->text(), QStringLiteral("Done"));
    QCOMPARE(w.bar->value(), w.bar->maximum());
}

void WindowsTest::settingsDialogDefaults() {
    SettingsDialog dialog{AppSettings{}};
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
    QVERIFY(!child<QRadioButton>(dialog, "zlibRadio")->isChecked());
    QVERIFY(child<QRadioButton>(dialog, "7zipRadio")->isChecked());
    QVERIFY(!child<QRadioButton>(dialog, "zopfliRadio")->isChecked());
    auto* field7zip = child<QLineEdit>(dialog, "iterations7zipField");
    auto* zopfli = child<QLineEdit>(dialog, "iterationsZopfliField");
    QCOMPARE(field7zip->text(), QStringLiteral("15"));
    QCOMPARE(zopfli->text(), QStringLiteral("15"));
    QVERIFY(field7zip->isEnabled());
    QVERIFY(!zopfli->isEnabled());
    QVERIFY(child<QCheckBox>(dialog, "optimizePaletteCheck")->isChecked());
    QVERIFY(child<QCheckBox>(dialog, "verifyOutputCheck")->isChecked());
    // OK is the only button.
    const auto buttons = dialog.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.front()->text(), QStringLiteral("OK"));
    // Digits only.
    QTest::keyClicks(field7zip, QStringLiteral("-1a2"));
    QCOMPARE(field7zip->text(), QStringLiteral("1512"));
}

void WindowsTest::settingsDialogMethodSwitchKeepsTexts() {
    SettingsDialog dialog{AppSettings{}};
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* field7zip = child<QLineEdit>(dialog, "iterations7zipField");
    auto* zopfli = child<QLineEdit>(dialog, "iterationsZopfliField");
    field7zip->setText(QStringLiteral("40"));
    QTest::mouseClick(child<QRadioButton>(dialog, "zopfliRadio"), Qt::LeftButton);
    QVERIFY(!field7zip->isEnabled());
    QVERIFY(zopfli->isEnabled());
    QTest::mouseClick(child<QRadioButton>(dialog, "zlibRadio"), Qt::LeftButton);
    QVERIFY(!field7zip->isEnabled());
    QVERIFY(!zopfli->isEnabled());
    QTest::mouseClick(child<QRadioButton>(dialog, "7zipRadio"), Qt::LeftButton);
    QVERIFY(field7zip->isEnabled());
    QVERIFY(!zopfli->isEnabled());
    QCOMPARE(field7zip->text(), QStringLiteral("40"));
    QCOMPARE(zopfli->text(), QStringLiteral("15"));
}

void WindowsTest::settingsDialogStoresOnOkOnly_data() {
    QTest::addColumn<QString>("ending");
    QTest::newRow("OK") << "ok";
    QTest::newRow("Enter") << "enter";
    QTest::newRow("Esc") << "esc";
    QTest::newRow("close box") << "close";
}

void WindowsTest::settingsDialogStoresOnOkOnly() {
    QFETCH(QString, ending);
    AppSettings before;
    before.iterations[MethodZopfli] = 9;
    SettingsDialog dialog(before);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Changes made while zlib is selected: both disabled fields are still read.
    child<QLineEdit>(dialog, "iterations7zipField")->setText(QStringLiteral("33"));
    QTest::mouseClick(child<QRadioButton>(dialog, "zopfliRadio"), Qt::LeftButton);
    child<QLineEdit>(dialog, "iterationsZopfliField")->setText(QStringLiteral("44"));
    QTest::mouseClick(child<QRadioButton>(dialog, "zlibRadio"), Qt::LeftButton);
    QTest::mouseClick(child<QCheckBox>(dialog, "optimizePaletteCheck"), Qt::LeftButton);
    QTest::mouseClick(child<QCheckBox>(dialog, "verifyOutputCheck"), Qt::LeftButton);
    if (ending == "ok")
        QTest::mouseClick(child<QPushButton>(dialog, "okButton"), Qt::LeftButton);
    else if (ending == "enter")
        QTest::keyClick(&dialog, Qt::Key_Return);
    else if (ending == "esc")
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    QVERIFY(!dialog.isVisible());
    const bool confirmed = ending == "ok" || ending == "enter";
    QCOMPARE(dialog.result(), confirmed ? int(QDialog::Accepted) : int(QDialog::Rejected));
    const AppSettings& after = dialog.settings();
    if (confirmed) {
        QCOMPARE(int(after.method), int(MethodZlib));
        QCOMPARE(after.iterations[Method7zip], 33);
        QCOMPARE(after.iterations[MethodZopfli], 44);
        QCOMPARE(after.keepPalette, 1);
        QCOMPARE(after.verify, false);
        // The next opening shows what was stored.
        SettingsDialog reopened(after);
        QVERIFY(child<QRadioButton>(reopened, "zlibRadio")->isChecked());
        QVERIFY(!child<QCheckBox>(reopened, "optimizePaletteCheck")->isChecked());
        QVERIFY(!child<QCheckBox>(reopened, "verifyOutputCheck")->isChecked());
        QCOMPARE(child<QLineEdit>(reopened, "iterationsZopfliField")->text(), QStringLiteral("44"));
    } else {
        QCOMPARE(int(after.method), int(before.method));
        QCOMPARE(after.iterations[Method7zip], before.iterations[Method7zip]);
        QCOMPARE(after.iterations[MethodZopfli], before.iterations[MethodZopfli]);
        QCOMPARE(after.keepPalette, before.keepPalette);
        QCOMPARE(after.verify, before.verify);
    }
}

void WindowsTest::settingsFieldReading_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("stored");
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("0") << "0" << 1;
    QTest::newRow("2147483647") << "2147483647" << 2147483647;
    QTest::newRow("2147483648") << "2147483648" << 1;
    QTest::newRow("4294967296") << "4294967296" << 1;
    QTest::newRow("250") << "250" << 250;
}

void WindowsTest::settingsFieldReading() {
    QFETCH(QString, text);
    QFETCH(int, stored);
    SettingsDialog dialog{AppSettings{}};
    for (const char* name : {"iterations7zipField", "iterationsZopfliField"}) {
        auto* field = child<QLineEdit>(dialog, name);
        field->clear();
        field->setEnabled(true);
        QTest::keyClicks(field, text);
    }
    dialog.accept();
    QCOMPARE(dialog.settings().iterations[Method7zip], stored);
    QCOMPARE(dialog.settings().iterations[MethodZopfli], stored);
}

void WindowsTest::settingsButtonWiring() {
    Window w;
    QVERIFY(w.show());
    // Cancelled: nothing stored, progress display kept, all six enabled
    // again, Convert included although the paths are empty.
    w.showFinishedProgress();
    bool disabledWhileOpen = false;
    w.platform.dialogAction = [&](QDialog& dialog) {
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

void WindowsTest::conversionRunsOnWorker() {
    Window w;
    QVERIFY(w.show());
    QVERIFY(w.startConversion());
    QVERIFY(w.allEnabled(false));
    QTRY_COMPARE(w.bar->maximum(), 96);
    QTRY_COMPARE(w.label->text(), QStringLiteral("2 %"));
    w.conversion.release = true;
    QTRY_COMPARE(w.label->text(), QStringLiteral("Done"));
    QCOMPARE(w.bar->value(), 96);
    QVERIFY(w.allEnabled(true));
    QVERIFY(!w.window.converting());

    // A second conversion starts from a cleared bar and ends with its own result.
    w.conversion.release = false;
    w.conversion.resultOnRelease = 1;
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTRY_COMPARE(w.conversion.started.load(), 2);
    QTRY_COMPARE(w.label->text(), QStringLiteral("2 %"));
    w.conversion.release = true;
    QTRY_COMPARE(w.label->text(), QStringLiteral("Error"));
    QVERIFY(w.allEnabled(true));
}

void WindowsTest::largeRangesFillEvenly_data() {
    QTest::addColumn<qint64>("range");
    QTest::newRow("1400 frames, beyond 16 bits") << qint64(1400) * 48;
    QTest::newRow("beyond int") << (qint64(1) << 33);
}

void WindowsTest::largeRangesFillEvenly() {
    QFETCH(qint64, range);
    Window w;
    QVERIFY(w.show());
    w.conversion.range = range;
    QVERIFY(w.startConversion());
    QTRY_VERIFY(w.bar->value() > 0);
    QVERIFY(std::abs(double(w.bar->value()) / w.bar->maximum() - 0.5) < 1e-6);
    w.conversion.release = true;
    QTRY_COMPARE(w.label->text(), QStringLiteral("Done"));
    QCOMPARE(w.bar->value(), w.bar->maximum());
}

void WindowsTest::oneConversionAtATime() {
    Window w;
    QVERIFY(w.show());
    QVERIFY(w.startConversion());
    // Drops are ignored.
    w.drop({"/other/new.gif"});
    QCOMPARE(w.input->text(), QStringLiteral("/tmp/in.gif"));
    QCOMPARE(w.output->text(), QStringLiteral("/tmp/out.png"));
    QVERIFY(!w.convert->isEnabled());
    QVERIFY(!w.settings->isEnabled());
    // Convert pressed again (the button re-enabled from outside, and the
    // default button by Enter) cannot start a second worker.
    w.convert->setEnabled(true);
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTest::keyClick(&w.window, Qt::Key_Return);
    QTest::qWait(50);
    QCOMPARE(w.conversion.started.load(), 1);
    // The job is a copy: editing the fields does not reach it.
    w.input->setEnabled(true);
    w.input->setText(QStringLiteral("/changed.gif"));
    w.conversion.release = true;
    QTRY_VERIFY(!w.window.converting());
    std::lock_guard lock(w.conversion.mutex);
    QCOMPARE(w.conversion.jobs.size(), size_t(1));
    QCOMPARE(w.conversion.jobs.front().inputPath, std::string("/tmp/in.gif"));
    QCOMPARE(w.conversion.jobs.front().iterations, 15);
}

void WindowsTest::settingsOpenWhenConversionStarts() {
    // The settings dialog leaves the main window usable: a drop there enables
    // Convert, which can start a conversion while the dialog is still open.
    Window w;
    QVERIFY(w.show());
    w.platform.dialogAction = [&](QDialog& dialog) {
        w.drop({"/d/anim.gif"});
        QTest::mouseClick(w.convert, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return w.conversion.started > 0 && !w.convert->isEnabled(); }));
        child<QRadioButton>(dialog, "zlibRadio")->click();
        dialog.accept();
    };
    QTest::mouseClick(w.settings, Qt::LeftButton);
    QVERIFY(w.window.converting());
    // Closing the dialog neither re-enables the controls during the
    // conversion nor changes its job.
    QVERIFY(w.allEnabled(false));
    QCOMPARE(int(w.window.settings().method), int(MethodZlib));
    QTRY_COMPARE(w.label->text(), QStringLiteral("2 %"));
    w.conversion.release = true;
    QTRY_VERIFY(!w.window.converting());
    QVERIFY(w.allEnabled(true));
    std::lock_guard lock(w.conversion.mutex);
    QCOMPARE(int(w.conversion.jobs.front().method), int(Method7zip));
    QCOMPARE(w.conversion.jobs.front().outputPath, std::string("/d/anim.png"));
}

void WindowsTest::closingDuringConversion_data() {
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("close box") << false;
    QTest::newRow("Esc") << true;
}

void WindowsTest::closingDuringConversion() {
    QFETCH(bool, byEsc);
    Window w;
    QVERIFY(w.show());
    QSignalSpy finished(&w.window, &QDialog::finished);
    QVERIFY(w.startConversion());
    // The conversion keeps reporting; the close must neither deadlock nor
    // leave the worker running.
    if (byEsc)
        QTest::keyClick(&w.window, Qt::Key_Escape);
    else
        QVERIFY(!w.window.close() || !w.window.isVisible());
    QVERIFY(w.conversion.sawCancel);
    QVERIFY(!w.window.converting());
    QVERIFY(!w.window.isVisible());
    QCOMPARE(finished.size(), 1);
    // Nothing reported after the close reaches the window.
    QCOMPARE(w.label->text(), QStringLiteral("2 %"));
}

void WindowsTest::escClosesIdleWindow() {
    Window w;
    QVERIFY(w.show());
    QSignalSpy finished(&w.window, &QDialog::finished);
    QTest::keyClick(w.input, Qt::Key_Escape);
    QVERIFY(!w.window.isVisible());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.front().front().toInt(), int(QDialog::Rejected));
}

void WindowsTest::windowIsFixedSizeInDialogUnits() {
    Window w;
    const DialogBaseUnits base = baseUnitsOf(w.window.font());
    QCOMPARE(w.window.minimumSize(), w.window.maximumSize());
    QCOMPARE(w.window.size(), dialogToPixels(QRect(0, 0, 300, 120), base).size());
    QVERIFY(!(w.window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.convert->geometry(), dialogToPixels(QRect(120, 94, 60, 18), base));
    // The conversion rounds to the nearest pixel.
    QCOMPARE(dialogToPixels(QRect(9, 9, 300, 120), DialogBaseUnits{6, 13}),
             QRect(14, 15, 450, 195));
}

// The dialog is laid out from the method table: a row for each method, and
// what is below the method group follows it. The three methods keep the
// layout, the labels and the names they have always had.
void WindowsTest::settingsDialogLayoutInDialogUnits() {
    SettingsDialog dialog{AppSettings{}};
    const DialogBaseUnits base = baseUnitsOf(dialog.font());
    QCOMPARE(dialog.size(), dialogToPixels(QRect(0, 0, 146, 166), base).size());
    const struct {
        const char* name;
        QRect units;
        const char* text;
    } widgets[] = {
        {"zlibRadio", {16, 20, 36, 10}, "zlib"},
        {"7zipRadio", {16, 40, 36, 10}, "7zip"},
        {"zopfliRadio", {16, 60, 36, 10}, "Zopfli"},
        {"iterations7zipField", {60, 38, 28, 14}, nullptr},
        {"iterationsZopfliField", {60, 58, 28, 14}, nullptr},
        {"iterations7zipUnit", {94, 40, 36, 8}, "iterations"},
        {"iterationsZopfliUnit", {94, 60, 36, 8}, "iterations"},
        {"methodGroup", {8, 4, 130, 78}, nullptr},
        {"optimizationGroup", {8, 88, 130, 48}, nullptr},
        {"optimizePaletteCheck", {16, 104, 120, 10}, "Optimize palette"},
        {"verifyOutputCheck", {16, 118, 120, 10}, "Verify the output"},
        {"okButton", {48, 144, 50, 14}, "OK"},
    };
    for (const auto& w : widgets) {
        auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(w.name));
        QVERIFY2(widget != nullptr, w.name);
        QCOMPARE(widget->geometry(), dialogToPixels(w.units, base));
        if (w.text != nullptr)
            QCOMPARE(widget->property("text").toString(), QString::fromLatin1(w.text));
    }
    QCOMPARE(dialog.findChildren<QRadioButton*>().size(), 3);
    QCOMPARE(dialog.findChildren<QLineEdit*>().size(), 2); // zlib takes no count
}

QTEST_MAIN(WindowsTest)
#include "windows_test.moc"
