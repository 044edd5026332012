#pragma once
// Reading the script for the editor and writing it back. The script is the
// program's only configuration, so it is never written in place: the new text
// goes to a temporary file in the same directory that replaces the script only
// once it is complete.
#include <cstddef>
#include <string>
#include <string_view>

#include "system/test_seam.h"

// The largest script the editor takes. Beyond it the editor's text control
// becomes too slow to be usable (about 2 s to load 16 MiB of short lines).
inline constexpr size_t kMaxEditorBytes = size_t{16} << 20;

// ReadError: a read failed part-way; `bytes` holds what was read before it.
enum class ScriptReadStatus { Ok, CannotOpen, TooLarge, ReadError };

// Reads the whole file at a Windows-form path into `bytes`. TooLarge when it
// holds more than `maxBytes`; `bytes` is then left empty.
ScriptReadStatus ReadScriptFile(const std::string& winPath, size_t maxBytes, std::string& bytes);
// The same for a host path.
ScriptReadStatus ReadScriptHostFile(const std::string& hostPath, size_t maxBytes, std::string& bytes);

// The script's test seams (system/test_seam.h).
namespace script::seams {
// Each read of the script file, in place of read(2): the bytes read, 0 at the
// end, or -1 with errno set.
inline constinit platform::TestSeam<long(int fd, void* buf, size_t len)> Read;
}  // namespace script::seams

// The host path of "VERMANTO.TXT" in a host directory: an entry of that name
// found without regard to the case of a-z (the exact name first, else the
// first in byte order), otherwise the name as written.
std::string ScriptHostPathIn(const std::string& hostDir);

// Replaces the file at a Windows-form path with exactly `bytes`, keeping its
// permission bits (and owner where allowed). A file that may not be written
// (read-only file or directory) is refused and stays as it was; a failure at
// any step leaves the old file whole and no temporary file behind. False with
// the reason in *reason when the file was not replaced.
bool ReplaceScriptFile(const std::string& winPath, std::string_view bytes, std::string* reason = nullptr);
bool ReplaceScriptHostFile(const std::string& hostPath, std::string_view bytes, std::string* reason = nullptr);
