/*
 * Carries out the desktop services with Qt's own dialogs and keeps no state between calls. Both
 * file pickers go through one helper that builds the dialog, runs it and reads the choice, an
 * empty list standing for a cancel. The dialog calls run an event loop of their own, so they
 * return only once the user has answered.
 */
#include "app/platform.h"

#include <QDesktopServices>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace vireloop {

namespace {

QStringList runPicker(QWidget* owner, const PickerRequest& request, QFileDialog::AcceptMode mode) {
    QFileDialog picker(owner, request.title);
    picker.setAcceptMode(mode);
    if (mode == QFileDialog::AcceptSave)
        picker.setFileMode(QFileDialog::AnyFile);
    else
        picker.setFileMode(request.several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    picker.setNameFilter(request.filter);
    picker.setDefaultSuffix(request.defaultSuffix);
    // A proposed path wins over the folder, since selecting an absolute path also moves the picker
    // to that path's directory.
    if (!request.proposedPath.isEmpty())
        picker.selectFile(request.proposedPath);
    else if (!request.folder.isEmpty())
        picker.setDirectory(request.folder);
    if (picker.exec() != QDialog::Accepted)
        return {};
    return picker.selectedFiles();
}

} // namespace

QStringList QtPlatform::openFiles(QWidget* owner, const PickerRequest& request) {
    return runPicker(owner, request, QFileDialog::AcceptOpen);
}

std::optional<QString> QtPlatform::saveFile(QWidget* owner, const PickerRequest& request) {
    const QStringList chosen = runPicker(owner, request, QFileDialog::AcceptSave);
    // A cancelled picker gives an empty list, on which front() would be undefined.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.front();
}

void QtPlatform::message(QWidget* owner, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, owner);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

int QtPlatform::runDialog(QDialog& dialog) {
    // Not exec(): that would block the main window, which stays usable
    // (movable, closable) while the settings are open.
    dialog.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    // finished is emitted for accept, reject and the close box alike, so each of them ends the
    // loop.
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    loop.exec();
    return dialog.result();
}

int QtPlatform::ask(QDialog& question) {
    question.setWindowModality(Qt::WindowModal);
    return question.exec();
}

void QtPlatform::openFolder(const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace vireloop
