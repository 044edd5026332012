#include "platform/temp_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace platform {

int CreateTempBeside(const std::string& hostTarget, std::string& tempPath) {
    const size_t slash = hostTarget.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string("./") : hostTarget.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? hostTarget : hostTarget.substr(slash + 1);
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(seed()));
        tempPath = dir + "." + name + suffix + ".tmp";
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace platform
