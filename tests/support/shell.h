#pragma once
// Commands the tests run through the shell: the other tools an archive is
// checked with (Info-ZIP, 7-Zip, Python, bsdtar) and the ones that make fixtures.
#include <string>

struct Tool {
    int rc;           // the exit code; -1 when the command did not exit
    std::string out;  // what it wrote
};

// Runs `cmd` with sh, its standard input empty (a tool that finds a segment
// missing asks there, and gets no answer). `out` holds its standard output
// and, unless `withErrors` is false, its standard error. The shell's
// "command not found" (127) fails the test: a missing tool must not pass
// for a tool that refuses an archive.
Tool Shell(const std::string& cmd, bool withErrors = true);

// `s` as one word of a shell command.
std::string Quote(const std::string& s);
