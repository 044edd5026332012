/*
 * Runs a command line through popen and gathers its output until end of file, then takes the exit
 * code from pclose.
 */
#include "support/shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

Tool Shell(const std::string& cmd, bool withErrors) {
    Tool t{-1, {}};
    // The parentheses make the redirections cover the whole of a list or pipeline.
    FILE* p = ::popen(("(" + cmd + ") </dev/null" + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!p) return t;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) t.out.append(buf.data(), n);
    const int st = ::pclose(p);
    t.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    EXPECT_NE(t.rc, 127) << cmd << "\n" << t.out;
    return t;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    // A quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
