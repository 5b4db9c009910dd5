// Keeps a test program's remembered settings apart from the user's and from
// the other test programs': QStandardPaths' test folders, names of its own,
// and nothing remembered at the start.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

inline void isolateSettings(const char* program) {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VireloopTest"));
    QCoreApplication::setApplicationName(QString::fromLatin1(program));
    QSettings().clear();
}

// Removes the test program's settings file at its end.
inline void forgetSettings() {
    QSettings settings;
    settings.clear();
    settings.sync();
    QFile::remove(settings.fileName());
}
