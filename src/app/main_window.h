// The main window: the input and output paths (typed, picked or dropped),
// the progress display, Convert and Settings. It owns the settings of the run
// and the conversion worker.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/app_settings.h"
#include "app/conversion_worker.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vireloop {

class Platform;
class SettingsDialog;

// The program's name: the application name, the start of the window title
// and the title of messages that have none of their own.
inline constexpr char kProgramTitle[] = "Vireloop";

class MainWindow final : public QDialog, private ProgressView {
    Q_OBJECT
public:
    // inputPath is the path from the command line, possibly empty.
    MainWindow(Platform& platform, const QString& inputPath,
               ConversionFunction convert = runJob);
    ~MainWindow() override;

    const AppSettings& settings() const { return settings_; }
    bool converting() const { return worker_.running(); }

    // The first usable path of a drop becomes the input path; ignored while a
    // conversion runs.
    void onFilesDropped(const QStringList& paths);

    // Esc and the close box: a running conversion is stopped and awaited
    // before the window closes.
    void reject() override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildControls();
    void onPathChanged();
    void deriveOutputPath();
    void clearProgress();
    void applyFocusRule();
    void pickInputFile();
    void pickOutputFile();
    void convert();
    void openSettings();

    // ProgressView
    void showRange(int64_t maximum) override;
    void showPosition(int64_t position) override;
    void showText(const QString& text) override;
    void showMessage(const QString& text, const QString& title) override;
    void setControlsEnabled(bool enabled) override;
    void conversionFinished(int result) override;

    Platform& platform_;
    AppSettings settings_;
    ConversionWorker worker_;
    QPointer<SettingsDialog> settingsDialog_;
    bool closing_ = false;
    int64_t rangeMaximum_ = 48; // the conversion's range, before any scaling to int

    QLineEdit* inputField_ = nullptr;
    QPushButton* inputPicker_ = nullptr;
    QLineEdit* outputField_ = nullptr;
    QPushButton* outputPicker_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QPushButton* convertButton_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
};

} // namespace vireloop
