#include <QCoreApplication>
#include <iostream>

#include "app/runner.h"

int main(int argc, char** argv) {
    // No display is needed or used: nothing here makes a window.
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunUnattended(args, std::cout, std::cerr);
}
