#include "platform/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/text.h"

namespace platform {

namespace {

BoxHook& Hook() {
    static BoxHook hook;
    return hook;
}

bool Show(BoxKind kind, const QString& caption, const std::string& text) {
    const QString shown = ToDisplay(text);
    if (Hook()) return Hook()({kind, caption, shown});

    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(caption);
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
        box.setEscapeButton(cancel);
    } else {
        box.setEscapeButton(ok);
    }
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok;
}

}  // namespace

void SetBoxHook(BoxHook hook) { Hook() = std::move(hook); }

void ShowMessage(const std::string& text) {
    Show(BoxKind::Information, QString::fromLatin1(kApplicationTitle), text);
}

bool MessageConfirm(const std::string& text) {
    return Show(BoxKind::Confirmation, QStringLiteral("Confirm"), text);
}

std::string ErrorBoxText(const std::string& message) {
    std::string text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

void ShowError(const std::string& text) {
    Show(BoxKind::Error, QString::fromLatin1(kApplicationTitle), ErrorBoxText(text));
}

void ShowWarning(const std::string& text) { Show(BoxKind::Warning, QStringLiteral("Warning"), text); }

}  // namespace platform
