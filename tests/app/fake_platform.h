// A platform whose pickers answer from a script and whose message boxes,
// dialogs and questions are recorded, so that the windows can be driven
// without a user.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "app/platform.h"

namespace vltest {

class FakePlatform final : public vireloop::Platform {
public:
    struct Message {
        QString text, title;
    };

    QStringList openAnswer;             // empty: the picker is cancelled
    std::optional<QString> saveAnswer;  // nothing: the picker is cancelled
    std::vector<vireloop::PickerRequest> openRequests, saveRequests;
    std::vector<Message> messages;
    QStringList openedFolders;
    // Acts on a dialog the window runs and ends it; by default it cancels.
    std::function<void(QDialog&)> dialogAction = [](QDialog& dialog) { dialog.reject(); };
    // Answers a question the window asks; by default it is dismissed (Esc).
    std::function<void(QDialog&)> askAction = [](QDialog& dialog) { dialog.reject(); };

    QStringList openFiles(QWidget*, const vireloop::PickerRequest& request) override {
        openRequests.push_back(request);
        return openAnswer;
    }
    std::optional<QString> saveFile(QWidget*, const vireloop::PickerRequest& request) override {
        saveRequests.push_back(request);
        return saveAnswer;
    }
    void message(QWidget*, const QString& text, const QString& title) override {
        messages.push_back({text, title});
    }
    int runDialog(QDialog& dialog) override {
        dialogAction(dialog);
        return dialog.result();
    }
    int ask(QDialog& question) override {
        askAction(question);
        return question.result();
    }
    void openFolder(const QString& folder) override { openedFolders.append(folder); }
};

} // namespace vltest
