#pragma once
// Runs a stretch of a test as an ordinary user. As root every file may be
// written whatever its permission bits, so a test of a read-only file drops
// the effective ids to "nobody" (the saved ids stay, to come back).
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class Unprivileged {
public:
    Unprivileged() {
        if (::geteuid() != 0) return;
        dropped_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
    }
    ~Unprivileged() { Restore(); }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

    void Restore() {
        if (!dropped_) return;
        dropped_ = !(::seteuid(0) == 0 && ::setegid(0) == 0);
    }

    // Lets the ordinary user reach a directory made by root.
    static void OpenUp(const std::string& hostDir, mode_t mode = 0755) { ::chmod(hostDir.c_str(), mode); }

    static constexpr uid_t kNobody = 65534;

private:
    bool dropped_ = false;
};
