#pragma once
// The removable-media operator in front of the program's windows: every
// message box is recorded, and each confirmation box is answered as the
// operator answers a question.
#include "platform/dialogs.h"
#include "support/removable_media.h"

class BoxMediaOperator : public MediaOperator {
public:
    // Puts media[0] into drive `letter` and takes over the message boxes.
    BoxMediaOperator(TempDrives& drives, std::vector<std::string> media, char letter = 'A');

private:
    const platform::TestSeam<bool(const platform::BoxCall&)>::Replacement replacement_;
};
