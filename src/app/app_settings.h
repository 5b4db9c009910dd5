// The compression settings of the desktop program, and what it keeps between
// runs (QSettings of the application's organisation and name): the settings,
// the last folders of the pickers and the window's geometry.
#pragma once

#include <QString>
#include <cstdint>

#include "apng/apng_types.h"

class QSettings;

namespace vireloop {

struct AppSettings {
    CompressionMethod method = Method7zip;
    int32_t iterations7zip = 15;   // 1 to kMaxIterations7zip
    int32_t iterationsZopfli = 15; // 1 to kMaxIterationsZopfli
    int32_t keepPalette = 0;       // 1: keep the GIF's palette order; 0: optimise it
    bool verify = true;            // read the output back and compare it with the GIF
};

// The counts the settings dialog offers. The 7zip encoder uses at most 100
// passes, so more would be the same as 100; Zopfli's gain has long stopped
// at 1000 iterations, which already take minutes per frame.
inline constexpr int32_t kMaxIterations7zip = 100;
inline constexpr int32_t kMaxIterationsZopfli = 1000;

// The settings as stored; anything missing, unknown or out of range there
// gives that setting's default (a count out of range: the nearest count in
// range).
AppSettings loadSettings(const QSettings& store);
void saveSettings(QSettings& store, const AppSettings& settings);

// Keys of what else is remembered.
inline constexpr char kInputFolderKey[] = "folders/input";   // the input picker's last folder
inline constexpr char kOutputFolderKey[] = "folders/output"; // the output picker's last folder
inline constexpr char kGeometryKey[] = "window/geometry";    // QWidget::saveGeometry of the main window

} // namespace vireloop
