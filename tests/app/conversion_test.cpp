// The main window with the real conversion core: what the user sees at the
// end of a conversion, and what closing the window does to a running one.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include "app/conversion_worker.h"
#include "app/main_window.h"
#include "fake_platform.h"
#include "support/gif_writer.h"

using namespace vireloop;
using vltest::FakePlatform;

#include "widget_lookup.h"

namespace {


QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Window {
    FakePlatform platform;
    MainWindow window{platform, QString()};
    QLineEdit* input = child<QLineEdit>(window, "inputField");
    QLineEdit* output = child<QLineEdit>(window, "outputField");
    QProgressBar* bar = child<QProgressBar>(window, "progressBar");
    QLabel* label = child<QLabel>(window, "progressLabel");
    QPushButton* convert = child<QPushButton>(window, "convertButton");

    bool show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    void start(const QString& in, const QString& out) {
        input->setText(in);
        output->setText(out);
        QTest::mouseClick(convert, Qt::LeftButton);
    }
    bool controlsEnabled() const {
        for (const char* name : {"inputField", "outputField", "inputPicker", "outputPicker",
                                 "settingsButton", "convertButton"})
            if (!child<QWidget>(const_cast<MainWindow&>(window), name)->isEnabled())
                return false;
        return true;
    }
};

} // namespace

class ConversionTest : public QObject {
    Q_OBJECT
private slots:
    void successEndsFullWithDone();
    void failureShowsMessageThenError_data();
    void failureShowsMessageThenError();
    void closingStopsConversionAndKeepsOldOutput();
    void verifySettingReachesTheConversion();
};

void ConversionTest::successEndsFullWithDone() {
    QTemporaryDir dir;
    const QString gif = dir.filePath(QStringLiteral("anim.gif"));
    QVERIFY(vltest::movingAnimation(16, 12, 2).save(gif.toStdString()));
    Window w;
    QVERIFY(w.show());
    w.platform.openAnswer = gif;
    QTest::mouseClick(child<QPushButton>(w.window, "inputPicker"), Qt::LeftButton);
    const QString png = dir.filePath(QStringLiteral("anim.png"));
    QCOMPARE(w.output->text(), png);
    QTest::mouseClick(w.convert, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.label->text(), QStringLiteral("Done"), 60000);
    QCOMPARE(w.bar->maximum(), 2 * 48);
    QCOMPARE(w.bar->value(), w.bar->maximum());
    QVERIFY(w.controlsEnabled());
    QVERIFY(w.platform.messages.empty());
    QVERIFY(readFile(png).startsWith("\x89PNG\r\n\x1a\n"));
}

void ConversionTest::failureShowsMessageThenError_data() {
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing input") << "missing.gif" << "out.png"
                                   << "Error while loading Input file";
    // The output would overwrite the input it is still reading.
    QTest::newRow("output is the input") << "anim.png" << "anim.png"
                                         << "Error: the output file is the input file";
}

void ConversionTest::failureShowsMessageThenError() {
    QFETCH(QString, inputName);
    QFETCH(QString, outputName);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(vltest::movingAnimation(8, 8, 2).save(dir.filePath("anim.png").toStdString()));
    const QByteArray before = readFile(dir.filePath("anim.png"));
    Window w;
    QVERIFY(w.show());
    w.start(dir.filePath(inputName), dir.filePath(outputName));
    QTRY_COMPARE_WITH_TIMEOUT(w.label->text(), QStringLiteral("Error"), 60000);
    QCOMPARE(w.platform.messages.size(), size_t(1));
    QCOMPARE(w.platform.messages.front().text, message);
    QCOMPARE(w.platform.messages.front().title, QStringLiteral("Vireloop"));
    QCOMPARE(w.bar->value(), 0);
    QVERIFY(w.controlsEnabled());
    QCOMPARE(readFile(dir.filePath("anim.png")), before);
}

void ConversionTest::closingStopsConversionAndKeepsOldOutput() {
    QTemporaryDir dir;
    const QString gif = dir.filePath(QStringLiteral("long.gif"));
    QVERIFY(vltest::movingAnimation(96, 96, 40).save(gif.toStdString()));
    const QString png = dir.filePath(QStringLiteral("long.png"));
    {
        QFile old(png);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier result");
    }
    Window w;
    QVERIFY(w.show());
    // Zopfli with many iterations: slow enough to be caught mid-way.
    w.platform.dialogAction = [](QDialog& dialog) {
        child<QRadioButton>(dialog, "zopfliRadio")->click();
        child<QLineEdit>(dialog, "iterationsZopfliField")->setText(QStringLiteral("500"));
        dialog.accept();
    };
    QTest::mouseClick(child<QPushButton>(w.window, "settingsButton"), Qt::LeftButton);
    QSignalSpy finished(&w.window, &QDialog::finished);
    w.start(gif, png);
    QTRY_VERIFY_WITH_TIMEOUT(w.bar->value() > 0, 60000);
    QVERIFY(w.window.converting());
    w.window.close();
    QCOMPARE(finished.size(), 1);
    QVERIFY(!w.window.converting());
    QVERIFY(w.platform.messages.empty());
    QCOMPARE(readFile(png), QByteArray("an earlier result"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"long.gif", "long.png"}));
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
    ConversionControl control;
    control.corruptFrame = 1;
    NullProgressSink sink;
    for (const bool verify : {true, false}) {
        AppSettings settings;
        settings.method = MethodZlib;
        settings.verify = verify;
        const ConversionJob job = fillJob(gif, dir.filePath(QStringLiteral("anim.png")).toStdString(), settings);
        QCOMPARE(runJob(job, sink, control), verify ? 1 : 0);
    }
#endif
}

QTEST_MAIN(ConversionTest)
#include "conversion_test.moc"
