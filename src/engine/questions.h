#pragma once
// Questions the engine puts to the operator while it works: insert the next
// disk, replace the earlier backup on these media, give up an incomplete set.
// The engine never shows them itself; whoever drives it answers: the main
// window with its confirmation box, the runner and the command-line driver
// from their options.
#include <functional>
#include <string>

namespace engine {

enum class QuestionKind {
    InsertDisk,            // the disk holding a segment, or the next disk to write
    ReplaceEarlierBackup,  // continuing replaces the earlier backup on these media
    IncompleteSet,         // the earlier set lacks disks: replace it anyway?
};

struct Question {
    QuestionKind kind;
    std::string text;  // Italian, as the operator reads it
};

// True for OK. An empty handler answers every question with Cancel.
using QuestionHandler = std::function<bool(const Question&)>;

}  // namespace engine
