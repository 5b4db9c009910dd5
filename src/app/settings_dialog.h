// The settings dialog: compression method, the iteration counts of the two
// slow compressors, palette optimisation and verification of the output. OK is its only button; Esc and
// the close box cancel.
#pragma once

#include <QDialog>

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
    QRadioButton* zlibRadio_ = nullptr;
    QRadioButton* radio7zip_ = nullptr;
    QRadioButton* zopfliRadio_ = nullptr;
    QLineEdit* iterations7zipField_ = nullptr;
    QLineEdit* iterationsZopfliField_ = nullptr;
    QCheckBox* optimizePalette_ = nullptr;
    QCheckBox* verifyOutput_ = nullptr;
};

} // namespace vireloop
