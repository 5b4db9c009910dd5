// The settings dialog: compression method (a row for each method of the
// method table, with the iteration count of those that take one), palette
// optimisation and verification of the output. OK is its only button; Esc
// and the close box cancel.
#pragma once

#include <QDialog>

#include <array>

#include "app/app_settings.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace vireloop {

class SettingsDialog final : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(const AppSettings& settings, QWidget* parent = nullptr);

    // The settings as shown when the dialog opened, replaced by the fields'
    // values once OK has been pressed.
    const AppSettings& settings() const { return settings_; }

    void accept() override;

private:
    void buildControls();
    void updateFieldEnabling();

    AppSettings settings_;
    // By CompressionMethod; no field for a method without a count.
    std::array<QRadioButton*, compressionMethodCount> methodRadios_{};
    std::array<QLineEdit*, compressionMethodCount> iterationFields_{};
    QCheckBox* optimizePalette_ = nullptr;
    QCheckBox* verifyOutput_ = nullptr;
};

} // namespace vireloop
