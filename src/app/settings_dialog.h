// The settings dialog: compression method with the iteration count of each
// method that takes one (both from the table of methods), palette
// optimisation, verification of the output, frame merging and the
// optimisation level. OK stores, Cancel (or Esc, or the close box) leaves the
// settings as they were, and Defaults puts the defaults in the controls.
#pragma once

#include <QDialog>
#include <array>

#include "app/app_settings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QSpinBox;

namespace vireloop {

class SettingsDialog final : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(const AppSettings& settings, QWidget* parent = nullptr);

    // The settings as shown when the dialog opened, replaced by the
    // controls' values once OK has been pressed.
    const AppSettings& settings() const { return settings_; }

    void accept() override;

private:
    void buildControls();
    void showSettings(const AppSettings& settings);
    void updateFieldEnabling();

    AppSettings settings_;
    QButtonGroup* methods_ = nullptr; // ids: the CompressionMethod values
    // The count beside each method, at its place in compressionMethods; null
    // for a method that takes no count.
    std::array<QSpinBox*, compressionMethodCount> counts_{};
    QCheckBox* optimizePalette_ = nullptr;
    QCheckBox* verifyOutput_ = nullptr;
    QCheckBox* mergeFrames_ = nullptr;
    QComboBox* level_ = nullptr; // item i: level minLevel + i
};

} // namespace vireloop
