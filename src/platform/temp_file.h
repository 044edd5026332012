#pragma once
#include <string>

namespace platform {

// Creates a new hidden file beside a host path, `.NAME.xxxxxxxx.tmp`, with
// O_EXCL and mode 0666 under the umask (the mode of any new file), so that a
// rename puts it in place on the same file system. Returns its descriptor and
// name, or -1 with errno set.
int CreateTempBeside(const std::string& hostTarget, std::string& tempPath);

}  // namespace platform
