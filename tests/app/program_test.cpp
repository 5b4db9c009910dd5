// The program itself, run as a user runs it: --help and --version print and
// end without a window, and need no display.
#include <QtTest>

#include <QProcess>

#include "vireloop/version.h"

// Starts the built program in a child process, once per data row, and checks how it ended and what
// it wrote to both output streams. A row gives the arguments and the expected start of the output,
// and that start also decides which last check is made.
class ProgramTest : public QObject {
    Q_OBJECT
private slots:
    void printsWithoutDisplay_data();
    void printsWithoutDisplay();
};

void ProgramTest::printsWithoutDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("start"); // what the output starts with
    QTest::newRow("--help") << QStringList{"--help"} << "Usage: vireloop [INPUT.gif...]\n";
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: vireloop [INPUT.gif...]\n";
    QTest::newRow("--help after a file") << QStringList{"anim.gif", "--help"} << "Usage: vireloop [INPUT.gif...]\n";
    QTest::newRow("--version") << QStringList{"--version"} << VIRELOOP_VERSION "\n";
}

void ProgramTest::printsWithoutDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, start);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // On a Unix desktop Qt finds its display through these, so a run that tried to open a window
    // would fail here.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VIRELOOP_APP_PATH), arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QVERIFY2(out.startsWith(start), qPrintable(out));
    // The help goes on after its first line, so one option stands for the rest; the version output
    // has to match whole, its newline included.
    if (start.startsWith("Usage"))
        QVERIFY(out.contains("--version"));
    else
        QCOMPARE(out, start);
    QCOMPARE(program.readAllStandardError(), QByteArray());
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
