/*
 * Cuts the script's bytes into lines and turns one line into a row of code, key and value.
 * ScriptLineReader returns views into the data it was given, so that data must outlive them, while
 * ParseScriptLine copies what it keeps into the row's own strings.
 */
#include "script/script_line.h"

#include "platform/text.h"

namespace {
constexpr char kEndOfFile = 26;

// With a signed char, bytes from 128 up would be negative and count as blank; the unsigned
// parameter prevents that.
bool IsBlank(unsigned char c) { return c <= 32 && c != kEndOfFile; }
}  // namespace

std::string RowCodeOfKey(std::string_view k) {
    if (k == "DIRECTORY ORIGINE" || k == "FILE ORIGINE") return "1";
    if (k == "OPZIONE") return "2";
    if (k == "COMPRIMI IN" || k == "COMPRIMI MULTIDISCO IN") return "3";
    if (k == "COPIA FILE COMPRESSO IN") return "4";
    if (k == "CREA CARTELLA DATA IN" || k == "COPIA FILE IN CARTELLA DATA") return "5";
    return "0";
}

std::optional<ScriptRow> ParseScriptLine(std::string_view line) {
    const size_t first = line.find('=');
    // A line without "=" has an empty key: malformed like an empty key.
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    // The key ends at the first "=" and the value starts after the last: "A = B = C" gives "A" and
    // "C", and the middle is dropped.
    const size_t last = line.rfind('=');
    std::string_view key = line.substr(0, first);
    std::string_view value = line.substr(last + 1);
    if (value.empty()) return std::nullopt;
    // Only one space goes on each side. With two spaces before the "=", the key keeps one, matches
    // no keyword and gets code "0".
    if (key.back() == ' ') key.remove_suffix(1);
    if (value.front() == ' ') value.remove_prefix(1);
    ScriptRow row;
    row.key = platform::UpperAZ(key);
    row.value = platform::UpperAZ(value);
    row.code = RowCodeOfKey(row.key);
    return row;
}

std::optional<std::string_view> ScriptLineReader::Next() {
    for (;;) {
        while (pos_ < data_.size() && IsBlank(static_cast<unsigned char>(data_[pos_]))) ++pos_;
        // Code 26 is not consumed, so further calls return empty as well.
        if (pos_ >= data_.size() || data_[pos_] == kEndOfFile) return std::nullopt;
        const size_t start = pos_;
        while (pos_ < data_.size() && data_[pos_] != '\r' && data_[pos_] != kEndOfFile) ++pos_;
        const std::string_view line = data_.substr(start, pos_ - start);
        if (pos_ < data_.size() && data_[pos_] == '\r') {
            ++pos_;
            if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
        }
        if (!line.empty()) return line;
    }
}
