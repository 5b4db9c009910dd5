#include "app/main_window.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <climits>

#include "app/dialog_units.h"
#include "app/platform.h"
#include "app/replace_question.h"
#include "app/resources.h"
#include "app/settings_dialog.h"
#include "app/window_placement.h"
#include "app/window_rules.h"
#include "convert/output_path.h"
#include "tools_common/batch_plan.h"
#include "vireloop/version.h"

namespace vireloop {

namespace {

// Window and control geometry in dialog units, at the window's least size.
// A wider window widens the path fields, the bar and the list, and moves
// what is right of them; a taller one gives the list (when there is one)
// the extra height, otherwise the controls from the bar down keep to the
// bottom.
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
// Shown only with several files: the list's least height, which the bar,
// the status row and the buttons are moved down by.
constexpr QRect kFileListUnits{8, 68, 284, 72};
// Shown from the first status on (a result, a refused drop): the result
// line under the bar and "Open folder" beside it; the buttons move down by
// kStatusRowUnits.
constexpr int kStatusRowUnits = 14;
constexpr QRect kStatusLineUnits{8, 88, 226, 9};
constexpr QRect kOpenFolderUnits{238, 86, 54, 13};

enum Column { InputColumn, OutputColumn, StatusColumn, SizeColumn };

QString fileName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

uint64_t fileSize(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? static_cast<uint64_t>(info.size()) : 0;
}

} // namespace

MainWindow::MainWindow(Platform& platform, const QStringList& inputPaths, ConversionFunction convert)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      platform_(platform), worker_(*this, *this, std::move(convert)) {
    setWindowTitle(QStringLiteral("Vireloop " VIRELOOP_VERSION_SHORT));
    setWindowIcon(programIcon());
    settings_ = loadSettings(QSettings());
    files_.append(FileEntry{});
    buildControls();
    showRange(progressUnitsPerFrame);
    showPosition(0);
    showText(QString());
    if (!inputPaths.isEmpty()) {
        setFiles(inputPaths);
        convertButton_->setFocus();
    }
    setAcceptDrops(true);
    if (!restoreGeometry(QSettings().value(QLatin1String(kGeometryKey)).toByteArray()))
        centreOnScreen(*this);
}

MainWindow::~MainWindow() {
    // The worker reports into this window; it must be gone before the widgets.
    worker_.stopAndWait();
}

void MainWindow::buildControls() {
    auto make = [&](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    // Created in tab order.
    inputLabel_ = make(new QLabel(QStringLiteral("Input file"), this), "inputLabel");
    inputField_ = make(new QLineEdit(this), "inputField");
    inputPicker_ = make(new QPushButton(QStringLiteral("..."), this), "inputPicker");
    outputLabel_ = make(new QLabel(QStringLiteral("Output file"), this), "outputLabel");
    outputField_ = make(new QLineEdit(this), "outputField");
    outputPicker_ = make(new QPushButton(QStringLiteral("..."), this), "outputPicker");
    fileList_ = make(new QTreeWidget(this), "fileList");
    fileList_->setHeaderLabels({QStringLiteral("Input file"), QStringLiteral("Output file"),
                                QStringLiteral("Status"), QStringLiteral("Size")});
    fileList_->setRootIsDecorated(false);
    fileList_->setUniformRowHeights(true);
    fileList_->setSelectionMode(QAbstractItemView::SingleSelection);
    fileList_->header()->setStretchLastSection(false);
    fileList_->header()->setSectionResizeMode(InputColumn, QHeaderView::Stretch);
    fileList_->header()->setSectionResizeMode(OutputColumn, QHeaderView::Stretch);
    fileList_->header()->setSectionResizeMode(StatusColumn, QHeaderView::ResizeToContents);
    fileList_->header()->setSectionResizeMode(SizeColumn, QHeaderView::ResizeToContents);
    fileList_->hide();
    progressBar_ = make(new QProgressBar(this), "progressBar");
    progressBar_->setTextVisible(false);
    progressLabel_ = make(new QLabel(this), "progressLabel");
    progressLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusLine_ = make(new QLabel(this), "statusLine");
    statusLine_->setTextFormat(Qt::PlainText);
    statusLine_->hide();
    openFolderButton_ = make(new QPushButton(QStringLiteral("Open &folder"), this), "openFolderButton");
    openFolderButton_->setAutoDefault(false);
    openFolderButton_->setToolTip(QStringLiteral("Show the output file's folder"));
    openFolderButton_->hide();
    convertButton_ = make(new QPushButton(QStringLiteral("Convert"), this), "convertButton");
    convertButton_->setDefault(true);
    convertButton_->setEnabled(false);
    settingsButton_ = make(new QPushButton(this), "settingsButton");
    settingsButton_->setIcon(settingsIcon());
    settingsButton_->setToolTip(QStringLiteral("Settings"));
    settingsButton_->setAccessibleName(QStringLiteral("Settings"));

    updateMinimumSize();
    resize(minimumSize());
    layoutControls();
    updateConvertButton();

    connect(inputField_, &QLineEdit::textChanged, this, &MainWindow::onPathChanged);
    connect(outputField_, &QLineEdit::textChanged, this, &MainWindow::onPathChanged);
    connect(inputField_, &QLineEdit::textEdited, this, &MainWindow::onInputEdited);
    connect(outputField_, &QLineEdit::textEdited, this, [this] {
        files_[current_].outputProposed = false;
        files_[current_].confirmedFile.reset();
    });
    connect(inputPicker_, &QPushButton::clicked, this, &MainWindow::pickInputFile);
    connect(outputPicker_, &QPushButton::clicked, this, &MainWindow::pickOutputFile);
    connect(convertButton_, &QPushButton::clicked, this, &MainWindow::onConvertClicked);
    connect(settingsButton_, &QPushButton::clicked, this, &MainWindow::openSettings);
    connect(openFolderButton_, &QPushButton::clicked, this, [this] { platform_.openFolder(statusFolder_); });
    connect(fileList_, &QTreeWidget::currentItemChanged, this, [this] {
        const int row = fileList_->currentIndex().row();
        if (loadingFields_ || row < 0 || row >= files_.size() || row == current_)
            return;
        current_ = row;
        loadFields();
        if (!worker_.running())
            showResultOf(files_[row]);
    });
}

// The controls at the design's places for the least size, stretched and
// moved by what the window has beyond it.
void MainWindow::layoutControls() {
    const DialogBaseUnits base = baseUnitsOf(font());
    auto px = [&](const QRect& units) { return dialogToPixels(units, base); };
    const int wider = std::max(0, width() - minimumWidth());
    const int taller = std::max(0, height() - minimumHeight());
    const bool list = several();
    const int listHeight = list ? px(kFileListUnits).height() + taller : 0;
    const int down = list ? listHeight : taller;
    const int statusDown = statusRowShown_ ? px(QRect(0, 0, 0, kStatusRowUnits)).height() : 0;
    auto widen = [&](QRect r) { return r.adjusted(0, 0, wider, 0); };

    inputLabel_->setGeometry(px(kInputLabelUnits));
    inputField_->setGeometry(widen(px(kInputFieldUnits)));
    inputPicker_->setGeometry(px(kInputPickerUnits).translated(wider, 0));
    outputLabel_->setGeometry(px(kOutputLabelUnits));
    outputField_->setGeometry(widen(px(kOutputFieldUnits)));
    outputPicker_->setGeometry(px(kOutputPickerUnits).translated(wider, 0));
    QRect listRect = widen(px(kFileListUnits));
    listRect.setHeight(listHeight);
    fileList_->setGeometry(listRect);
    // A label text wider than its place ("Stopped") takes what it needs from the bar.
    QRect barRect = widen(px(kProgressBarUnits)).translated(0, down);
    QRect labelRect = px(kProgressLabelUnits).translated(wider, down);
    const int beyond = progressLabel_->fontMetrics().horizontalAdvance(progressLabel_->text()) - labelRect.width();
    if (beyond > 0) {
        labelRect.setLeft(labelRect.left() - beyond);
        barRect.setRight(barRect.right() - beyond);
    }
    progressBar_->setGeometry(barRect);
    progressLabel_->setGeometry(labelRect);
    statusLine_->setGeometry(widen(px(kStatusLineUnits)).translated(0, down));
    openFolderButton_->setGeometry(px(kOpenFolderUnits).translated(wider, down));
    convertButton_->setGeometry(px(kConvertUnits).translated(wider / 2, down + statusDown));
    settingsButton_->setGeometry(px(kSettingsUnits).translated(wider, down + statusDown));
    const int iconSide = std::min(settingsButton_->width(), settingsButton_->height()) - 6;
    settingsButton_->setIconSize(QSize(iconSide, iconSide));
    // The line is cut in its middle when it does not fit; the tooltip has all of it.
    statusLine_->setText(statusLine_->fontMetrics().elidedText(statusText_, Qt::ElideMiddle,
                                                               statusLine_->width()));
    statusLine_->setToolTip(statusText_);
}

// The design's size, with the list's and the status row's least heights
// when they are shown. A window at its least height stays at it.
void MainWindow::updateMinimumSize() {
    const DialogBaseUnits base = baseUnitsOf(font());
    const QSize design = dialogToPixels(kWindowUnits, base).size();
    int height = design.height();
    if (several())
        height += dialogToPixels(kFileListUnits, base).height();
    if (statusRowShown_)
        height += dialogToPixels(QRect(0, 0, 0, kStatusRowUnits), base).height();
    const bool atLeast = this->height() == minimumHeight();
    setMinimumSize(design.width(), height);
    if (atLeast && this->height() != height)
        resize(width(), height);
    layoutControls();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutControls();
}

// The files the window holds from now on, each with its output proposed
// beside it; a single file is shown in the fields alone, several in the
// list as well.
void MainWindow::setFiles(const QStringList& inputs) {
    files_.clear();
    for (const QString& input : inputs) {
        FileEntry entry;
        entry.input = input;
        entry.output = proposedOutputPath(input);
        files_.append(entry);
    }
    if (files_.isEmpty())
        files_.append(FileEntry{});
    current_ = 0;
    loadingFields_ = true;
    fileList_->clear();
    if (several()) {
        for (qsizetype i = 0; i < files_.size(); ++i)
            new QTreeWidgetItem(fileList_);
        for (qsizetype i = 0; i < files_.size(); ++i)
            showRow(i);
        fileList_->setCurrentItem(fileList_->topLevelItem(0));
    }
    loadingFields_ = false;
    fileList_->setVisible(several());
    updateMinimumSize();
    // As typing them would: Convert follows the paths, the progress is cleared.
    loadFields();
    onPathChanged();
}

// The fields show the current file, without that counting as a change.
void MainWindow::loadFields() {
    loadingFields_ = true;
    inputField_->setText(files_[current_].input);
    outputField_->setText(files_[current_].output);
    loadingFields_ = false;
}

// Every change of either field, typed or set by the program.
void MainWindow::onPathChanged() {
    if (loadingFields_)
        return;
    FileEntry& entry = files_[current_];
    if (entry.output != outputField_->text())
        entry.confirmedFile.reset();
    entry.input = inputField_->text();
    entry.output = outputField_->text();
    if (several())
        showRow(current_);
    updateConvertButton();
    clearProgress();
}

// A typed or pasted input path that names a GIF or a PNG proposes its
// output, unless the output was typed or picked.
void MainWindow::onInputEdited() {
    const FileEntry& entry = files_[current_];
    const QString input = inputField_->text(); // the entry follows once the change is told
    if ((entry.outputProposed || outputField_->text().isEmpty()) && !input.isEmpty() &&
        notInputReason(input).isEmpty())
        deriveOutputPath();
}

// Proposes the output path beside the input; the proposal replaces whatever
// the output field held.
void MainWindow::deriveOutputPath() {
    outputField_->setText(proposedOutputPath(inputField_->text()));
    files_[current_].outputProposed = true;
}

// Convert is enabled while every file has both paths; its tooltip says why
// it is not.
void MainWindow::updateConvertButton() {
    QList<PathPair> pairs;
    for (const FileEntry& entry : files_)
        pairs.append({entry.input, entry.output});
    const QString blocked = convertBlockedReason(pairs);
    convertButton_->setEnabled(blocked.isEmpty());
    convertButton_->setToolTip(blocked);
}

void MainWindow::clearProgress() {
    showPosition(0);
    showText(QString());
    setStatus(QString());
}

// The status row: a result or a reason, and "Open folder" when folder is
// set. The row appears with its first text and stays.
void MainWindow::setStatus(const QString& text, const QString& folder) {
    statusText_ = text;
    statusFolder_ = folder;
    if (!text.isEmpty() && !statusRowShown_) {
        statusRowShown_ = true;
        statusLine_->show();
        updateMinimumSize();
    }
    openFolderButton_->setVisible(!folder.isEmpty());
    layoutControls();
}

void MainWindow::applyFocusRule() {
    switch (focusAfterPicker(inputField_->text(), outputField_->text())) {
    case FocusTarget::InputField: inputField_->setFocus(); break;
    case FocusTarget::OutputField: outputField_->setFocus(); break;
    case FocusTarget::Convert: convertButton_->setFocus(); break;
    }
}

QString MainWindow::folderSetting(const char* key) const {
    return QSettings().value(QLatin1String(key)).toString();
}

void MainWindow::rememberFolder(const char* key, const QString& path) {
    QSettings().setValue(QLatin1String(key), QFileInfo(path).absolutePath());
}

void MainWindow::pickInputFile() {
    PickerRequest request{QStringLiteral("GIF or PNG Input"), QString::fromLatin1(kInputFilter),
                          QStringLiteral("gif"), inputField_->text(), QString(), true};
    if (request.proposedPath.isEmpty())
        request.folder = folderSetting(kInputFolderKey);
    const QStringList chosen = platform_.openFiles(this, request);
    if (!chosen.isEmpty()) {
        rememberFolder(kInputFolderKey, chosen.front());
        setFiles(chosen);
    }
    applyFocusRule();
    clearProgress();
}

void MainWindow::pickOutputFile() {
    PickerRequest request{QStringLiteral("Animated PNG Output"), QStringLiteral("Animated PNG Files (*.png)"),
                          QStringLiteral("png"), outputField_->text(), QString(), false};
    if (request.proposedPath.isEmpty())
        request.folder = folderSetting(kOutputFolderKey);
    if (const auto chosen = platform_.saveFile(this, request)) {
        outputField_->setText(*chosen);
        FileEntry& entry = files_[current_];
        entry.outputProposed = false;
        // The picker has asked before taking an existing file.
        entry.confirmedFile = fileIdentity(chosen->toStdString());
        rememberFolder(kOutputFolderKey, *chosen);
    }
    applyFocusRule();
    clearProgress();
}

void MainWindow::onFilesDropped(const QStringList& paths) {
    if (closing_ || worker_.running())
        return;
    const DropIntake intake = intakeDrop(paths);
    if (intake.inputs.isEmpty()) {
        // Nothing taken: the window stays as it was, with the reason shown.
        if (!intake.refusals.isEmpty())
            setStatus(refusalLine(intake.refusals));
        return;
    }
    setFiles(intake.inputs);
    convertButton_->setEnabled(true);
    clearProgress();
    setStatus(refusalLine(intake.refusals));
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

void MainWindow::onConvertClicked() {
    if (worker_.running())
        stop();
    else
        convert();
}

void MainWindow::convert() {
    if (worker_.running())
        return;
    for (const FileEntry& entry : files_)
        if (entry.input.isEmpty() || entry.output.isEmpty())
            return;
    // Two files of the run must not write one output, nor one the input of another.
    if (several()) {
        std::vector<std::string> inputs, outputs;
        for (const FileEntry& entry : files_) {
            inputs.push_back(entry.input.toStdString());
            outputs.push_back(entry.output.toStdString());
        }
        const std::vector<std::string> collisions = batchCollisions(inputs, outputs);
        if (!collisions.empty()) {
            QString text = QStringLiteral("Nothing converted: every file needs an output file of its own.\n");
            for (const std::string& collision : collisions)
                text += QStringLiteral("\n") + QString::fromStdString(collision);
            platform_.message(this, text, QString::fromLatin1(kProgramTitle));
            return;
        }
    }
    std::vector<RunFile> run;
    for (qsizetype i = 0; i < files_.size(); ++i)
        run.push_back({static_cast<size_t>(i), fillJob(files_[i].input.toStdString(),
                                                       files_[i].output.toStdString(), settings_)});
    if (!askBeforeReplacing(run))
        return;
    std::vector<bool> runs(static_cast<size_t>(files_.size()), false);
    for (const RunFile& file : run)
        runs[file.index] = true;
    tally_ = RunTally{};
    runFolder_.clear();
    tally_.files = static_cast<int>(files_.size());
    for (qsizetype i = 0; i < files_.size(); ++i) {
        files_[i].state = runs[static_cast<size_t>(i)] ? FileState::Waiting : FileState::Skipped;
        files_[i].outcome = FileOutcome{};
        tally_.skipped += runs[static_cast<size_t>(i)] ? 0 : 1;
        if (several())
            showRow(i);
    }
    clearProgress();
    if (run.empty()) {
        setStatus(runSummary(tally_));
        return;
    }
    setControlsEnabled(false);
    convertButton_->setText(QStringLiteral("Stop"));
    convertButton_->setToolTip(QStringLiteral("Stop the conversion (Esc)"));
    // Enter must not stop a long conversion by accident.
    convertButton_->setDefault(false);
    convertButton_->setAutoDefault(false);
    convertButton_->setEnabled(true);
    convertButton_->setFocus();
    worker_.start(std::move(run));
}

// Asks once about each existing output of the run (unless "Apply to all"
// answered for the rest); skipped files leave the run. False: cancelled.
// Each job may replace only the file that was at its output's name when
// the question about it was asked (or when the output picker asked): a file
// that appears there later, or takes that one's place, is left alone.
bool MainWindow::askBeforeReplacing(std::vector<RunFile>& run) {
    std::vector<size_t> existing;
    for (size_t i = 0; i < run.size(); ++i) {
        const FileEntry& entry = files_[static_cast<qsizetype>(run[i].index)];
        const std::optional<FileIdentity> there = fileIdentity(entry.output.toStdString());
        // A link to no file is asked about too, though writing through it
        // replaces nothing.
        if (!there && !QFileInfo(entry.output).isSymLink())
            continue;
        // An output that is its own input is refused by the conversion itself.
        if (there && there == fileIdentity(entry.input.toStdString()))
            continue;
        if (there && there == entry.confirmedFile) {
            allowReplacing(run[i].job, there);
            continue;
        }
        existing.push_back(i);
    }
    std::optional<ReplaceQuestion::Answer> forAll;
    std::vector<bool> skip(run.size(), false);
    for (size_t k = 0; k < existing.size(); ++k) {
        ConversionJob& job = run[existing[k]].job;
        const std::optional<FileIdentity> asked = fileIdentity(job.outputPath);
        ReplaceQuestion::Answer answer;
        if (forAll) {
            answer = *forAll;
        } else {
            ReplaceQuestion question(files_[static_cast<qsizetype>(run[existing[k]].index)].output, several(),
                                     k + 1 < existing.size(), this);
            question.setObjectName(QStringLiteral("replaceQuestion"));
            platform_.ask(question);
            answer = question.answer();
            if (question.applyToAll())
                forAll = answer;
        }
        if (answer == ReplaceQuestion::Answer::Cancel)
            return false;
        skip[existing[k]] = answer == ReplaceQuestion::Answer::Skip;
        allowReplacing(job, asked);
    }
    std::vector<RunFile> kept;
    for (size_t i = 0; i < run.size(); ++i)
        if (!skip[i])
            kept.push_back(std::move(run[i]));
    run = std::move(kept);
    return true;
}

// Stop, or Esc, while converting: the conversion ends at its next check and
// removes its temporary file; an existing output stays as it was.
void MainWindow::stop() {
    if (!worker_.running() || worker_.stopRequested())
        return;
    worker_.requestStop();
    convertButton_->setEnabled(false);
    setStatus(QStringLiteral("Stopping\u2026"));
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        stop();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MainWindow::openSettings() {
    setControlsEnabled(false);
    SettingsDialog dialog(settings_);
    settingsDialog_ = &dialog;
    const int result = platform_.runDialog(dialog);
    settingsDialog_.clear();
    if (closing_)
        return;
    if (result == QDialog::Accepted) {
        settings_ = dialog.settings();
        QSettings store;
        saveSettings(store, settings_);
    }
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
    QSettings().setValue(QLatin1String(kGeometryKey), saveGeometry());
    setAcceptDrops(false);
    if (settingsDialog_)
        settingsDialog_->reject();
    // The window goes at once; a conversion stops between frames or deflate
    // blocks, which can take a moment with the slow compressors.
    hide();
    worker_.stopAndWait();
    QDialog::reject();
}

void MainWindow::selectRow(qsizetype row) {
    if (!several() || row == current_)
        return;
    current_ = row;
    loadingFields_ = true;
    fileList_->setCurrentItem(fileList_->topLevelItem(static_cast<int>(row)));
    loadingFields_ = false;
    loadFields();
}

// One row of the list: the two file names (the whole paths in their
// tooltips), the status and the sizes.
void MainWindow::showRow(qsizetype row) {
    QTreeWidgetItem* item = fileList_->topLevelItem(static_cast<int>(row));
    if (item == nullptr)
        return;
    const FileEntry& entry = files_[row];
    item->setText(InputColumn, fileName(entry.input));
    item->setToolTip(InputColumn, entry.input);
    item->setText(OutputColumn, fileName(entry.output));
    item->setToolTip(OutputColumn, entry.output);
    const FileOutcome& outcome = entry.outcome;
    QString status, statusTip;
    switch (entry.state) {
    case FileState::Ready: break;
    case FileState::Waiting: status = QStringLiteral("Waiting"); break;
    case FileState::Converting: status = entry.progress; break;
    case FileState::Done:
        status = QStringLiteral("Done, ") + durationText(outcome.seconds);
        for (const std::string& warning : outcome.report.warnings)
            statusTip += QStringLiteral("Warning: ") + QString::fromStdString(warning) + QLatin1Char('\n');
        if (!statusTip.isEmpty())
            status += QStringLiteral(" (warning)");
        break;
    case FileState::Failed:
        status = QStringLiteral("Error");
        statusTip = failureLine(entry.input, outcome.report.reason);
        break;
    case FileState::Skipped: status = QStringLiteral("Skipped"); break;
    case FileState::Stopped: status = QStringLiteral("Stopped"); break;
    case FileState::NotReplaced:
        status = QStringLiteral("Not replaced");
        statusTip = rowResult(entry);
        break;
    }
    item->setText(StatusColumn, status);
    item->setToolTip(StatusColumn, statusTip.trimmed());
    QString size;
    if (entry.state == FileState::Done && outcome.inputBytes == 0)
        size = bytesText(outcome.report.outputBytes);
    else if (entry.state == FileState::Done)
        size = QStringLiteral("%1 \u2192 %2 (%3)")
                   .arg(numberText(outcome.inputBytes), bytesText(outcome.report.outputBytes),
                        sizeChangeText(outcome.inputBytes, outcome.report.outputBytes, QString()));
    else if (const uint64_t gif = fileSize(entry.input); gif > 0)
        size = bytesText(gif);
    item->setText(SizeColumn, size);
}

// The status row says what became of entry, with its folder once converted.
void MainWindow::showResultOf(const FileEntry& entry) {
    setStatus(rowResult(entry), entry.state == FileState::Done ? QFileInfo(entry.output).absolutePath() : QString());
}

// What the status row says about a file that has been through a run.
QString MainWindow::rowResult(const FileEntry& entry) const {
    const FileOutcome& outcome = entry.outcome;
    switch (entry.state) {
    case FileState::Done:
        return resultLine(fileName(entry.output), outcome.inputBytes, outcome.report.outputBytes, outcome.seconds,
                          outcome.pngInput ? QStringLiteral("the PNG") : QStringLiteral("the GIF"));
    case FileState::Failed: return failureLine(entry.input, outcome.report.reason);
    case FileState::Skipped: return fileName(entry.input) + QStringLiteral(": skipped, ") + fileName(entry.output) +
                                    QStringLiteral(" was left as it was");
    case FileState::Stopped: return fileName(entry.input) + QStringLiteral(": stopped, nothing was written");
    case FileState::NotReplaced:
        return fileName(entry.input) + QStringLiteral(": not converted, ") + fileName(entry.output) +
               (outcome.leftAlone == OutputLeftAlone::Changed
                    ? QStringLiteral(" is another file than the one you agreed to replace")
                    : QStringLiteral(" appeared after Convert was pressed")) +
               QStringLiteral(" and was left as it was");
    case FileState::Ready:
    case FileState::Waiting:
    case FileState::Converting: break;
    }
    return {};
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

void MainWindow::showText(const QString& text) {
    progressLabel_->setText(text);
    layoutControls();
    if (convertingRow_ >= 0) {
        files_[convertingRow_].progress = text;
        if (several())
            showRow(convertingRow_);
    }
}

void MainWindow::fileStarted(size_t index) {
    const auto row = static_cast<qsizetype>(index);
    selectRow(row);
    convertingRow_ = row;
    files_[row].state = FileState::Converting;
    files_[row].progress = QStringLiteral("0 %");
    if (several())
        showRow(row);
}

void MainWindow::fileFinished(size_t index, const FileOutcome& outcome) {
    const auto row = static_cast<qsizetype>(index);
    convertingRow_ = -1;
    FileEntry& entry = files_[row];
    entry.outcome = outcome;
    if (outcome.leftAlone != OutputLeftAlone::No)
        entry.state = FileState::NotReplaced;
    else if (outcome.report.ok())
        entry.state = FileState::Done;
    else if (outcome.report.code == ErrorCode::Cancelled || worker_.stopRequested())
        entry.state = FileState::Stopped;
    else
        entry.state = FileState::Failed;
    if (several())
        showRow(row);
    switch (entry.state) {
    case FileState::Done:
        ++tally_.converted;
        tally_.gifBytes += outcome.inputBytes;
        if (outcome.pngInput)
            ++tally_.pngConverted;
        tally_.pngBytes += outcome.report.outputBytes;
        runFolder_ = QFileInfo(entry.output).absolutePath();
        break;
    case FileState::Failed: ++tally_.failed; break;
    case FileState::NotReplaced: ++tally_.notReplaced; break;
    default: break;
    }
    tally_.seconds += outcome.seconds;
    showResultOf(entry);
    // A single file shows the conversion's own message, with the file and
    // the reason; a run of several goes on, each row keeping its reason.
    if (several())
        return;
    // The conversion's message ("can't write the file") would not say why.
    if (entry.state == FileState::NotReplaced) {
        platform_.message(this, rowResult(entry), QString::fromLatin1(kProgramTitle));
        return;
    }
    const QString title = outcome.caption.isEmpty() ? QString::fromLatin1(kProgramTitle) : outcome.caption;
    if (entry.state == FileState::Failed && !outcome.message.isEmpty())
        platform_.message(this, outcome.message + QStringLiteral("\n\n") + failureLine(entry.input, outcome.report.reason),
                          title);
    // A file written otherwise than asked (another method for some frames)
    // is said so once it is done.
    for (const std::string& warning : outcome.report.warnings)
        platform_.message(this, QStringLiteral("Warning: ") + QString::fromStdString(warning), title);
}

void MainWindow::runFinished(bool stopped) {
    tally_.stopped = stopped;
    convertButton_->setText(QStringLiteral("Convert"));
    convertButton_->setAutoDefault(true);
    convertButton_->setDefault(true);
    setControlsEnabled(true);
    updateConvertButton();
    convertButton_->setEnabled(true);
    QString label = QStringLiteral("Done");
    if (stopped)
        label = QStringLiteral("Stopped");
    else if (tally_.failed > 0 || tally_.notReplaced > 0)
        label = QStringLiteral("Error");
    showText(label);
    // Files the stop came before.
    for (qsizetype i = 0; i < files_.size(); ++i)
        if (files_[i].state == FileState::Waiting) {
            files_[i].state = FileState::Stopped;
            if (several())
                showRow(i);
        }
    if (several())
        setStatus(runSummary(tally_), runFolder_);
    else
        showResultOf(files_[0]);
}

void MainWindow::setControlsEnabled(bool enabled) {
    for (QWidget* control : {static_cast<QWidget*>(inputField_), static_cast<QWidget*>(outputField_),
                             static_cast<QWidget*>(inputPicker_), static_cast<QWidget*>(outputPicker_),
                             static_cast<QWidget*>(settingsButton_), static_cast<QWidget*>(convertButton_)})
        control->setEnabled(enabled);
}

} // namespace vireloop
