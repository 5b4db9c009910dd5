// The compression settings of the desktop program, and what it keeps between
// runs (QSettings of the application's organisation and name): the settings,
// the last folders of the pickers and the window's geometry.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "apng/compression_methods.h"

class QSettings;

namespace vireloop {

// The highest count the settings dialog offers for a method that sets no
// limit of its own: beyond it a frame takes minutes and the files no longer
// shrink.
inline constexpr int32_t kMaxOfferedCount = 1000;

// The counts the dialog offers for a method: 1 to this; 0 for a method that
// takes no count.
constexpr int32_t offeredMaxCount(const CompressionMethodInfo& m) {
    if (m.countName == nullptr)
        return 0;
    return m.maxCount > 0 ? m.maxCount : kMaxOfferedCount;
}

struct AppSettings {
    CompressionMethod method = defaultMethod;
    // One iteration count per method, at the method's place in
    // compressionMethods: 1 to offeredMaxCount, 0 for a method without one.
    std::array<int32_t, compressionMethodCount> counts = defaultCounts();
    int level = defaultLevel;      // minLevel to maxLevel
    bool mergeFrames = false;      // join identical consecutive frames
    bool keepPalette = false;      // keep the GIF's palette order; false: optimise it
    bool verify = true;            // read the output back and compare it with the GIF

    int32_t count(CompressionMethod m) const;
    void setCount(CompressionMethod m, int32_t n);

    static constexpr std::array<int32_t, compressionMethodCount> defaultCounts() {
        std::array<int32_t, compressionMethodCount> c{};
        for (size_t i = 0; i < compressionMethodCount; ++i)
            c[i] = compressionMethods[i].defaultCount;
        return c;
    }
};

// The settings as stored; anything missing, unknown or out of range there
// gives that setting's default (a count out of range: the nearest count in
// range). A count is stored under its method's name; where that key is
// missing, the key an earlier version used is read instead.
AppSettings loadSettings(const QSettings& store);
// Stores the settings and removes the earlier version's keys.
void saveSettings(QSettings& store, const AppSettings& settings);

// Keys of what else is remembered.
inline constexpr char kInputFolderKey[] = "folders/input";   // the input picker's last folder
inline constexpr char kOutputFolderKey[] = "folders/output"; // the output picker's last folder
inline constexpr char kGeometryKey[] = "window/geometry";    // QWidget::saveGeometry of the main window

} // namespace vireloop
