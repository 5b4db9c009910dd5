#include "app/settings_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#include <string>

#include "app/dialog_units.h"
#include "app/window_placement.h"

namespace vireloop {

namespace {

// The method group has a row for each method of the table (a radio button
// and, for a method with an iteration count, its field and unit); what is
// below it moves down with it.
constexpr int kMethodRowUnits = 20;
constexpr int kMethodCount = static_cast<int>(compressionMethodCount);
constexpr QRect kMethodGroupUnits{8, 4, 130, 18 + kMethodRowUnits * kMethodCount};
constexpr int kBelowMethodsUnits = kMethodGroupUnits.y() + kMethodGroupUnits.height() + 6; // 88 for three
constexpr QRect kDialogUnits{0, 0, 146, kBelowMethodsUnits + 78};

constexpr QRect methodRow(const QRect& first, size_t row) {
    return first.translated(0, kMethodRowUnits * static_cast<int>(row));
}
constexpr QRect kRadioUnits{16, 20, 36, 10};
constexpr QRect kIterationsUnits{60, 18, 28, 14};
constexpr QRect kUnitUnits{94, 20, 36, 8};
constexpr QRect kOkUnits{48, kBelowMethodsUnits + 56, 50, 14};
constexpr QRect kOptimizationGroupUnits{8, kBelowMethodsUnits, 130, 48};
constexpr QRect kOptimizePaletteUnits{16, kBelowMethodsUnits + 16, 120, 10};
constexpr QRect kVerifyOutputUnits{16, kBelowMethodsUnits + 30, 120, 10};

} // namespace

SettingsDialog::SettingsDialog(const AppSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings) {
    setWindowTitle(QStringLiteral("Settings"));
    buildControls();
    for (size_t i = 0; i < compressionMethodCount; ++i) {
        methodRadios_[i]->setChecked(settings_.method == compressionMethods[i].id);
        if (iterationFields_[i] != nullptr)
            iterationFields_[i]->setText(QString::number(static_cast<uint32_t>(settings_.iterations[i])));
    }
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
    // Object names from the method's name and label: "zlibRadio", "iterationsZopfliField".
    for (size_t i = 0; i < compressionMethodCount; ++i) {
        const CompressionMethodInfo& m = compressionMethods[i];
        auto* radio = new QRadioButton(QString::fromUtf8(m.label), this);
        place(radio, (std::string(m.name) + "Radio").c_str(), methodRow(kRadioUnits, i));
        radio->setFocusPolicy(Qt::ClickFocus);
        connect(radio, &QRadioButton::clicked, this, &SettingsDialog::updateFieldEnabling);
        methodRadios_[i] = radio;
    }
    auto countWidgetName = [](size_t i, const char* part) {
        return "iterations" + std::string(compressionMethods[i].label) + part;
    };
    for (size_t i = 0; i < compressionMethodCount; ++i)
        if (compressionMethods[i].countName != nullptr)
            iterationFields_[i] = iterationField(countWidgetName(i, "Field").c_str(), methodRow(kIterationsUnits, i));
    for (size_t i = 0; i < compressionMethodCount; ++i)
        if (compressionMethods[i].countName != nullptr)
            unitLabel(countWidgetName(i, "Unit").c_str(), methodRow(kUnitUnits, i));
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
    for (size_t i = 0; i < compressionMethodCount; ++i)
        if (iterationFields_[i] != nullptr)
            iterationFields_[i]->setEnabled(methodRadios_[i]->isChecked());
}

void SettingsDialog::accept() {
    // A later checked button wins; with none checked the method stays.
    for (size_t i = 0; i < compressionMethodCount; ++i)
        if (methodRadios_[i]->isChecked())
            settings_.method = compressionMethods[i].id;
    // Every field is read, enabled or not.
    for (size_t i = 0; i < compressionMethodCount; ++i)
        if (iterationFields_[i] != nullptr)
            settings_.iterations[i] = iterationCountFromField(iterationFields_[i]->text().toStdString());
    settings_.keepPalette = optimizePalette_->isChecked() ? 0 : 1;
    settings_.verify = verifyOutput_->isChecked();
    QDialog::accept();
}

} // namespace vireloop
