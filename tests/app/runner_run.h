#pragma once
// vermanto-esegui through its entry function, for the tests: a workspace's
// run, its exit code, and the lines it wrote.
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "app/runner.h"
#include "support/script_text.h"

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

struct RunnerRun {
    int code = -1;
    std::vector<std::string> out;
    std::string err;
};

// Runs the workspace at `hostDir` with `args` before it.
inline RunnerRun RunIn(const std::string& hostDir, std::vector<std::string> args) {
    args.push_back(hostDir);
    std::ostringstream out, err;
    RunnerRun r;
    r.code = RunUnattended(args, out, err);
    r.out = Lines(out.str());
    r.err = err.str();
    return r;
}
