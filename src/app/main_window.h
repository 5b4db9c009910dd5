// The main window: the input and output paths (typed, picked or dropped),
// the list of files when there are several, the progress display and the
// result, Convert (Stop while converting) and Settings. It owns the settings
// and the conversion worker.
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/app_settings.h"
#include "app/conversion_worker.h"
#include "app/result_text.h"
#include "convert/progress_scale.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace vireloop {

class Platform;
class SettingsDialog;

// The program's name: the application name, the start of the window title
// and the title of messages that have none of their own.
inline constexpr char kProgramTitle[] = "Vireloop";

class MainWindow final : public QDialog, private ProgressView {
    Q_OBJECT
public:
    // inputPaths are the paths from the command line, possibly none.
    MainWindow(Platform& platform, const QStringList& inputPaths,
               ConversionFunction convert = runJob);
    ~MainWindow() override;

    const AppSettings& settings() const { return settings_; }
    bool converting() const { return worker_.running(); }

    // The GIFs of a drop (and those in its folders) become the window's
    // files; anything else is refused with a short reason. Ignored while a
    // conversion runs.
    void onFilesDropped(const QStringList& paths);

    // The close box: a running conversion is stopped and awaited before the
    // window closes.
    void reject() override;

protected:
    // Esc stops a conversion, and otherwise does nothing.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // NotReplaced: converted, but the file found at the output's name was
    // not one the user had agreed to replace, so it was left alone.
    enum class FileState { Ready, Waiting, Converting, Done, Failed, Skipped, Stopped, NotReplaced };
    struct FileEntry {
        QString input, output;
        bool outputProposed = true;   // the output was proposed, not typed or picked
        // The existing output the output picker has asked about, as it was then.
        std::optional<FileIdentity> confirmedFile;
        FileState state = FileState::Ready;
        QString progress;              // the percentage while converting
        FileOutcome outcome;
    };

    void buildControls();
    void layoutControls();
    void updateMinimumSize();
    void setFiles(const QStringList& inputs);
    void loadFields();
    void onPathChanged();
    void onInputEdited();
    void deriveOutputPath();
    void updateConvertButton();
    void clearProgress();
    void setStatus(const QString& text, const QString& folder = {});
    void applyFocusRule();
    void pickInputFile();
    void pickOutputFile();
    void onConvertClicked();
    void convert();
    bool askBeforeReplacing(std::vector<RunFile>& run);
    void stop();
    void openSettings();
    void selectRow(qsizetype row);
    void showRow(qsizetype row);
    QString rowResult(const FileEntry& entry) const;
    void showResultOf(const FileEntry& entry);
    bool several() const { return files_.size() > 1; }
    QString folderSetting(const char* key) const;
    void rememberFolder(const char* key, const QString& path);

    // ProgressView
    void showRange(int64_t maximum) override;
    void showPosition(int64_t position) override;
    void showText(const QString& text) override;
    void fileStarted(size_t index) override;
    void fileFinished(size_t index, const FileOutcome& outcome) override;
    void runFinished(bool stopped) override;
    void setControlsEnabled(bool enabled);

    Platform& platform_;
    AppSettings settings_;
    ConversionWorker worker_;
    QPointer<SettingsDialog> settingsDialog_;
    bool closing_ = false;
    bool loadingFields_ = false;
    bool statusRowShown_ = false;
    int64_t rangeMaximum_ = progressUnitsPerFrame; // the conversion's range, before any scaling to int
    QList<FileEntry> files_;    // never empty: the fields show files_[current_]
    qsizetype current_ = 0;
    qsizetype convertingRow_ = -1; // the file being converted, if any
    RunTally tally_;
    QString statusText_;
    QString statusFolder_;      // the folder "Open folder" shows
    QString runFolder_;         // the folder of the run's last converted file

    QLabel* inputLabel_ = nullptr;
    QLabel* outputLabel_ = nullptr;
    QLineEdit* inputField_ = nullptr;
    QPushButton* inputPicker_ = nullptr;
    QLineEdit* outputField_ = nullptr;
    QPushButton* outputPicker_ = nullptr;
    QTreeWidget* fileList_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QPushButton* openFolderButton_ = nullptr;
    QPushButton* convertButton_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
};

} // namespace vireloop
