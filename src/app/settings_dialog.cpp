#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#include "app/dialog_units.h"
#include "app/window_placement.h"

namespace vireloop {

namespace {

constexpr QRect kDialogUnits{0, 0, 146, 166};
constexpr QRect kMethodGroupUnits{8, 4, 130, 78};
constexpr QRect kZlibUnits{16, 20, 36, 10};
constexpr QRect k7zipUnits{16, 40, 36, 10};
constexpr QRect kZopfliUnits{16, 60, 36, 10};
constexpr QRect kIterations7zipUnits{60, 38, 28, 14};
constexpr QRect kIterationsZopfliUnits{60, 58, 28, 14};
constexpr QRect kUnit7zipUnits{94, 40, 36, 8};
constexpr QRect kUnitZopfliUnits{94, 60, 36, 8};
constexpr QRect kOkUnits{48, 144, 50, 14};
constexpr QRect kOptimizationGroupUnits{8, 88, 130, 48};
constexpr QRect kOptimizePaletteUnits{16, 104, 120, 10};
constexpr QRect kVerifyOutputUnits{16, 118, 120, 10};

} // namespace

SettingsDialog::SettingsDialog(const AppSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings) {
    setWindowTitle(QStringLiteral("Settings"));
    buildControls();
    zlibRadio_->setChecked(settings_.method == MethodZlib);
    radio7zip_->setChecked(settings_.method == Method7zip);
    zopfliRadio_->setChecked(settings_.method == MethodZopfli);
    iterations7zipField_->setText(QString::number(static_cast<uint32_t>(settings_.iterations7zip)));
    iterationsZopfliField_->setText(
        QString::number(static_cast<uint32_t>(settings_.iterationsZopfli)));
    updateFieldEnabling();
    optimizePalette_->setChecked(settings_.keepPalette == 0);
    verifyOutput_->setChecked(settings_.verify);
    centreOnScreen(*this);
}

void SettingsDialog::buildControls() {
    const PlaceInDialogUnits place(*this, kDialogUnits);
    auto iterationField = [&](const char* name, const QRect& units) {
        auto* field = new QLineEdit(this);
        field->setAlignment(Qt::AlignRight);
        field->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
        place(field, name, units);
        return field;
    };
    auto unitLabel = [&](const char* name, const QRect& units) {
        auto* label = new QLabel(QStringLiteral("iterations"), this);
        label->setAlignment(Qt::AlignCenter);
        place(label, name, units);
    };

    // Created in tab order; the group boxes
    // come first so that the controls inside them are drawn above them.
    place(new QGroupBox(QStringLiteral("Compression Method"), this), "methodGroup",
          kMethodGroupUnits);
    zlibRadio_ = new QRadioButton(QStringLiteral("zlib"), this);
    place(zlibRadio_, "zlibRadio", kZlibUnits);
    radio7zip_ = new QRadioButton(QStringLiteral("7zip"), this);
    place(radio7zip_, "radio7zip", k7zipUnits);
    zopfliRadio_ = new QRadioButton(QStringLiteral("Zopfli"), this);
    place(zopfliRadio_, "zopfliRadio", kZopfliUnits);
    for (QRadioButton* radio : {zlibRadio_, radio7zip_, zopfliRadio_}) {
        radio->setFocusPolicy(Qt::ClickFocus);
        connect(radio, &QRadioButton::clicked, this, &SettingsDialog::updateFieldEnabling);
    }
    iterations7zipField_ = iterationField("iterations7zipField", kIterations7zipUnits);
    iterationsZopfliField_ = iterationField("iterationsZopfliField", kIterationsZopfliUnits);
    unitLabel("iterations7zipUnit", kUnit7zipUnits);
    unitLabel("iterationsZopfliUnit", kUnitZopfliUnits);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    place(ok, "okButton", kOkUnits);
    connect(ok, &QPushButton::clicked, this, &SettingsDialog::accept);
    place(new QGroupBox(QStringLiteral("Optimization"), this), "optimizationGroup",
          kOptimizationGroupUnits);
    optimizePalette_ = new QCheckBox(QStringLiteral("Optimize palette"), this);
    place(optimizePalette_, "optimizePaletteCheck", kOptimizePaletteUnits);
    verifyOutput_ = new QCheckBox(QStringLiteral("Verify the output"), this);
    place(verifyOutput_, "verifyOutputCheck", kVerifyOutputUnits);
}

// Only the field beside the selected method takes input; texts stay.
void SettingsDialog::updateFieldEnabling() {
    iterations7zipField_->setEnabled(radio7zip_->isChecked());
    iterationsZopfliField_->setEnabled(zopfliRadio_->isChecked());
}

void SettingsDialog::accept() {
    // A later checked button wins; with none checked the method stays.
    if (zlibRadio_->isChecked())
        settings_.method = MethodZlib;
    if (radio7zip_->isChecked())
        settings_.method = Method7zip;
    if (zopfliRadio_->isChecked())
        settings_.method = MethodZopfli;
    // Both fields are read, enabled or not.
    settings_.iterations7zip = iterationCountFromField(iterations7zipField_->text().toStdString());
    settings_.iterationsZopfli =
        iterationCountFromField(iterationsZopfliField_->text().toStdString());
    settings_.keepPalette = optimizePalette_->isChecked() ? 0 : 1;
    settings_.verify = verifyOutput_->isChecked();
    QDialog::accept();
}

} // namespace vireloop
