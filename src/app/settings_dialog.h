// The settings dialog: compression method, the iteration counts of the two
// slow compressors, palette optimisation and verification of the output.
// OK stores, Cancel (or Esc, or the close box) leaves the settings as they
// were, and Defaults puts the defaults in the controls.
#pragma once

#include <QDialog>

#include "app/app_settings.h"

class QButtonGroup;
class QCheckBox;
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
    QSpinBox* iterations7zip_ = nullptr;
    QSpinBox* iterationsZopfli_ = nullptr;
    QCheckBox* optimizePalette_ = nullptr;
    QCheckBox* verifyOutput_ = nullptr;
};

} // namespace vireloop
