#include "app/platform.h"

#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>

namespace vireloop {

namespace {

std::optional<QString> runPicker(QWidget* owner, const PickerRequest& request,
                                 QFileDialog::AcceptMode mode) {
    QFileDialog picker(owner, request.title);
    picker.setAcceptMode(mode);
    picker.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    picker.setNameFilter(request.filter);
    picker.setDefaultSuffix(request.defaultSuffix);
    if (!request.proposedPath.isEmpty())
        picker.selectFile(request.proposedPath);
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty())
        return std::nullopt;
    return picker.selectedFiles().front();
}

} // namespace

std::optional<QString> QtPlatform::openFile(QWidget* owner, const PickerRequest& request) {
    return runPicker(owner, request, QFileDialog::AcceptOpen);
}

std::optional<QString> QtPlatform::saveFile(QWidget* owner, const PickerRequest& request) {
    return runPicker(owner, request, QFileDialog::AcceptSave);
}

void QtPlatform::message(QWidget* owner, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, owner);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

int QtPlatform::runDialog(QDialog& dialog) {
    // Not exec(): that would block the main window, which stays usable
    // (movable, closable) while the settings are open.
    dialog.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.show();
    loop.exec();
    return dialog.result();
}

} // namespace vireloop
