#pragma once
// Reading the script for the editor and writing it back. The script is the
// program's only configuration, so it is never written in place: the new text
// goes to a temporary file in the same directory that replaces the script only
// once it is complete.
#include <cstddef>
#include <string>
#include <string_view>

// The largest script the editor takes. Beyond it the editor's text control
// becomes too slow to be usable (about 2 s to load 16 MiB of short lines).
inline constexpr size_t kMaxEditorBytes = size_t{16} << 20;

enum class ScriptReadStatus { Ok, CannotOpen, TooLarge };

// Reads the whole file at a Windows-form path into `bytes`. TooLarge when it
// holds more than `maxBytes`; `bytes` is then left empty.
ScriptReadStatus ReadScriptFile(const std::string& winPath, size_t maxBytes, std::string& bytes);

// Replaces the file at a Windows-form path with exactly `bytes`, keeping its
// permission bits (and owner where allowed). A file that may not be written
// (read-only file or directory) is refused and stays as it was; a failure at
// any step leaves the old file whole and no temporary file behind. False with
// the reason in *reason when the file was not replaced.
bool ReplaceScriptFile(const std::string& winPath, std::string_view bytes, std::string* reason = nullptr);
