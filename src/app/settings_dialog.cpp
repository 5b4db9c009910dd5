#include "app/settings_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <algorithm>
#include <string>

#include "app/dialog_units.h"
#include "app/main_window.h"
#include "app/window_placement.h"

namespace vireloop {

namespace {

// The levels as the dialog lists them, with their time against level 1 on
// one core (the command-line tool's help says what each does).
constexpr const char* kLevelLabels[] = {
    "1: standard",
    "2: about 3 x the time",
    "3: about 30 x the time",
};
static_assert(std::size(kLevelLabels) == maxLevel - minLevel + 1);

// The Alt letters of the fixed labels; the method rows take theirs from
// what is left (see withMnemonic).
constexpr char kFixedMnemonics[] = "mtpvsld";

// text with an Alt letter: its first letter or digit that no other label of
// the dialog has taken yet (used holds those, in lower case). Without a free
// one the text has no Alt letter.
QString withMnemonic(const char* text, QString& used) {
    QString label = QString::fromUtf8(text);
    // A letter the text marks with '&' is its own when still free.
    if (const qsizetype marked = label.indexOf(QLatin1Char('&')); marked >= 0) {
        label.remove(marked, 1);
        if (marked < label.size() && label[marked].isLetterOrNumber() && !used.contains(label[marked].toLower())) {
            used += label[marked].toLower();
            label.insert(marked, QLatin1Char('&'));
            return label;
        }
    }
    for (qsizetype i = 0; i < label.size(); ++i) {
        const QChar c = label[i].toLower();
        if (c.isLetterOrNumber() && !used.contains(c)) {
            used += c;
            label.insert(i, QLatin1Char('&'));
            break;
        }
    }
    return label;
}

// Geometry in dialog units; the controls inside a group box are placed
// relative to it. The method group has one row per method.
constexpr int kDialogWidth = 146;
constexpr int kMethodGroupTop = 4;
constexpr int kMethodRowTop = 16; // first radio button, in the group
constexpr int kMethodRowStep = 20;
constexpr int kGroupWidth = 130;
constexpr int kGroupGap = 6;
constexpr QRect kRadioUnits{8, 0, 36, 10};
constexpr QRect kWholeRowRadioUnits{8, 0, 114, 10};
constexpr QRect kCountUnits{48, -2, 36, 14};
constexpr QRect kUnitUnits{88, 1, 40, 8};
constexpr int kOptimizationGroupHeight = 78;
constexpr QRect kOptimizePaletteUnits{8, 16, 120, 10};
constexpr QRect kVerifyOutputUnits{8, 30, 120, 10};
constexpr QRect kMergeFramesUnits{8, 44, 120, 10};
constexpr QRect kLevelLabelUnits{8, 60, 22, 8};
constexpr QRect kLevelUnits{32, 57, 90, 14};
constexpr int kButtonsGap = 8;
constexpr QRect kDefaultsUnits{8, 0, 40, 14};
constexpr QRect kOkUnits{53, 0, 40, 14};
constexpr QRect kCancelUnits{98, 0, 40, 14};
constexpr int kDialogBottomMargin = 8;

constexpr int kMethodGroupHeight =
    kMethodRowTop + kMethodRowStep * static_cast<int>(compressionMethodCount) + 2;
constexpr int kOptimizationGroupTop = kMethodGroupTop + kMethodGroupHeight + kGroupGap;
constexpr int kButtonsTop = kOptimizationGroupTop + kOptimizationGroupHeight + kButtonsGap;
constexpr int kDialogHeight = kButtonsTop + kDefaultsUnits.height() + kDialogBottomMargin;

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
    setFixedSize(dialogToPixels(QRect(0, 0, kDialogWidth, kDialogHeight), base).size());
    auto place = [&](QWidget* widget, const QString& name, const QRect& units, int dy = 0) {
        widget->setObjectName(name);
        widget->setGeometry(dialogToPixels(units.translated(0, dy), base));
    };
    QString mnemonics = QString::fromLatin1(kFixedMnemonics);

    // Created in tab order.
    auto* methodGroup = new QGroupBox(QStringLiteral("Compression &Method"), this);
    place(methodGroup, QStringLiteral("methodGroup"), QRect(8, kMethodGroupTop, kGroupWidth, kMethodGroupHeight));
    methods_ = new QButtonGroup(this);
    int row = kMethodRowTop;
    for (const CompressionMethodInfo& m : compressionMethods) {
        const QString name = QString::fromLatin1(m.name);
        auto* radio = new QRadioButton(withMnemonic(m.label, mnemonics), methodGroup);
        const int32_t most = offeredMaxCount(m);
        // Without a count beside it, the button may take the whole row, as
        // far as its text needs (a click beside the text must not choose it).
        place(radio, name + QStringLiteral("Radio"), most > 0 ? kRadioUnits : kWholeRowRadioUnits, row);
        if (most == 0)
            radio->resize(std::min(radio->width(), radio->sizeHint().width()), radio->height());
        methods_->addButton(radio, m.id);
        if (most > 0) {
            auto* count = new QSpinBox(methodGroup);
            count->setRange(1, most);
            count->setAlignment(Qt::AlignRight);
            place(count, name + QStringLiteral("Count"), kCountUnits, row);
            auto* unit = new QLabel(withMnemonic("iterations", mnemonics), methodGroup);
            unit->setAlignment(Qt::AlignCenter);
            unit->setBuddy(count);
            place(unit, name + QStringLiteral("CountUnit"), kUnitUnits, row);
            counts_[static_cast<size_t>(m.id)] = count;
        }
        row += kMethodRowStep;
    }
    connect(methods_, &QButtonGroup::idToggled, this, [this] { updateFieldEnabling(); });

