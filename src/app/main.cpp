// The desktop program: `vireloop [INPUT.gif...]` opens the main window with
// the input paths from the command line; `vireloop --help` and `vireloop
// --version` print and end without a window.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/main_window.h"
#include "app/platform.h"
#include "app/window_rules.h"
#include "tools_common/stop_signals.h"
#include "vireloop/version.h"

namespace {

const char usageText[] =
    "Usage: vireloop [INPUT.gif...]\n"
    "Opens the Vireloop window, which converts animated GIF files to animated PNG\n"
    "(APNG) files, losslessly. Each GIF given is put in the window with its output\n"
    "proposed beside it (anim.gif gives anim.png); Convert starts the conversion.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and end\n"
    "      --version  print the version and end\n"
    "  --             the arguments after it are files, even when they start with -\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are taken as well. The converter\n"
    "without a window is vireloop-cli.\n";

} // namespace

int main(int argc, char** argv) {
    // Before the GUI: printing needs no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    switch (vireloop::startActionFor(arguments)) {
    case vireloop::StartAction::PrintHelp: std::fputs(usageText, stdout); return 0;
    case vireloop::StartAction::PrintVersion: std::puts(VIRELOOP_VERSION); return 0;
    case vireloop::StartAction::OpenWindow: break;
    }

    // A signal that ends the program first removes the temporary file of a
    // running conversion.
    vireloop::installStopSignals(vireloop::StopStyle::EndAtOnce);
    QApplication app(argc, argv);
    // Where the settings are kept: ~/.config/Vireloop/Vireloop.conf.
    QApplication::setOrganizationName(QStringLiteral("Vireloop"));
    QApplication::setApplicationName(QStringLiteral("Vireloop"));
    QApplication::setApplicationVersion(QStringLiteral(VIRELOOP_VERSION));

    vireloop::QtPlatform platform;
    vireloop::MainWindow window(platform, vireloop::inputPathsFromArguments(app.arguments()));
    QApplication::setWindowIcon(window.windowIcon());
    // exit() rather than quit(): it also ends a settings dialog's own loop.
    QObject::connect(&window, &QDialog::finished, &app, [] { QApplication::exit(0); });
    window.show();

    // For the documentation: VIRELOOP_SCREENSHOT=file.png grabs the window
    // once it is shown and ends the program; with VIRELOOP_SCREENSHOT_OF=
    // converted it first converts the files given, with =settings it grabs
    // the settings dialog instead.
    const QString screenshot = qEnvironmentVariable("VIRELOOP_SCREENSHOT");
    const QString subject = qEnvironmentVariable("VIRELOOP_SCREENSHOT_OF");
    auto grab = [&](QWidget& widget) {
        widget.grab().save(screenshot);
        QApplication::exit(0);
    };
    if (!screenshot.isEmpty() && subject == QLatin1String("settings")) {
        QTimer::singleShot(500, &window, [&] {
            QTimer::singleShot(800, &window, [&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && top->objectName() == QLatin1String("settingsDialog"))
                        grab(*top);
            });
            window.findChild<QPushButton*>(QStringLiteral("settingsButton"))->click();
        });
    } else if (!screenshot.isEmpty() && subject == QLatin1String("converted")) {
        QTimer::singleShot(500, &window, [&] {
            window.findChild<QPushButton*>(QStringLiteral("convertButton"))->click();
            auto* poll = new QTimer(&window);
            QObject::connect(poll, &QTimer::timeout, &window, [&, poll] {
                if (!window.converting()) {
                    poll->stop();
                    QTimer::singleShot(300, &window, [&] { grab(window); });
                }
            });
            poll->start(100);
        });
    } else if (!screenshot.isEmpty()) {
        QTimer::singleShot(800, &window, [&] { grab(window); });
    }
    QApplication::exec();
    return 0;
}
