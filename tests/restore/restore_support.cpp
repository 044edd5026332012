#include "restore_support.h"

#include "support/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

void MakeZip(const std::string& hostArchive, const std::string& hostDir, const std::vector<std::string>& names) {
    std::string cmd = "cd " + Quote(hostDir) + " && zip -q -X -D " + Quote(hostArchive);
    for (const auto& n : names) cmd += " " + Quote(n);
    ASSERT_EQ(Shell(cmd).rc, 0) << "zip " << hostArchive;
}

long long MTime(const std::string& hostPath) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

void SetMTime(const std::string& hostPath, long long seconds) {
    struct utimbuf t {
        static_cast<time_t>(seconds), static_cast<time_t>(seconds)
    };
    ::utime(hostPath.c_str(), &t);
}