    auto* optimizationGroup = new QGroupBox(QStringLiteral("Op&timization"), this);
    place(optimizationGroup, QStringLiteral("optimizationGroup"),
          QRect(8, kOptimizationGroupTop, kGroupWidth, kOptimizationGroupHeight));
    optimizePalette_ = new QCheckBox(QStringLiteral("Optimize &palette"), optimizationGroup);
    place(optimizePalette_, QStringLiteral("optimizePaletteCheck"), kOptimizePaletteUnits);
    verifyOutput_ = new QCheckBox(QStringLiteral("&Verify the output"), optimizationGroup);
    place(verifyOutput_, QStringLiteral("verifyOutputCheck"), kVerifyOutputUnits);
    mergeFrames_ = new QCheckBox(QStringLiteral("Merge identical frame&s"), optimizationGroup);
    mergeFrames_->setToolTip(QStringLiteral("Fewer frames, the same timeline: the delays are added"));
    place(mergeFrames_, QStringLiteral("mergeFramesCheck"), kMergeFramesUnits);
    auto* levelLabel = new QLabel(QStringLiteral("&Level"), optimizationGroup);
    place(levelLabel, QStringLiteral("levelLabel"), kLevelLabelUnits);
    level_ = new QComboBox(optimizationGroup);
    for (const char* label : kLevelLabels)
        level_->addItem(QString::fromLatin1(label));
    level_->setToolTip(QStringLiteral("How hard to work for a smaller file, against the time of level 1"));
    levelLabel->setBuddy(level_);
    place(level_, QStringLiteral("levelBox"), kLevelUnits);

    auto* defaults = new QPushButton(QStringLiteral("&Defaults"), this);
    defaults->setAutoDefault(false);
    place(defaults, QStringLiteral("defaultsButton"), kDefaultsUnits, kButtonsTop);
    connect(defaults, &QPushButton::clicked, this, [this] { showSettings(AppSettings{}); });
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    place(ok, QStringLiteral("okButton"), kOkUnits, kButtonsTop);
    connect(ok, &QPushButton::clicked, this, &SettingsDialog::accept);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    place(cancel, QStringLiteral("cancelButton"), kCancelUnits, kButtonsTop);
    connect(cancel, &QPushButton::clicked, this, &SettingsDialog::reject);
}

void SettingsDialog::showSettings(const AppSettings& settings) {
    if (QAbstractButton* radio = methods_->button(settings.method))
        radio->setChecked(true);
    for (const CompressionMethodInfo& m : compressionMethods)
        if (QSpinBox* count = counts_[static_cast<size_t>(m.id)])
            count->setValue(settings.count(m.id));
    updateFieldEnabling();
    optimizePalette_->setChecked(!settings.keepPalette);
    verifyOutput_->setChecked(settings.verify);
    mergeFrames_->setChecked(settings.mergeFrames);
    level_->setCurrentIndex(settings.level - minLevel);
}

// Only the count beside the selected method takes input; values stay. Tab
// enters the method buttons at the selected one; the arrow keys move the
// selection among them.
void SettingsDialog::updateFieldEnabling() {
    for (const CompressionMethodInfo& m : compressionMethods)
        if (QSpinBox* count = counts_[static_cast<size_t>(m.id)])
            count->setEnabled(methods_->checkedId() == m.id);
    for (QAbstractButton* radio : methods_->buttons())
        radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void SettingsDialog::accept() {
    if (methods_->checkedId() >= 0)
        settings_.method = static_cast<CompressionMethod>(methods_->checkedId());
    // Every count is read, enabled or not.
    for (const CompressionMethodInfo& m : compressionMethods)
        if (QSpinBox* count = counts_[static_cast<size_t>(m.id)])
            settings_.setCount(m.id, count->value());
    settings_.keepPalette = !optimizePalette_->isChecked();
    settings_.verify = verifyOutput_->isChecked();
    settings_.mergeFrames = mergeFrames_->isChecked();
    settings_.level = minLevel + level_->currentIndex();
    QDialog::accept();
}

} // namespace vireloop
