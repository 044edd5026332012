#include "support/widgets/box_media_operator.h"

#include "platform/dialogs.h"

BoxMediaOperator::BoxMediaOperator(TempDrives& drives, std::vector<std::string> media, char letter)
    : MediaOperator(drives, std::move(media), letter) {
    platform::SetBoxHook([this](const platform::BoxCall& call) {
        if (call.kind == platform::BoxKind::Confirmation) return Confirm(call.text.toStdString());
        prompts.push_back(call.text.toStdString());
        return true;
    });
}

BoxMediaOperator::~BoxMediaOperator() { platform::SetBoxHook({}); }
