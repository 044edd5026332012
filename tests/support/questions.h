#pragma once
// Answers to the engine's questions, given as an operator would give them but
// without a window: a handler for a component's OnQuestion.
#include <string>
#include <vector>

#include "engine/questions.h"

// Records every question and answers each one with `answer` (true = OK).
class QuestionRecorder {
public:
    explicit QuestionRecorder(bool answer = true) : answer(answer) {}
    QuestionRecorder(const QuestionRecorder&) = delete;
    QuestionRecorder& operator=(const QuestionRecorder&) = delete;

    // Valid while the recorder lives.
    engine::QuestionHandler Handler();

    bool answer;
    std::vector<std::string> asked;  // the texts, in order
};

// For a run that must ask nothing: a question fails the test and is answered Cancel.
engine::QuestionHandler NoQuestions();
