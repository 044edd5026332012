#pragma once
// The program's modal boxes, with the captions, icons and buttons the
// operator knows. Tests install a hook that sees each box and answers it.
#include <QString>
#include <functional>
#include <string>

#include "engine/questions.h"

namespace platform {

// Caption of information and error boxes, and of the task-bar entry.
inline constexpr const char* kApplicationTitle = "ZEDIZURE VOREDADAZO";

enum class BoxKind { Information, Confirmation, Error, Warning };

struct BoxCall {
    BoxKind kind;
    QString caption;
    QString text;
    QString details;  // the box's detailed text ("Mostra dettagli"), empty for none
};

// Returns true for OK. Installed by tests; an empty hook shows real boxes.
using BoxHook = std::function<bool(const BoxCall&)>;
void SetBoxHook(BoxHook hook);

// Every box shows its text as plain text, never as markup.
// Information box: application title, no icon, OK; `details`, when given, are
// offered behind "Mostra dettagli..." in a box that keeps within the screen
// (TSummaryBox), the text and the details scrolling inside it.
void ShowMessage(const std::string& text, const std::string& details = {});
// Confirmation box: "Confirm", question icon, OK and Cancel; true only for OK
// (closing the box or Escape count as Cancel).
bool MessageConfirm(const std::string& text);
// The engine's questions, put to the operator as confirmation boxes.
bool ConfirmQuestion(const engine::Question& question);
// Error box: application title, stop icon, OK; a full stop is added when the
// text's last character sorts after ".".
void ShowError(const std::string& text);
// Warning box: "Warning", exclamation icon, OK.
void ShowWarning(const std::string& text);

// The text an error box shows for an error's message.
std::string ErrorBoxText(const std::string& message);

}  // namespace platform
