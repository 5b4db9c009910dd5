/*
 * Builds a message box about one existing output and turns the clicked button into an answer. The
 * constructor leaves the pointers of the Skip button and the check box null when it does not
 * create them, and both readers rely on that. The answer is meaningful only after the box has been
 * run.
 */
#include "app/replace_question.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QPushButton>

namespace vireloop {

ReplaceQuestion::ReplaceQuestion(const QString& outputPath, bool several, bool moreToAsk, QWidget* parent)
    : QMessageBox(parent) {
    setIcon(QMessageBox::Warning);
    setWindowTitle(QStringLiteral("Replace the file?"));
    setText(QStringLiteral("%1 already exists. Replace it with the converted file?")
                .arg(QFileInfo(outputPath).fileName()));
    setInformativeText(outputPath);
    replace_ = addButton(QStringLiteral("&Replace"), QMessageBox::AcceptRole);
    replace_->setObjectName(QStringLiteral("replaceButton"));
    if (several) {
        skip_ = addButton(QStringLiteral("&Skip"), QMessageBox::RejectRole);
        skip_->setObjectName(QStringLiteral("skipButton"));
    }
    QPushButton* cancel = addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    setDefaultButton(replace_);
    // Esc and the close box count as Cancel, not as Skip, although Skip has the reject role too.
    setEscapeButton(cancel);
    if (several && moreToAsk) {
        applyToAll_ = new QCheckBox(QStringLiteral("&Apply to all"), this);
        applyToAll_->setObjectName(QStringLiteral("applyToAllCheck"));
        setCheckBox(applyToAll_);
    }
}

ReplaceQuestion::Answer ReplaceQuestion::answer() const {
    const QAbstractButton* clicked = clickedButton();
    if (clicked != nullptr && clicked == replace_)
        return Answer::Replace;
    // skip_ is null for a single file; without the null test, a box with no clicked button would
    // match it and answer Skip.
    if (clicked != nullptr && clicked == skip_)
        return Answer::Skip;
    return Answer::Cancel;
}

bool ReplaceQuestion::applyToAll() const { return applyToAll_ != nullptr && applyToAll_->isChecked(); }

} // namespace vireloop
