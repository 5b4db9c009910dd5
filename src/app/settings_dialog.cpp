#include "app/settings_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <string>

#include "app/dialog_units.h"
#include "app/main_window.h"
#include "app/window_placement.h"

namespace vireloop {

namespace {

// The methods the dialog offers, in its order: the label (with its Alt
// letter), the object name of the radio button and of the count beside it
// (none for zlib, which takes no count), and the highest count offered.
struct MethodChoice {
    CompressionMethod method;
    const char* label;
    const char* radioName;
    const char* countName;
    int32_t maxCount;
    const char* unitLabel; // the unit beside the count, with its own Alt letter
};
constexpr MethodChoice kMethodChoices[] = {
    {MethodZlib, "&zlib", "zlibRadio", nullptr, 0, nullptr},
    {Method7zip, "&7zip", "radio7zip", "iterations7zipBox", kMaxIterations7zip, "&iterations"},
    {MethodZopfli, "Zop&fli", "zopfliRadio", "iterationsZopfliBox", kMaxIterationsZopfli, "ite&rations"},
};

// Geometry in dialog units; the controls inside a group box are placed
// relative to it.
constexpr QRect kDialogUnits{0, 0, 146, 166};
constexpr QRect kMethodGroupUnits{8, 4, 130, 78};
constexpr int kMethodRowTop = 16; // first radio button, in the group
constexpr int kMethodRowStep = 20;
constexpr QRect kRadioUnits{8, 0, 36, 10};
constexpr QRect kCountUnits{48, -2, 36, 14};
constexpr QRect kUnitUnits{88, 1, 36, 8};
constexpr QRect kOptimizationGroupUnits{8, 88, 130, 48};
constexpr QRect kOptimizePaletteUnits{8, 16, 120, 10};
constexpr QRect kVerifyOutputUnits{8, 30, 120, 10};
// The optimisation level of the conversion goes below these two, in the
// same group, once the converter offers levels.
constexpr QRect kDefaultsUnits{8, 144, 40, 14};
constexpr QRect kOkUnits{53, 144, 40, 14};
constexpr QRect kCancelUnits{98, 144, 40, 14};

} // namespace

SettingsDialog::SettingsDialog(const AppSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings) {
    setWindowTitle(QStringLiteral("Settings"));
    setObjectName(QStringLiteral("settingsDialog"));
    buildControls();
    showSettings(settings_);
    centreOnScreen(*this);
}

void SettingsDialog::buildControls() {
    const DialogBaseUnits base = baseUnitsOf(font());
    setFixedSize(dialogToPixels(kDialogUnits, base).size());
    auto place = [&](QWidget* widget, const char* name, const QRect& units, int dy = 0) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(dialogToPixels(units.translated(0, dy), base));
    };

    // Created in tab order.
    auto* methodGroup = new QGroupBox(QStringLiteral("Compression &Method"), this);
    place(methodGroup, "methodGroup", kMethodGroupUnits);
    methods_ = new QButtonGroup(this);
    int row = kMethodRowTop;
    for (const MethodChoice& choice : kMethodChoices) {
        auto* radio = new QRadioButton(QString::fromLatin1(choice.label), methodGroup);
        place(radio, choice.radioName, kRadioUnits, row);
        methods_->addButton(radio, choice.method);
        if (choice.countName != nullptr) {
            auto* count = new QSpinBox(methodGroup);
            count->setRange(1, choice.maxCount);
            count->setAlignment(Qt::AlignRight);
            place(count, choice.countName, kCountUnits, row);
            auto* unit = new QLabel(QString::fromLatin1(choice.unitLabel), methodGroup);
            unit->setAlignment(Qt::AlignCenter);
            unit->setBuddy(count);
            place(unit, (std::string(choice.countName) + "Unit").c_str(), kUnitUnits, row);
            (choice.method == Method7zip ? iterations7zip_ : iterationsZopfli_) = count;
        }
        row += kMethodRowStep;
    }
    connect(methods_, &QButtonGroup::idToggled, this, [this] { updateFieldEnabling(); });

    auto* optimizationGroup = new QGroupBox(QStringLiteral("Op&timization"), this);
    place(optimizationGroup, "optimizationGroup", kOptimizationGroupUnits);
    optimizePalette_ = new QCheckBox(QStringLiteral("Optimize &palette"), optimizationGroup);
    place(optimizePalette_, "optimizePaletteCheck", kOptimizePaletteUnits);
    verifyOutput_ = new QCheckBox(QStringLiteral("&Verify the output"), optimizationGroup);
    place(verifyOutput_, "verifyOutputCheck", kVerifyOutputUnits);

    auto* defaults = new QPushButton(QStringLiteral("&Defaults"), this);
    defaults->setAutoDefault(false);
    place(defaults, "defaultsButton", kDefaultsUnits);
    connect(defaults, &QPushButton::clicked, this, [this] { showSettings(AppSettings{}); });
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    place(ok, "okButton", kOkUnits);
    connect(ok, &QPushButton::clicked, this, &SettingsDialog::accept);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    place(cancel, "cancelButton", kCancelUnits);
    connect(cancel, &QPushButton::clicked, this, &SettingsDialog::reject);
}

void SettingsDialog::showSettings(const AppSettings& settings) {
    if (QAbstractButton* radio = methods_->button(settings.method))
        radio->setChecked(true);
    iterations7zip_->setValue(settings.iterations7zip);
    iterationsZopfli_->setValue(settings.iterationsZopfli);
    updateFieldEnabling();
    optimizePalette_->setChecked(settings.keepPalette == 0);
    verifyOutput_->setChecked(settings.verify);
}

// Only the count beside the selected method takes input; values stay. Tab
// enters the method buttons at the selected one; the arrow keys move the
// selection among them.
void SettingsDialog::updateFieldEnabling() {
    iterations7zip_->setEnabled(methods_->checkedId() == Method7zip);
    iterationsZopfli_->setEnabled(methods_->checkedId() == MethodZopfli);
    for (QAbstractButton* radio : methods_->buttons())
        radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void SettingsDialog::accept() {
    if (methods_->checkedId() >= 0)
        settings_.method = static_cast<CompressionMethod>(methods_->checkedId());
    // Both counts are read, enabled or not.
    settings_.iterations7zip = iterations7zip_->value();
    settings_.iterationsZopfli = iterationsZopfli_->value();
    settings_.keepPalette = optimizePalette_->isChecked() ? 0 : 1;
    settings_.verify = verifyOutput_->isChecked();
    QDialog::accept();
}

} // namespace vireloop
