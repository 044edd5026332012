/*
 * Routes message boxes to the operator: confirmations go through Confirm and may swap media, other
 * boxes are only logged and answered true.
 */
#include "support/widgets/box_media_operator.h"

#include "platform/dialogs.h"

BoxMediaOperator::BoxMediaOperator(TempDrives& drives, std::vector<std::string> media, char letter)
    : MediaOperator(drives, std::move(media), letter),
      replacement_(platform::seams::ShowBox.Replace([this](const platform::BoxCall& call) {
          if (call.kind == platform::BoxKind::Confirmation) return Confirm(call.text.toStdString());
          prompts.push_back(call.text.toStdString());
          return true;
      })) {}
