/*
 * Stands in for the message boxes while it lives, logging each call before choosing its answer.
 */
#include "support/widgets/box_recorder.h"

BoxRecorder::BoxRecorder()
    : replacement_(platform::seams::ShowBox.Replace([this](const platform::BoxCall& call) {
          boxes.push_back(call);
          // Other kinds return true without using up a queued answer, so the queue matches
          // confirmations only.
          if (call.kind != platform::BoxKind::Confirmation) return true;
          if (answers_.empty()) return defaultAnswer;
          const bool a = answers_.front();
          answers_.pop_front();
          return a;
      })) {}

void BoxRecorder::QueueAnswers(std::initializer_list<bool> answers) {
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

std::vector<QString> BoxRecorder::Texts() const {
    std::vector<QString> out;
    for (const auto& b : boxes) out.push_back(b.text);
    return out;
}
