/*
 * Builds the two question handlers: one logs each text and returns the preset answer, the other
 * fails the test.
 */
#include "support/questions.h"

#include <gtest/gtest.h>

engine::QuestionHandler QuestionRecorder::Handler() {
    return [this](const engine::Question& q) {
        asked.push_back(q.text);
        return answer;
    };
}

engine::QuestionHandler NoQuestions() {
    return [](const engine::Question& q) {
        ADD_FAILURE() << "unexpected question: " << q.text;
        return false;
    };
}
