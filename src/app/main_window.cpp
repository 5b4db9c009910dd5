#include "app/main_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <climits>

#include "app/dialog_units.h"
#include "app/platform.h"
#include "app/resources.h"
#include "app/settings_dialog.h"
#include "app/window_placement.h"
#include "app/window_rules.h"
#include "convert/output_path.h"
#include "vireloop/version.h"

namespace vireloop {

namespace {

// Window and control geometry in dialog units.
constexpr QRect kWindowUnits{0, 0, 300, 120};
constexpr QRect kInputLabelUnits{8, 9, 80, 8};
constexpr QRect kInputFieldUnits{8, 20, 258, 12};
constexpr QRect kInputPickerUnits{274, 20, 18, 12};
constexpr QRect kOutputLabelUnits{8, 39, 80, 8};
constexpr QRect kOutputFieldUnits{8, 50, 258, 12};
constexpr QRect kOutputPickerUnits{274, 50, 18, 12};
constexpr QRect kProgressBarUnits{8, 75, 258, 8};
constexpr QRect kProgressLabelUnits{270, 75, 22, 8};
constexpr QRect kConvertUnits{120, 94, 60, 18};
constexpr QRect kSettingsUnits{272, 94, 20, 18};

} // namespace

MainWindow::MainWindow(Platform& platform, const QString& inputPath, ConversionFunction convert)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      platform_(platform), worker_(*this, *this, std::move(convert)) {
    setWindowTitle(QString::fromLatin1(kProgramTitle) + QStringLiteral(" " VIRELOOP_VERSION_SHORT));
    setWindowIcon(programIcon());
    buildControls();
    showRange(48);
    showPosition(0);
    showText(QString());
    if (!inputPath.isEmpty()) {
        inputField_->setText(inputPath);
        deriveOutputPath();
        convertButton_->setFocus();
    }
    setAcceptDrops(true);
    centreOnScreen(*this);
}

MainWindow::~MainWindow() {
    // The worker reports into this window; it must be gone before the widgets.
    worker_.stopAndWait();
}

void MainWindow::buildControls() {
    const PlaceInDialogUnits place(*this, kWindowUnits);

    // Created in tab order.
    place(new QLabel(QStringLiteral("Input file"), this), "inputLabel", kInputLabelUnits);
    inputField_ = new QLineEdit(this);
    place(inputField_, "inputField", kInputFieldUnits);
    inputPicker_ = new QPushButton(QStringLiteral("..."), this);
    place(inputPicker_, "inputPicker", kInputPickerUnits);
    place(new QLabel(QStringLiteral("Output file"), this), "outputLabel", kOutputLabelUnits);
    outputField_ = new QLineEdit(this);
    place(outputField_, "outputField", kOutputFieldUnits);
    outputPicker_ = new QPushButton(QStringLiteral("..."), this);
    place(outputPicker_, "outputPicker", kOutputPickerUnits);
    progressBar_ = new QProgressBar(this);
    progressBar_->setTextVisible(false);
    place(progressBar_, "progressBar", kProgressBarUnits);
    progressLabel_ = new QLabel(this);
    progressLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(progressLabel_, "progressLabel", kProgressLabelUnits);
    convertButton_ = new QPushButton(QStringLiteral("Convert"), this);
    convertButton_->setDefault(true);
    convertButton_->setEnabled(false);
    place(convertButton_, "convertButton", kConvertUnits);
    settingsButton_ = new QPushButton(this);
    settingsButton_->setIcon(settingsIcon());
    settingsButton_->setToolTip(QStringLiteral("Settings"));
    settingsButton_->setAccessibleName(QStringLiteral("Settings"));
    place(settingsButton_, "settingsButton", kSettingsUnits);
    const int iconSide = std::min(settingsButton_->width(), settingsButton_->height()) - 6;
    settingsButton_->setIconSize(QSize(iconSide, iconSide));

    connect(inputField_, &QLineEdit::textChanged, this, &MainWindow::onPathChanged);
    connect(outputField_, &QLineEdit::textChanged, this, &MainWindow::onPathChanged);
    connect(inputPicker_, &QPushButton::clicked, this, &MainWindow::pickInputFile);
    connect(outputPicker_, &QPushButton::clicked, this, &MainWindow::pickOutputFile);
    connect(convertButton_, &QPushButton::clicked, this, &MainWindow::convert);
    connect(settingsButton_, &QPushButton::clicked, this, &MainWindow::openSettings);
}

// Every change of either field, typed or set by the program.
void MainWindow::onPathChanged() {
    convertButton_->setEnabled(convertEnabled(inputField_->text(), outputField_->text()));
    clearProgress();
}

// Shows the input path and proposes the output path beside it; the proposal
// replaces whatever the output field held.
void MainWindow::deriveOutputPath() {
    const std::string output = vireloop::deriveOutputPath(inputField_->text().toStdString());
    outputField_->setText(QString::fromStdString(output));
}

void MainWindow::clearProgress() {
    showPosition(0);
    showText(QString());
}

void MainWindow::applyFocusRule() {
    switch (focusAfterPicker(inputField_->text(), outputField_->text())) {
    case FocusTarget::InputField: inputField_->setFocus(); break;
    case FocusTarget::OutputField: outputField_->setFocus(); break;
    case FocusTarget::Convert: convertButton_->setFocus(); break;
    }
}

void MainWindow::pickInputFile() {
    const PickerRequest request{QStringLiteral("Animated GIF Input"),
                                QStringLiteral("Animated GIF Files (*.gif)"),
                                QStringLiteral("gif"), inputField_->text()};
    if (const auto chosen = platform_.openFile(this, request)) {
        inputField_->setText(*chosen);
        deriveOutputPath();
    }
    applyFocusRule();
    clearProgress();
}

void MainWindow::pickOutputFile() {
    const PickerRequest request{QStringLiteral("Animated PNG Output"),
                                QStringLiteral("Animated PNG Files (*.png)"),
                                QStringLiteral("png"), outputField_->text()};
    if (const auto chosen = platform_.saveFile(this, request))
        outputField_->setText(*chosen);
    applyFocusRule();
    clearProgress();
}

void MainWindow::onFilesDropped(const QStringList& paths) {
    if (closing_ || worker_.running())
        return;
    const auto path = pathFromDrop(paths);
    if (!path)
        return;
    inputField_->setText(*path);
    deriveOutputPath();
    convertButton_->setEnabled(true);
    clearProgress();
    convertButton_->setFocus();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!worker_.running() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    event->acceptProposedAction();
    onFilesDropped(paths);
}

void MainWindow::convert() {
    const QString input = inputField_->text();
    const QString output = outputField_->text();
    if (input.isEmpty() || output.isEmpty() || worker_.running())
        return;
    worker_.start(fillJob(input.toStdString(), output.toStdString(), settings_));
}

void MainWindow::openSettings() {
    setControlsEnabled(false);
    SettingsDialog dialog(settings_);
    settingsDialog_ = &dialog;
    const int result = platform_.runDialog(dialog);
    settingsDialog_.clear();
    if (closing_)
        return;
    if (result == QDialog::Accepted)
        settings_ = dialog.settings();
    // A conversion started meanwhile (after a drop) keeps the controls
    // disabled and its progress display until it ends.
    if (worker_.running())
        return;
    if (result == QDialog::Accepted)
        clearProgress();
    setControlsEnabled(true);
}

void MainWindow::reject() {
    if (closing_)
        return;
    closing_ = true;
    setAcceptDrops(false);
    if (settingsDialog_)
        settingsDialog_->reject();
    // The window goes at once; a conversion stops between frames or deflate
    // blocks, which can take a moment with the slow compressors.
    hide();
    worker_.stopAndWait();
    QDialog::reject();
}

void MainWindow::showRange(int64_t maximum) {
    rangeMaximum_ = maximum > 0 ? maximum : 0;
    progressBar_->setRange(0, static_cast<int>(std::min<int64_t>(rangeMaximum_, INT_MAX)));
}

void MainWindow::showPosition(int64_t position) {
    // A range beyond int is shown scaled, so the bar still fills evenly.
    const int64_t clamped = std::clamp<int64_t>(position, 0, rangeMaximum_);
    const int64_t shown = rangeMaximum_ > INT_MAX
                              ? static_cast<int64_t>(static_cast<double>(clamped) /
                                                     static_cast<double>(rangeMaximum_) * INT_MAX)
                              : clamped;
    progressBar_->setValue(static_cast<int>(shown));
}

void MainWindow::showText(const QString& text) { progressLabel_->setText(text); }

void MainWindow::showMessage(const QString& text, const QString& title) {
    platform_.message(this, text, title.isEmpty() ? QString::fromLatin1(kProgramTitle) : title);
}

void MainWindow::setControlsEnabled(bool enabled) {
    for (QWidget* control : {static_cast<QWidget*>(inputField_), static_cast<QWidget*>(outputField_),
                             static_cast<QWidget*>(inputPicker_), static_cast<QWidget*>(outputPicker_),
                             static_cast<QWidget*>(settingsButton_), static_cast<QWidget*>(convertButton_)})
        control->setEnabled(enabled);
}

void MainWindow::conversionFinished(int result) {
    setControlsEnabled(true);
    showText(result == 0 ? QStringLiteral("Done") : QStringLiteral("Error"));
}

} // namespace vireloop
