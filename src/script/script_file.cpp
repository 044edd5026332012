#include "script/script_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/text.h"
#include "system/error_causes.h"
#include "system/fd.h"
#include "system/io.h"
#include "system/paths.h"
#include "system/temp_file.h"

namespace {

// Returning false lets a failing caller set the reason and leave in one statement; a null `reason`
// means that the caller does not want the text.
bool Fail(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

// One read of the script, through the tests' stand-in when there is one: 0
// (`got` bytes, none at the end) or the error.
int ReadScriptChunk(int fd, char* buf, size_t n, size_t& got) {
    if (!script::seams::Read) return platform::ReadSome(fd, buf, n, got);
    const long r = script::seams::Read(fd, buf, n);
    got = r > 0 ? static_cast<size_t>(r) : 0;
    return r < 0 ? (errno != 0 ? errno : EIO) : 0;
}

}  // namespace

ScriptReadStatus ReadScriptFile(const std::string& winPath, size_t maxBytes, std::string& bytes) {
    bytes.clear();
    const auto host = platform::HostPath(winPath);
    // A path without a host form has the same outcome as a file that does not open.
    if (!host) return ScriptReadStatus::CannotOpen;
    return ReadScriptHostFile(*host, maxBytes, bytes);
}

std::string ScriptHostPathIn(const std::string& hostDir) {
    const std::string wanted = "VERMANTO.TXT";
    std::string found;
    if (DIR* d = ::opendir(hostDir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == wanted) {
                found = name;
                break;
            }
            // The smallest name wins whatever order readdir gives: of "vermanto.txt" and
            // "Vermanto.txt" the second is kept, as 'V' sorts before 'v'.
            if (platform::UpperAZ(name) == wanted && (found.empty() || name < found)) found = name;
        }
        ::closedir(d);
    }
    return hostDir + (!hostDir.empty() && hostDir.back() == '/' ? "" : "/") + (found.empty() ? wanted : found);
}

ScriptReadStatus ReadScriptHostFile(const std::string& hostPath, size_t maxBytes, std::string& bytes) {
    bytes.clear();
    const auto host = &hostPath;
    const platform::Fd file(::open(host->c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) return ScriptReadStatus::CannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ScriptReadStatus::CannotOpen;
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) return ScriptReadStatus::TooLarge;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        size_t n = 0;
        if (ReadScriptChunk(fd, buf, sizeof buf, n) != 0) return ScriptReadStatus::ReadError;
        if (n == 0) break;
        bytes.append(buf, n);
        // The file may grow while it is read.
        if (bytes.size() > maxBytes) {
            bytes.clear();
            return ScriptReadStatus::TooLarge;
        }
    }
    return ScriptReadStatus::Ok;
}

bool ReplaceScriptFile(const std::string& winPath, std::string_view bytes, std::string* reason) {
    const auto host = platform::HostPath(winPath);
    // HostPath gives no errno here, so ENODEV supplies the text of the reason.
    if (!host) return Fail(reason, platform::ErrorCause(ENODEV));
    return ReplaceScriptHostFile(*host, bytes, reason);
}

bool ReplaceScriptHostFile(const std::string& hostPath, std::string_view bytes, std::string* reason) {
    const auto host = &hostPath;

    // A script that is a symbolic link is replaced where the link points, so
    // the link stays a link.
    std::string target = *host;
    struct stat st {};
    bool exists = false;
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            if (!::realpath(target.c_str(), resolved)) return Fail(reason, platform::ErrorCause(errno));
            target = resolved;
            if (::stat(target.c_str(), &st) != 0) return Fail(reason, platform::ErrorCause(errno));
        }
        if (!S_ISREG(st.st_mode)) return Fail(reason, "non è un file ordinario");
        exists = true;
        // Replacing by rename would get past a read-only file: ask whether it
        // may be written at all.
        if (!platform::Fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC)).ok())
            return Fail(reason, platform::ErrorCause(errno));
    } else if (errno != ENOENT) {
        return Fail(reason, platform::ErrorCause(errno));
    }

    std::string temp;
    platform::Fd file(platform::CreateTempBeside(target, temp));
    const int fd = file.get();
    if (fd < 0) return Fail(reason, platform::ErrorCause(errno));
    auto abandon = [&](int code) {
        file.Reset();
        ::unlink(temp.c_str());
        return Fail(reason, platform::ErrorCause(code));
    };
    if (const int e = platform::WriteFull(fd, bytes.data(), bytes.size())) return abandon(e);
    if (exists) {
        if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon(errno);
        // Only a privileged process may give the file back to another owner;
        // otherwise it belongs to the operator who saved it, as after any
        // editor that saves by replacing.
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0 &&
            errno != EPERM)
            return abandon(errno);
    }
    if (::fsync(fd) != 0) return abandon(errno);
    if (!file.Close()) {
        const int code = errno;
        ::unlink(temp.c_str());
        return Fail(reason, platform::ErrorCause(code));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        return Fail(reason, platform::ErrorCause(code));
    }
    // The rename itself reaches the disk with the directory.
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const platform::Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.ok()) (void)::fsync(dfd.get());
    return true;
}
