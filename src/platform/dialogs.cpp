/*
 * Every box goes through Show, which converts the texts for display and lets a test seam, when
 * set, answer in place of a window. A text with details opens a TSummaryBox, any other a
 * QMessageBox dressed for its kind. Both block until closed, and only a confirmation's answer
 * reaches the caller.
 */
#include "platform/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/summary_box.h"
#include "platform/text.h"

namespace platform {

namespace {

bool Show(BoxKind kind, const QString& caption, const std::string& text, const std::string& details = {}) {
    const QString shown = MessageToDisplay(text);
    const QString shownDetails = MessageToDisplay(details);
    if (seams::ShowBox) return seams::ShowBox({kind, caption, shown, shownDetails});

    if (!shownDetails.isEmpty()) {
        // A closing summary: as long as its failures make it, yet within the screen.
        TSummaryBox box(caption, shown, shownDetails, QApplication::activeWindow());
        box.exec();
        // Only ShowMessage passes details, and it ignores the answer, so how the box was closed is
        // not reported.
        return true;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(caption);
    // Texts name paths and files, which may hold anything that looks like markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(shown);
    switch (kind) {
        case BoxKind::Information: box.setIcon(QMessageBox::NoIcon); break;
        case BoxKind::Confirmation: box.setIcon(QMessageBox::Question); break;
        case BoxKind::Error: box.setIcon(QMessageBox::Critical); break;
        case BoxKind::Warning: box.setIcon(QMessageBox::Warning); break;
    }
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = nullptr;
    if (kind == BoxKind::Confirmation) {
        cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        // Escape or closing the window then counts as Cancel, so the comparison with ok at the end
        // gives false.
        box.setEscapeButton(cancel);
    } else {
        box.setEscapeButton(ok);
    }
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok;
}

}  // namespace

void ShowMessage(const std::string& text, const std::string& details) {
    Show(BoxKind::Information, QString::fromLatin1(kApplicationTitle), text, details);
}

bool MessageConfirm(const std::string& text) { return Show(BoxKind::Confirmation, QStringLiteral("Confirm"), text); }

std::string ErrorBoxText(const std::string& message) {
    std::string text = message;
    // The cast keeps bytes from 0x80 up above '.' where char is signed, so a final accented letter
    // gets its stop too. "disk 3" becomes "disk 3.", while a text ending in ")" or "!" stays as it
    // is.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

bool ConfirmQuestion(const engine::Question& question) { return MessageConfirm(question.text); }

void ShowError(const std::string& text) {
    Show(BoxKind::Error, QString::fromLatin1(kApplicationTitle), ErrorBoxText(text));
}

void ShowWarning(const std::string& text) { Show(BoxKind::Warning, QStringLiteral("Warning"), text); }

}  // namespace platform
