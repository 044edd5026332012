#pragma once
// Records every message box the program raises (its kind, caption, text and
// detailed text) and answers each one, so tests need no modal loop. When it
// goes, boxes are answered as they were before it came.
#include <QString>
#include <deque>
#include <vector>

#include "platform/dialogs.h"

class BoxRecorder {
public:
    BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    // Answers for the next confirmation boxes, in order (true = OK); when none
    // is queued, confirmations are answered with `defaultAnswer`.
    void QueueAnswers(std::initializer_list<bool> answers);
    bool defaultAnswer = true;

    std::vector<platform::BoxCall> boxes;
    // The texts of all boxes, in order.
    std::vector<QString> Texts() const;

private:
    std::deque<bool> answers_;
    const platform::TestSeam<bool(const platform::BoxCall&)>::Replacement replacement_;
};
