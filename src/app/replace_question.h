// The question Convert asks before a conversion would replace an existing
// file: Replace, Skip (in a run of several files) or Cancel, and "Apply to
// all" while more such files follow.
#pragma once

#include <QMessageBox>

class QCheckBox;
class QPushButton;

namespace vireloop {

class ReplaceQuestion final : public QMessageBox {
    Q_OBJECT
public:
    enum class Answer { Replace, Skip, Cancel };

    // outputPath exists. several: the run has several files, so one may be
    // skipped; moreToAsk: other existing outputs follow this one.
    ReplaceQuestion(const QString& outputPath, bool several, bool moreToAsk, QWidget* parent);

    // Cancel also for Esc and the close box.
    Answer answer() const;
    bool applyToAll() const;

private:
    QPushButton* replace_ = nullptr;
    QPushButton* skip_ = nullptr;
    QCheckBox* applyToAll_ = nullptr;
};

} // namespace vireloop
