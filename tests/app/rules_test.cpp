// The main window's and the settings dialog's rules as plain functions.
#include <QtTest>

#include "app/app_settings.h"
#include "app/conversion_job.h"
#include "app/window_rules.h"
#include "convert/output_path.h"

using namespace vireloop;

Q_DECLARE_METATYPE(vireloop::FocusTarget)

class RulesTest : public QObject {
    Q_OBJECT
private slots:
    void derivedOutputPath_data();
    void derivedOutputPath();
    void iterationField_data();
    void iterationField();
    void jobIterationsFollowMethod_data();
    void jobIterationsFollowMethod();
    void convertEnabledNeedsBothPaths();
    void focusAfterPicker_data();
    void focusAfterPicker();
    void inputFromArguments_data();
    void inputFromArguments();
    void pathFromDrop_data();
    void pathFromDrop();
};

void RulesTest::derivedOutputPath_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("folder and extension") << "C:/pics/anim.gif" << "C:/pics/anim.png";
    QTest::newRow("last extension only") << "anim.tar.gif" << "anim.tar.png";
    QTest::newRow("upper-case extension") << "anim.GIF" << "anim.png";
    QTest::newRow("trailing dot") << "anim." << "anim.png";
    QTest::newRow("no extension") << "C:/pics/anim" << "C:/pics/anim.png";
    // A '.' in a folder name is not an extension: the output stays beside
    // the input instead of landing in the parent folder.
    QTest::newRow("dot in folder name") << "C:/my.pics/anim" << "C:/my.pics/anim.png";
    QTest::newRow("hidden file in dotted folder") << "/home/a.b/.anim" << "/home/a.b/.png";
    QTest::newRow("png input derives itself") << "/tmp/anim.png" << "/tmp/anim.png";
    QTest::newRow("non-ASCII name") << "/tmp/bilder/ünïcødé.gif" << "/tmp/bilder/ünïcødé.png";
}

void RulesTest::derivedOutputPath() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(QString::fromStdString(deriveOutputPath(input.toStdString())), output);
}

void RulesTest::iterationField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("reading");
    QTest::addColumn<int>("stored");
    QTest::newRow("empty") << "" << 0u << 1;
    QTest::newRow("blanks only") << "   " << 0u << 1;
    QTest::newRow("zero") << "0" << 0u << 1;
    QTest::newRow("one") << "1" << 1u << 1;
    QTest::newRow("default") << "15" << 15u << 15;
    QTest::newRow("above the pass limit, kept") << "250" << 250u << 250;
    QTest::newRow("leading zeros") << "007" << 7u << 7;
    QTest::newRow("leading blanks") << "  42" << 42u << 42;
    QTest::newRow("largest signed") << "2147483647" << 2147483647u << 2147483647;
    QTest::newRow("negative as signed") << "2147483648" << 2147483648u << 1;
    QTest::newRow("largest unsigned") << "4294967295" << 4294967295u << 1;
    QTest::newRow("beyond 32 bits") << "4294967296" << 0u << 1;
    QTest::newRow("far beyond 64 bits") << "99999999999999999999999" << 0u << 1;
    QTest::newRow("trailing letters") << "12a" << 0u << 1;
    QTest::newRow("sign") << "-5" << 0u << 1;
}

void RulesTest::iterationField() {
    QFETCH(QString, text);
    QFETCH(uint, reading);
    QFETCH(int, stored);
    QCOMPARE(readUnsignedField(text.toStdString()), reading);
    QCOMPARE(iterationCountFromField(text.toStdString()), stored);
}

void RulesTest::jobIterationsFollowMethod_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("iterations");
    // The two counts differ, so each row shows which one the job took.
    QTest::newRow("7zip takes the 7zip count") << int(Method7zip) << 31;
    QTest::newRow("Zopfli takes the Zopfli count") << int(MethodZopfli) << 7;
    QTest::newRow("zlib, which takes no count, gets 1") << int(MethodZlib) << 1;
}

void RulesTest::jobIterationsFollowMethod() {
    QFETCH(int, method);
    QFETCH(int, iterations);
    AppSettings settings;
    settings.method = static_cast<CompressionMethod>(method);
    settings.iterations[Method7zip] = 31;
    settings.iterations[MethodZopfli] = 7;
    settings.keepPalette = 1;
    settings.verify = false;
    const ConversionJob job = fillJob("in.gif", "out.png", settings);
    QCOMPARE(job.inputPath, std::string("in.gif"));
    QCOMPARE(job.outputPath, std::string("out.png"));
    QCOMPARE(int(job.method), method);
    QCOMPARE(job.iterations, iterations);
    QCOMPARE(job.keepPalette, 1);
    QCOMPARE(job.verify, false);
}

void RulesTest::convertEnabledNeedsBothPaths() {
    QVERIFY(convertEnabled("a.gif", "a.png"));
    QVERIFY(!convertEnabled("", "a.png"));
    QVERIFY(!convertEnabled("a.gif", ""));
    QVERIFY(!convertEnabled("", ""));
}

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

void RulesTest::inputFromArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("input");
    const QString longest(259, QLatin1Char('a'));
    QTest::newRow("no argument") << QStringList{"vireloop"} << "";
    QTest::newRow("one argument") << QStringList{"vireloop", "/tmp/x.gif"} << "/tmp/x.gif";
    QTest::newRow("only the first is used")
        << QStringList{"vireloop", "/tmp/x.gif", "/tmp/y.gif"} << "/tmp/x.gif";
    QTest::newRow("not checked for existence") << QStringList{"vireloop", "nowhere"} << "nowhere";
    QTest::newRow("259 characters") << QStringList{"vireloop", longest} << longest;
    QTest::newRow("260 characters") << QStringList{"vireloop", longest + "b"} << "";
}

void RulesTest::inputFromArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, input);
    QCOMPARE(inputPathFromArguments(arguments), input);
}

void RulesTest::pathFromDrop_data() {
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("path"); // null: the drop is ignored
    const QString longest(260, QLatin1Char('a'));
    QTest::newRow("no file") << QStringList{} << QString();
    QTest::newRow("three files, first used") << QStringList{"/a.gif", "/b.gif", "/c.gif"} << "/a.gif";
    QTest::newRow("not checked to be a GIF") << QStringList{"/notes.txt"} << "/notes.txt";
    QTest::newRow("260 characters") << QStringList{longest} << longest;
    QTest::newRow("261 characters") << QStringList{longest + "b", "/b.gif"} << QString();
}

void RulesTest::pathFromDrop() {
    QFETCH(QStringList, dropped);
    QFETCH(QString, path);
    const auto taken = vireloop::pathFromDrop(dropped);
    QCOMPARE(taken.has_value(), !path.isNull());
    if (taken)
        QCOMPARE(*taken, path);
}

QTEST_GUILESS_MAIN(RulesTest)
#include "rules_test.moc"
