// The desktop program: `vireloop [INPUT.gif...]` opens the main window with
// the input paths from the command line; `vireloop --version` prints the version.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/main_window.h"
#include "app/platform.h"
#include "app/window_rules.h"
#include "tools_common/stop_signals.h"
#include "vireloop/version.h"

int main(int argc, char** argv) {
    // Before the GUI: printing the version needs no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts(VIRELOOP_VERSION);
        return 0;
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
    // once it is shown and ends the program.
    const QString screenshot = qEnvironmentVariable("VIRELOOP_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        QTimer::singleShot(800, &window, [&] {
            window.grab().save(screenshot);
            QApplication::exit(0);
        });
    }
    QApplication::exec();
    return 0;
}
