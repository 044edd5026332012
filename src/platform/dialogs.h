#pragma once
// The program's modal boxes, with the captions, icons and buttons the
// operator knows. Tests put their own answer in place of each box.
#include <QString>
#include <string>

#include "engine/questions.h"
#include "system/test_seam.h"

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

// The boxes' test seams (system/test_seam.h).
namespace seams {
// Sees each box in place of showing it, and answers it: true for OK.
inline constinit TestSeam<bool(const BoxCall& box)> ShowBox;
}  // namespace seams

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
