// The few services of the desktop that the windows ask for: file pickers,
// message boxes, running a dialog until it ends and showing a folder. The
// windows reach them only through this interface, so that their logic can
// be driven without a user; QtPlatform provides the real ones.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QDialog;
class QWidget;

namespace vireloop {

// One file picker: its title, its single filter (selected) and the suffix
// added to a typed name that has none; proposedPath is shown when it opens,
// else it opens in folder (when set).
struct PickerRequest {
    QString title;
    QString filter;        // e.g. "Animated GIF Files (*.gif)"
    QString defaultSuffix; // without the dot
    QString proposedPath;
    QString folder;
    bool several = false;  // the open picker lets several files be chosen
};

class Platform {
public:
    virtual ~Platform() = default;
    // The chosen existing files (at most one unless request.several), or
    // none when the user cancelled.
    virtual QStringList openFiles(QWidget* owner, const PickerRequest& request) = 0;
    // The chosen file to write, or nothing when the user cancelled. The
    // picker itself asks before an existing file is taken.
    virtual std::optional<QString> saveFile(QWidget* owner, const PickerRequest& request) = 0;
    // A modal message box owned by owner with a warning icon and a single OK
    // button; returns when it has been dismissed.
    virtual void message(QWidget* owner, const QString& text, const QString& title) = 0;
    // Shows dialog and returns its result once it has ended. The dialog has no
    // owner: the other windows stay usable meanwhile.
    virtual int runDialog(QDialog& dialog) = 0;
    // Runs a question that its parent window waits for (modal to that
    // window) and returns its result once it has been answered.
    virtual int ask(QDialog& question) = 0;
    // Shows folder in the desktop's file manager.
    virtual void openFolder(const QString& folder) = 0;
};

// The platform made of Qt's own dialogs.
class QtPlatform final : public Platform {
public:
    QStringList openFiles(QWidget* owner, const PickerRequest& request) override;
    std::optional<QString> saveFile(QWidget* owner, const PickerRequest& request) override;
    void message(QWidget* owner, const QString& text, const QString& title) override;
    int runDialog(QDialog& dialog) override;
    int ask(QDialog& question) override;
    void openFolder(const QString& folder) override;
};

} // namespace vireloop
