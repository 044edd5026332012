#pragma once
// The script's text format, without any widget: how the file's bytes fall
// into lines, and how a line falls into key, value and row code.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One instruction of the script, as the loader makes it and as the sequence
// grid holds it: code (column 0), key (column 1), value (column 2).
struct ScriptRow {
    std::string code;   // "0" .. "5"
    std::string key;    // upper-cased
    std::string value;  // upper-cased
};

// The sequence grid's rows, indexed by grid row: element 0 stands for the
// heading row, elements 1 .. size-1 are the data rows, so size() is the
// grid's RowCount.
using SequenceRows = std::vector<ScriptRow>;

// The row code of an upper-cased key by the keyword table; "0" when none matches.
std::string RowCodeOfKey(std::string_view upperKey);

// Splits one line into a row; empty when the line is malformed (no "=",
// empty key or empty value).
std::optional<ScriptRow> ParseScriptLine(std::string_view line);

// Walks the script's lines one at a time: blanks (codes 0..32 except 26) are
// skipped before each line, a line ends at CR (a directly following LF
// belongs to the line end), code 26 or the end of the data ends the file.
class ScriptLineReader {
public:
    explicit ScriptLineReader(std::string_view data) : data_(data) {}
    // The next line, or empty at the end of the file.
    std::optional<std::string_view> Next();

private:
    std::string_view data_;
    size_t pos_ = 0;
};
